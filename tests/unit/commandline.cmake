# SPDX-License-Identifier: GPL-2.0-or-later
# The command line's reading, as a table of arguments and what they ask for.
vistrel_test(command_line_test MAIN offscreen SOURCES CommandLineTest.cpp LIBS testsupport_program)
