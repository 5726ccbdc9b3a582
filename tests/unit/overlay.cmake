# SPDX-License-Identifier: GPL-2.0-or-later
# Region preview: placement arithmetic and the blink.
vistrel_test(overlay_unit_test MAIN plain SOURCES OverlayPlacementTest.cpp LIBS testsupport_program)

# Device pixels and Qt's coordinates, at each scale factor a user may have (Qt reads it at start).
vistrel_test(device_pixels_test MAIN offscreen SOURCES DevicePixelsTest.cpp LIBS vistrel_platform_qt
             ENVIRONMENT QT_SCALE_FACTOR=1)
foreach(factor IN ITEMS 1.5 2)
  string(REPLACE "." "_" suffix ${factor})
  vistrel_test_run(device_pixels_test_scale_${suffix} PROGRAM device_pixels_test ENVIRONMENT QT_SCALE_FACTOR=${factor})
endforeach()
