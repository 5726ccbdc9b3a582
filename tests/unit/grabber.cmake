# SPDX-License-Identifier: GPL-2.0-or-later
vistrel_test(grabber_math_test MAIN plain SOURCES ScreenGrabberMathTest.cpp LIBS testsupport_program)
