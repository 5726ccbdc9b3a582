vistrel_test(widgets_test MAIN offscreen SOURCES SpinEditTest.cpp RadioGroupTest.cpp LIBS grabreel_core)
