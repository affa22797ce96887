# The window's tests: one program that starts the application object under
# a virtual X server (see gui_test_main.cpp; each process starts an Xvfb of
# its own on a display number the server picks, so processes run side by
# side).
file(GLOB gui_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/app/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dialogs/*_test.cpp)
add_executable(gui_tests ${gui_test_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/gui/gui_test_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gui/gui_harness.cpp)
target_link_libraries(gui_tests PRIVATE app dialogs test_support network_test_support GTest::gtest)
pstr_test_program(gui_tests)
target_compile_definitions(gui_tests PRIVATE
  PSTR_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
  PSTR_PROGRAM_PATH="$<TARGET_FILE:pst-recovery>"
  PSTR_SCAN_DUMP_PATH="$<TARGET_FILE:scan_dump>"
  PSTR_PST_CHECK_PATH="$<TARGET_FILE:pst_check>"
  PSTR_PRINT_HELPER="$<TARGET_FILE:pst-print-helper>"
  PSTR_PDF_CONVERTER="$<TARGET_FILE:pst-pdf-converter>")
add_dependencies(gui_tests pst-recovery pst-engine scan_dump pst_check pst-print-helper pst-pdf-converter)

# One CTest test per test file, running that file's suites in one process:
# starting the display, wx and WebKit costs more than most tests, and the
# tests of one file are written to follow each other on one application
# object. The suites are read from the file (re-read when it changes); a
# last test runs any suite that was not found this way.
set(gui_known_suites "")
foreach(source ${gui_test_sources})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} lines REGEX "^TEST(_F)?\\([ ]*[A-Za-z0-9_]+")
  set(suites "")
  foreach(line ${lines})
    string(REGEX REPLACE "^TEST(_F)?\\([ ]*([A-Za-z0-9_]+).*" "\\2" suite "${line}")
    list(APPEND suites ${suite})
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(suites)
    list(TRANSFORM suites APPEND ".*")
    list(JOIN suites ":" filter)
    list(APPEND gui_known_suites ${suites})
    get_filename_component(name ${source} NAME_WE)
    string(REGEX REPLACE "_test$" "" name "${name}")
    add_test(NAME gui.${name} COMMAND gui_tests --gtest_filter=${filter})
    set_tests_properties(gui.${name} PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 900)
  endif()
endforeach()
list(JOIN gui_known_suites ":" known)
add_test(NAME gui.other_suites COMMAND gui_tests --gtest_filter=-${known})
set_tests_properties(gui.other_suites PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 900)
