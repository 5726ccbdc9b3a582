# SPDX-License-Identifier: GPL-2.0-or-later
# The real grabreel, driven from outside with XTest, through every path of the wizard.
vistrel_test(wizard_e2e_test MAIN xvfb SOURCES WizardE2ETest.cpp LIBS e2e_driver
             TIMEOUT 180 LOADS_HOOKLING)
add_dependencies(wizard_e2e_test grabreel)
