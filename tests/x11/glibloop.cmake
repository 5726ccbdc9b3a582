# SPDX-License-Identifier: GPL-2.0-or-later
# GLib's main context under Qt's event loop, on a private Xvfb server: the same program runs on Qt's
# GLib loop and on Qt's own (QT_NO_GLIB=1), where the program drives the context itself.
vistrel_test(glib_loop_x11_test MAIN qt-xvfb SOURCES GlibLoopTest.cpp
             LIBS testsupport_program hookling PkgConfig::XTST PkgConfig::GLIB TIMEOUT 120 LOADS_HOOKLING)
vistrel_test_run(glib_loop_x11_test_qt_own_loop PROGRAM glib_loop_x11_test TIMEOUT 120 ENVIRONMENT QT_NO_GLIB=1)
