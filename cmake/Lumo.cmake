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
  set_property(GLOBAL APPEND PROPERTY LUMO_PLUGINS ${target})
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

# lumo_core_library(<name> SOURCES ... [LIBS ...] [PRIVATE_LIBS ...]): a
# static library linked into plug-ins and modules (a plug-in's core, or what
# several share), its symbols hidden; LIBS come with it to its users.
function(lumo_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# lumo_library_with_static_twin(<name> [MODULE] SOURCES ... [LIBS ...]
#     [PRIVATE_LIBS ...] [EXPORTS map]): the library <name> in the program
# folder (a shared library, or with MODULE one loaded by path; EXPORTS names
# the version script of what it exports) and <name>Static, built from the same
# objects (<name>Objects), through which the tests reach its internal classes.
function(lumo_library_with_static_twin name)
  cmake_parse_arguments(ARG "MODULE" "EXPORTS" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name}Objects OBJECT ${ARG_SOURCES})
  set_target_properties(${name}Objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name}Objects PUBLIC ${ARG_LIBS} ${ARG_PRIVATE_LIBS})
  if(ARG_MODULE)
    add_library(${name} MODULE $<TARGET_OBJECTS:${name}Objects>)
    set_target_properties(${name} PROPERTIES PREFIX "")
  else()
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}Objects>)
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  if(ARG_EXPORTS)
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${ARG_EXPORTS})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ARG_EXPORTS})
  endif()
  lumo_install_program_files(${name})
  add_library(${name}Static STATIC $<TARGET_OBJECTS:${name}Objects>)
  target_link_libraries(${name}Static PUBLIC ${ARG_LIBS} ${ARG_PRIVATE_LIBS})
endfunction()

# lumo_test_module(<name> SOURCES ... [LIBS ...] [DEFINES ...] [DIR folder]):
# a module that tests load by path or from a folder in place of a real one
# (a stand-in, a tiny plug-in): <name>.so in DIR (tests/ by default), its
# symbols hidden but for what it exports.
function(lumo_test_module name)
  cmake_parse_arguments(ARG "" "DIR" "SOURCES;LIBS;DEFINES" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_BINARY_DIR}/tests)
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_DEFINES)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${ARG_DIR} CXX_VISIBILITY_PRESET hidden)
endfunction()

# lumo_test_library(<name> SOURCES ... [LIBS ...]): a static library of
# what test programs share (fixtures, stand-in servers, clip makers, waits),
# linked with LIBS; its users include its headers from the tree's root
# ("tests/...") or, for the older ones, by their bare names.
function(lumo_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# The name under which a test or a benchmark receives the path of a module
# or library target: LUMO_<NAME>_MODULE, NAME the target's name in capitals
# without a leading "Lumo" (LumoAVSource: LUMO_AVSOURCE_MODULE, JRFMuxFilter:
# LUMO_JRFMUXFILTER_MODULE, fake_picmark: LUMO_FAKE_PICMARK_MODULE).
function(lumo_module_path_name target out)
  string(REGEX REPLACE "^Lumo" "" name ${target})
  string(TOUPPER ${name} name)
  set(${out} LUMO_${name}_MODULE PARENT_SCOPE)
endfunction()

# lumo_program_needs(<target> [MODULES ...] [NEEDS ...] [DEFINES ...]): the
# paths of MODULES as compile definitions (lumo_module_path_name), built
# before the program like the NEEDS (loaded from the program folder).
function(lumo_program_needs target)
  cmake_parse_arguments(ARG "" "" "MODULES;NEEDS;DEFINES" ${ARGN})
  set(defines ${ARG_DEFINES})
  foreach(module ${ARG_MODULES})
    lumo_module_path_name(${module} define)
    list(APPEND defines ${define}="$<TARGET_FILE:${module}>")
  endforeach()
  if(defines)
    target_compile_definitions(${target} PRIVATE ${defines})
  endif()
  if(ARG_MODULES OR ARG_NEEDS)
    add_dependencies(${target} ${ARG_MODULES} ${ARG_NEEDS})
  endif()
endfunction()

# lumo_gtest(<name> SOURCES ... [LIBS ...] [MODULES ...] [NEEDS ...]
#     [DEFINES ...]): a GoogleTest program registered with CTest; MODULES are
# loaded by path (their paths as lumo_module_path_name says), NEEDS built
# before it (loaded from the program folder or Codecs/).
function(lumo_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;MODULES;NEEDS;DEFINES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  lumo_program_needs(${name} MODULES ${ARG_MODULES} NEEDS ${ARG_NEEDS} DEFINES ${ARG_DEFINES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                       PROPERTIES ENVIRONMENT "LUMO_TEST_TMP=${CMAKE_BINARY_DIR}/tests/tmp")
  # PROPERTIES takes one value per property: the sanitizer's options reach
  # the discovered tests (listed in ${name}_TESTS) through a file CTest
  # reads after the discovery's.
  if(LUMO_TEST_ENVIRONMENT)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
    file(WRITE ${file} "set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${LUMO_TEST_ENVIRONMENT}]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# lumo_test_environment(): gives every test the calling folder added with
# add_test LUMO_TEST_ENVIRONMENT; call it after the last add_test.
function(lumo_test_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests AND LUMO_TEST_ENVIRONMENT)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT ${LUMO_TEST_ENVIRONMENT})
  endif()
endfunction()

# lumo_bench(<name> SOURCES ... [LIBS ...] [MODULES ...] [NEEDS ...]
#     [DEFINES ...]): a benchmark program in bench/, run by hand; the rest as
# for lumo_gtest.
function(lumo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;MODULES;NEEDS;DEFINES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # The benches include their shared headers as "bench/...".
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  lumo_program_needs(${name} MODULES ${ARG_MODULES} NEEDS ${ARG_NEEDS} DEFINES ${ARG_DEFINES})
endfunction()

# The window tests: lumo_gui_test (offscreen) and lumo_xvfb_test (Xvfb).
include(${CMAKE_CURRENT_LIST_DIR}/LumoGuiTests.cmake)

# lumo_scrambled_presets(<target> <folder> <fixture>...): presets/<fixture>.xml
# of the calling folder scrambled by the build tool into
# <folder>/<fixture>/configure.xml, built by <target>.
function(lumo_scrambled_presets target folder)
  set(files)
  foreach(fixture ${ARGN})
    set(out ${folder}/${fixture}/configure.xml)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${fixture}
      COMMAND lumo_scramble ${CMAKE_CURRENT_SOURCE_DIR}/presets/${fixture}.xml ${out}
      DEPENDS lumo_scramble ${CMAKE_CURRENT_SOURCE_DIR}/presets/${fixture}.xml
      VERBATIM)
    list(APPEND files ${out})
  endforeach()
  add_custom_target(${target} DEPENDS ${files})
endfunction()

# lumo_drawn_pictures(<program> <source>): a program that draws pictures into
# the program folder's images/ at build time; the target lumo_pictures
# builds them.
function(lumo_drawn_pictures program source)
  add_executable(${program} ${source})
  target_link_libraries(${program} PRIVATE Qt6::Gui)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${program}.stamp)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${program} ${LUMO_PROGRAM_DIR}/images
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${program} VERBATIM)
  add_custom_target(${program}_run ALL DEPENDS ${stamp})
  if(TARGET lumo_pictures)
    add_dependencies(lumo_pictures ${program}_run)
  endif()
endfunction()
