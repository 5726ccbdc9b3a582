# The real grabreel, driven from outside with XTest, through every path of the wizard.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
vistrel_test(wizard_e2e_test MAIN xvfb SOURCES WizardE2ETest.cpp WizardDriver.cpp LIBS PkgConfig::XTST
             TIMEOUT 180)
add_dependencies(wizard_e2e_test grabreel hookling)
