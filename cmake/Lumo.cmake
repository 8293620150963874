# Helpers shared by every part of the tree.

# lumo_install_program_files(<targets...>): install into the program folder.
function(lumo_install_program_files)
  install(TARGETS ${ARGN}
          RUNTIME DESTINATION .
          LIBRARY DESTINATION .)
endfunction()

# lumo_plugin(<target> [exports.map]): a filter plug-in, built into and
# installed to Codecs/. Only its COM entry points (DllGetClassObject,
# DllCanUnloadNow and, where it registers itself, DllRegisterServer/
# DllUnregisterServer) are exported, or what the given version script names.
function(lumo_plugin target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${LUMO_CODECS_DIR}
    BUILD_RPATH "$ORIGIN;$ORIGIN/.."
    INSTALL_RPATH "$ORIGIN;$ORIGIN/..")
  lumo_export_com_entry_points(${target} ${ARGN})
  install(TARGETS ${target} LIBRARY DESTINATION ${LUMO_INSTALL_CODECS})
endfunction()

# lumo_add_plugin(<name> SOURCES ... [LIBS ...] [EXPORTS map]): the shape of
# every plug-in in filters/<name>/: a module Codecs/<name>.so from its
# sources, linked to the layer and the given libraries; EXPORTS names a
# version script for a module with entry points of its own.
function(lumo_add_plugin name)
  cmake_parse_arguments(ARG "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE LumoPlatform LumoRecords ${ARG_LIBS})
  lumo_plugin(${name} ${ARG_EXPORTS})
endfunction()

# lumo_export_com_entry_points(<target> [exports.map]): a module exports
# nothing but its COM entry points (or what the given version script names),
# not even symbols of the static libraries linked into it.
function(lumo_export_com_entry_points target)
  set(map ${CMAKE_SOURCE_DIR}/cmake/PluginExports.map)
  if(ARGC GREATER 1)
    set(map ${ARGV1})
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--exclude-libs,ALL
    -Wl,--no-undefined
    -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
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
