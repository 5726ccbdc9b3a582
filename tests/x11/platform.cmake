# SPDX-License-Identifier: GPL-2.0-or-later
# The X11 back end's own parts on a private Xvfb server.
vistrel_test(x11_platform_test MAIN xvfb SOURCES X11ErrorTrapTest.cpp LIBS vistrel_platform
             TIMEOUT 60)
