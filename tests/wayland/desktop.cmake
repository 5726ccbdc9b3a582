# SPDX-License-Identifier: GPL-2.0-or-later
# The test desktop itself: it starts, the portal answers, and it stops.
vistrel_test(wayland_desktop MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaylandDesktopTest.cpp TIMEOUT 120)

# grabreel --record on the desktop: the picture at every position, the kept choice, the stream ending.
vistrel_test(wayland_recording_e2e MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaylandRecordingTest.cpp
             LIBS e2e_driver TIMEOUT 300)
add_dependencies(wayland_recording_e2e grabreel)

# The wizard on the desktop, driven with keys alone (wtype), records the entire screen.
vistrel_test(wayland_wizard_e2e MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaylandWizardTest.cpp
             LIBS e2e_driver Qt6::Core TIMEOUT 300)
add_dependencies(wayland_wizard_e2e grabreel hookling)
