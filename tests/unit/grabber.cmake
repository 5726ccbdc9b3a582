vistrel_test(grabber_math_test MAIN plain SOURCES ScreenGrabberMathTest.cpp LIBS grabreel_core)
