vistrel_test(widgets_test MAIN offscreen SOURCES SpinEditTest.cpp LIBS grabreel_core)
