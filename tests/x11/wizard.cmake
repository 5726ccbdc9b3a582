# SPDX-License-Identifier: GPL-2.0-or-later
# The window list and the region of a chosen window against real windows on a private Xvfb server,
# once without a window manager and once under openbox, which frames its windows.
foreach(variant IN ITEMS plain openbox)
  vistrel_test(wizard_${variant}_x11_test MAIN qt-xvfb SOURCES WizardWindowsTest.cpp WizardDesktop.cpp LIBS grabreel_core
               TIMEOUT 120)
  # The main window loads libhookling.so by its bare name; the test finds it where the program does.
  set_target_properties(wizard_${variant}_x11_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
  add_dependencies(wizard_${variant}_x11_test hookling)
endforeach()
target_compile_definitions(wizard_openbox_x11_test PRIVATE WIZARD_TEST_UNDER_OPENBOX)
# Under the sanitizers the loader's search is made on behalf of libasan, whose RUNPATH is not the
# test's, so the program's folder is named in the environment as well.
set_tests_properties(wizard_plain_x11_test wizard_openbox_x11_test PROPERTIES ENVIRONMENT_MODIFICATION
  "LD_LIBRARY_PATH=path_list_prepend:${CMAKE_BINARY_DIR}/bin;ASAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/asan.supp")
