# SPDX-License-Identifier: GPL-2.0-or-later
# The real grabreel, driven from outside with XTest, through every path of the wizard.
vistrel_test(wizard_e2e_test MAIN xvfb SOURCES WizardE2ETest.cpp WizardDriver.cpp LIBS PkgConfig::XTST
             TIMEOUT 180)
add_dependencies(wizard_e2e_test grabreel hookling)
# Under the sanitizers the loader's search is made on behalf of libasan, whose RUNPATH is not the
# test's, so the program's folder is named in the environment as well.
set_tests_properties(wizard_e2e_test PROPERTIES ENVIRONMENT_MODIFICATION
  "LD_LIBRARY_PATH=path_list_prepend:${CMAKE_BINARY_DIR}/bin;ASAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/asan.supp")
