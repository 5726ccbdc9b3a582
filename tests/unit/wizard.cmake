# SPDX-License-Identifier: GPL-2.0-or-later
# The wizard's arithmetic by tables, and the real main window driven through its steps offscreen.
vistrel_test(wizard_test MAIN offscreen SOURCES WizardTest.cpp LIBS testsupport_program LOADS_HOOKLING)
target_compile_definitions(wizard_test PRIVATE EXPECTED_WEB_ADDRESS="${VISTREL_WEB_ADDRESS}")
