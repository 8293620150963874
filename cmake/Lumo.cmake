# Helpers shared by every part of the tree.

# lumo_install_program_files(<targets...>): install into the program folder.
function(lumo_install_program_files)
  install(TARGETS ${ARGN}
          RUNTIME DESTINATION .
          LIBRARY DESTINATION .)
endfunction()

# lumo_plugin(<target>): a filter plug-in, built into and installed to Codecs/.
function(lumo_plugin target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${LUMO_CODECS_DIR}
    BUILD_RPATH "$ORIGIN;$ORIGIN/.."
    INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
  install(TARGETS ${target} LIBRARY DESTINATION ${LUMO_INSTALL_CODECS})
endfunction()

# lumo_gtest(<name> SOURCES ... LIBS ...): a GoogleTest program registered with CTest.
function(lumo_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                       PROPERTIES ENVIRONMENT "LUMO_TEST_TMP=${CMAKE_BINARY_DIR}/tests/tmp")
endfunction()
