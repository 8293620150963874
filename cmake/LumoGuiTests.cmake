# The window tests: Qt Test programs with the GUI test main
# (tests/creator/ui/GuiTestMain.h), which makes the program's application
# object at language 2 in fresh HOME and XDG folders.

# lumo_gui_test_program(<name> SOURCES ... [LIBS ...] [DEFINES ...]
#     [NEEDS ...]): the program itself, in tests/.
function(lumo_gui_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINES;NEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE LumoGuiTestMain ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  lumo_program_needs(${name} NEEDS ${ARG_NEEDS} DEFINES ${ARG_DEFINES})
endfunction()

# lumo_gui_test(<name> SOURCES ... [LIBS ...] [DEFINES ...] [NEEDS ...]):
# a window test on the offscreen platform, label "gui".
function(lumo_gui_test name)
  lumo_gui_test_program(${name} ${ARGN})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES
    LABELS gui
    TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMO_TEST_TMP=${CMAKE_BINARY_DIR}/tests/tmp;${LUMO_TEST_ENVIRONMENT}")
endfunction()

# lumo_xvfb_test(<name> SOURCES ... [LIBS ...] [DEFINES ...] [NEEDS ...]
#     [CASES ...]): a window test that needs a real X server, label "xvfb".
# Each test gets an Xvfb of its own (cmake/XvfbRun.sh, 1600x1200x24),
# stopped with it. CASES are Qt Test functions ("function" or
# "function:row"), each run as a test of its own "<name>:<case>";
# without CASES the whole program is one test.
function(lumo_xvfb_test name)
  cmake_parse_arguments(ARG "" "" "CASES" ${ARGN})
  lumo_gui_test_program(${name} ${ARG_UNPARSED_ARGUMENTS})
  set(tests)
  if(ARG_CASES)
    foreach(case ${ARG_CASES})
      add_test(NAME ${name}:${case}
               COMMAND ${CMAKE_SOURCE_DIR}/cmake/XvfbRun.sh $<TARGET_FILE:${name}> ${case}
               WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      list(APPEND tests ${name}:${case})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/cmake/XvfbRun.sh $<TARGET_FILE:${name}>
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    list(APPEND tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES
    LABELS xvfb
    TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_XCB_GL_INTEGRATION=none;LUMO_TEST_TMP=${CMAKE_BINARY_DIR}/tests/tmp;${LUMO_TEST_ENVIRONMENT}")
endfunction()
