# Writes share/applications/jrfcreator.desktop for the program installed
# under the prefix. Run by `cmake --install` with LUMO_DESKTOP_TEMPLATE set.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  get_filename_component(prefix "${prefix}" ABSOLUTE)
endif()
# Exec takes the program quoted: inside the quotes ", `, $ and \ are escaped
# with a backslash, and every backslash is doubled once more by the file's
# own string escapes; a literal % is written %%.
set(program "${prefix}/JRFCreator")
string(REPLACE "\\" "\\\\" quoted "${program}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" quoted "${quoted}")
endforeach()
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(LUMO_EXEC "\"${quoted}\"")
set(entry "$ENV{DESTDIR}${prefix}/share/applications/jrfcreator.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${LUMO_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
