# The window's tests: one program that starts the application object under
# a virtual X server. Each test process starts an Xvfb of its own on a
# display number the server picks (see gui_test_main.cpp), so the tests
# run side by side.
file(GLOB gui_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/app/*_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dialogs/*_test.cpp)
add_executable(gui_tests ${gui_test_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/gui/gui_test_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gui/gui_harness.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GUI_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(gui_tests PRIVATE app dialogs test_support network_test_support GTest::gtest
  PkgConfig::GUI_TEST_GTK)
pstr_test_program(gui_tests)
target_compile_definitions(gui_tests PRIVATE
  PSTR_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
  PSTR_PROGRAM_PATH="$<TARGET_FILE:pst-recovery>"
  PSTR_SCAN_DUMP_PATH="$<TARGET_FILE:scan_dump>"
  PSTR_PST_CHECK_PATH="$<TARGET_FILE:pst_check>"
  PSTR_PRINT_HELPER="$<TARGET_FILE:pst-print-helper>"
  PSTR_PDF_CONVERTER="$<TARGET_FILE:pst-pdf-converter>"
  PSTR_LINGERING_HELPER="$<TARGET_FILE:lingering_helper>")
add_dependencies(gui_tests pst-recovery pst-engine scan_dump pst_check pst-print-helper pst-pdf-converter
  lingering_helper)

gtest_discover_tests(gui_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "gui."
  PROPERTIES ENVIRONMENT "TZ=UTC" TIMEOUT 3600)

# The same window on a small screen (1280x720): where boxes open, what fits.
add_test(NAME gui.small_screen COMMAND gui_tests --gtest_filter=WindowPlacement.*:SmallScreen.*)
set_tests_properties(gui.small_screen PROPERTIES ENVIRONMENT "TZ=UTC;PSTR_GUI_SCREEN=1280x720x24" TIMEOUT 3600)

# The same window under a window manager (openbox), as on a desktop: what
# GTK says when frames are decorated and placed, and where boxes open.
add_test(NAME gui.window_manager COMMAND gui_tests --gtest_filter=GtkMessages.*:WindowPlacement.*)
set_tests_properties(gui.window_manager PROPERTIES ENVIRONMENT "TZ=UTC;PSTR_GUI_WINDOW_MANAGER=openbox" TIMEOUT 3600)
