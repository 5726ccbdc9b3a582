# SPDX-License-Identifier: GPL-2.0-or-later
vistrel_test(widgets_test MAIN offscreen SOURCES SpinEditTest.cpp RadioGroupTest.cpp LIBS testsupport_program)
