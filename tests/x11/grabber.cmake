# SPDX-License-Identifier: GPL-2.0-or-later
pkg_check_modules(GRABBER_TEST_X REQUIRED IMPORTED_TARGET xrender xfixes)
# The main window needs an application but no screen of its own: Qt draws offscreen while the grabber
# reads the Xvfb server through Xlib.
vistrel_test(grabber_x11_test MAIN qt-offscreen-xvfb SOURCES ScreenGrabberTest.cpp
             LIBS testsupport_program PkgConfig::GRABBER_TEST_X TIMEOUT 120 LOADS_HOOKLING)
