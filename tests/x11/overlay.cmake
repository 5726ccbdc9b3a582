# SPDX-License-Identifier: GPL-2.0-or-later
# Region preview on a private Xvfb server. The programs build the real main window, which loads
# libhookling.so by its bare name as the program does: the build folder of the library is on their
# run path, as the program's own folder is on the program's.

vistrel_test(overlay_x11_test MAIN qt-xvfb SOURCES OverlayTest.cpp LIBS grabreel_core)
# Needs the real pointer watch of libhookling.so.
vistrel_test(overlay_follow_x11_test MAIN qt-xvfb SOURCES OverlayFollowTest.cpp LIBS grabreel_core PkgConfig::XTST)
foreach(target overlay_x11_test overlay_follow_x11_test)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
  add_dependencies(${target} hookling)
endforeach()
# Under AddressSanitizer dlopen is called from the sanitizer's interceptor, whose search path is not the
# test program's run path; name the folder for the loader directly.
set_tests_properties(overlay_x11_test overlay_follow_x11_test PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/bin")

# The wizard and the preview under openbox, at the scale factors a user may have: one program, run
# once per factor (Qt reads the factor when it starts).
vistrel_test(desktop_x11_test MAIN qt-xvfb SOURCES DesktopTest.cpp LIBS grabreel_core PkgConfig::XTST TIMEOUT 180)
set_target_properties(desktop_x11_test PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
add_dependencies(desktop_x11_test hookling)
foreach(factor IN ITEMS 1.5 2)
  string(REPLACE "." "_" suffix ${factor})
  add_test(NAME desktop_x11_test_scale_${suffix} COMMAND desktop_x11_test)
  set_tests_properties(desktop_x11_test_scale_${suffix} PROPERTIES TIMEOUT 180
    ENVIRONMENT "QT_SCALE_FACTOR=${factor};LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/bin")
endforeach()
set_tests_properties(desktop_x11_test PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=1;LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/bin")
