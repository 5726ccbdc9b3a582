# SPDX-License-Identifier: GPL-2.0-or-later
# Region preview: placement arithmetic and the blink.
vistrel_test(overlay_unit_test MAIN plain SOURCES OverlayPlacementTest.cpp LIBS grabreel_core)

# Device pixels and Qt's coordinates, at each scale factor a user may have (Qt reads it at start).
vistrel_test(device_pixels_test MAIN offscreen SOURCES DevicePixelsTest.cpp LIBS vistrel_platform_qt)
foreach(factor IN ITEMS 1.5 2)
  string(REPLACE "." "_" suffix ${factor})
  add_test(NAME device_pixels_test_scale_${suffix} COMMAND device_pixels_test)
  set_tests_properties(device_pixels_test_scale_${suffix} PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=${factor}")
endforeach()
set_tests_properties(device_pixels_test PROPERTIES ENVIRONMENT "QT_SCALE_FACTOR=1")
