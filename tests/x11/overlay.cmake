# SPDX-License-Identifier: GPL-2.0-or-later
# Region preview on a private Xvfb server. The programs build the real main window, which loads
# libhookling.so as the program does.

vistrel_test(overlay_x11_test MAIN qt-xvfb SOURCES OverlayTest.cpp LIBS testsupport_program LOADS_HOOKLING)
# Needs the real pointer watch of libhookling.so.
vistrel_test(overlay_follow_x11_test MAIN qt-xvfb SOURCES OverlayFollowTest.cpp LIBS testsupport_program PkgConfig::XTST
             LOADS_HOOKLING)

# The wizard and the preview under openbox, at the scale factors a user may have: one program, run
# once per factor (Qt reads the factor when it starts).
vistrel_test(desktop_x11_test MAIN qt-xvfb SOURCES DesktopTest.cpp LIBS testsupport_program PkgConfig::XTST TIMEOUT 180
             LOADS_HOOKLING ENVIRONMENT QT_SCALE_FACTOR=1)
foreach(factor IN ITEMS 1.5 2)
  string(REPLACE "." "_" suffix ${factor})
  vistrel_test_run(desktop_x11_test_scale_${suffix} PROGRAM desktop_x11_test TIMEOUT 180
                   ENVIRONMENT QT_SCALE_FACTOR=${factor})
endforeach()
