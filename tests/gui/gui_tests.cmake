# The window's tests: one program that starts the application object under
# a virtual X server. Each test process starts an Xvfb of its own on a
# display number the server picks (see gui_test_main.cpp), so the tests
# run side by side.
file(GLOB gui_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/app/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dialogs/*_test.cpp)
add_executable(gui_tests ${gui_test_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/gui/gui_test_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gui/gui_harness.cpp)
target_link_libraries(gui_tests PRIVATE app dialogs test_support GTest::gtest)
target_compile_definitions(gui_tests PRIVATE
  PSTR_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
  PSTR_PROGRAM_PATH="$<TARGET_FILE:pst-recovery>"
  PSTR_SCAN_DUMP_PATH="$<TARGET_FILE:scan_dump>")
add_dependencies(gui_tests pst-recovery scan_dump pst-engine pst-print-helper pst-pdf-converter)
pstr_test_pch(gui_tests)
gtest_discover_tests(gui_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "gui."
  PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 300)
