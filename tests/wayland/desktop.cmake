# SPDX-License-Identifier: GPL-2.0-or-later
# The test desktop itself: it starts, the portal answers, and it stops.
vistrel_test(wayland_desktop MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaylandDesktopTest.cpp TIMEOUT 120)
