# SPDX-License-Identifier: GPL-2.0-or-later
# The window list and the region of a chosen window against real windows on a private Xvfb server,
# once without a window manager and once under openbox, which frames its windows.
foreach(variant IN ITEMS plain openbox)
  vistrel_test(wizard_${variant}_x11_test MAIN qt-xvfb SOURCES WizardWindowsTest.cpp WizardDesktop.cpp LIBS testsupport_program
               TIMEOUT 120 LOADS_HOOKLING)
endforeach()
target_compile_definitions(wizard_openbox_x11_test PRIVATE WIZARD_TEST_UNDER_OPENBOX)
