# SPDX-License-Identifier: GPL-2.0-or-later
# The wizard's arithmetic by tables, and the real main window driven through its steps offscreen.
vistrel_test(wizard_test MAIN offscreen SOURCES WizardTest.cpp LIBS grabreel_core)
# The main window loads libhookling.so by its bare name; the test finds it where the program does.
set_target_properties(wizard_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
add_dependencies(wizard_test hookling)
# Under the sanitizers the loader's search is made on behalf of libasan, whose RUNPATH is not the
# test's, so the program's folder is named in the environment as well.
set_tests_properties(wizard_test PROPERTIES ENVIRONMENT_MODIFICATION
  "LD_LIBRARY_PATH=path_list_prepend:${CMAKE_BINARY_DIR}/bin;ASAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/asan.supp")
target_compile_definitions(wizard_test PRIVATE EXPECTED_WEB_ADDRESS="${VISTREL_WEB_ADDRESS}")
