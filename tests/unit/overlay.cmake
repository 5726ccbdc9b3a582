# Region preview: placement arithmetic and the blink.
vistrel_test(overlay_unit_test MAIN plain SOURCES OverlayPlacementTest.cpp LIBS grabreel_core)
