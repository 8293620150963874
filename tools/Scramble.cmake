# lumo_scramble_file(<plain input> <output name>): scramble a plain
# configuration file into the program folder at build time, and install it
# there. The scrambling tool is defined in tools/CMakeLists.txt.
function(lumo_scramble_file input name)
  set(output ${LUMO_PROGRAM_DIR}/${name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND lumo_scramble ${input} ${output}
    DEPENDS lumo_scramble ${input}
    COMMENT "Scrambling ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "scrambled_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION .)
endfunction()
