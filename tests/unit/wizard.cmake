# The wizard's arithmetic by tables, and the real main window driven through its steps offscreen.
vistrel_test(wizard_test MAIN offscreen SOURCES WizardTest.cpp LIBS grabreel_core)
# The main window loads libhookling.so by its bare name; the test finds it where the program does.
set_target_properties(wizard_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
add_dependencies(wizard_test hookling)
