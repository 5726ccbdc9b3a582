# SPDX-License-Identifier: GPL-2.0-or-later
# The test desktop itself: it starts, the portal answers, and it stops.
vistrel_test(wayland_desktop MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaylandDesktopTest.cpp TIMEOUT 120)

# A GlobalShortcuts back end for the desktop, whose wlroots portal has none (WaylandDesktop's option).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
add_executable(shortcuts-portal-backend ${CMAKE_CURRENT_LIST_DIR}/ShortcutsPortalBackend.cpp)
target_link_libraries(shortcuts-portal-backend PRIVATE PkgConfig::GIO)
target_include_directories(shortcuts-portal-backend PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(shortcuts-portal-backend PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
vistrel_warnings(shortcuts-portal-backend)

# A ScreenCast back end for the desktop that offers a window, which the wlroots portal refuses; its
# sources are solid colours that the test paints (WaylandDesktop's option).
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
add_executable(screencast-portal-backend ${CMAKE_CURRENT_LIST_DIR}/ScreenCastPortalBackend.cpp)
target_link_libraries(screencast-portal-backend PRIVATE PkgConfig::GIO PkgConfig::PIPEWIRE)
target_include_directories(screencast-portal-backend PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(screencast-portal-backend PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
vistrel_warnings(screencast-portal-backend)

# grabreel --record on the desktop: the picture at every position, the kept choice, the stream ending,
# Esc bound through the shortcut portal, a window through a ScreenCast back end that offers windows.
vistrel_test(wayland_recording_e2e MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaylandRecordingTest.cpp
             LIBS e2e_driver TIMEOUT 420)
add_dependencies(wayland_recording_e2e grabreel shortcuts-portal-backend screencast-portal-backend)
target_compile_definitions(wayland_recording_e2e PRIVATE
                           VISTREL_SHORTCUTS_BACKEND="${CMAKE_BINARY_DIR}/tests/shortcuts-portal-backend"
                           VISTREL_SCREENCAST_BACKEND="${CMAKE_BINARY_DIR}/tests/screencast-portal-backend")

# The wizard on the desktop, driven with keys alone (wtype), records the entire screen; Esc bound through
# the shortcut portal stops it; a window through a ScreenCast back end that offers windows.
vistrel_test(wayland_wizard_e2e MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaylandWizardTest.cpp
             LIBS e2e_driver Qt6::Core TIMEOUT 300)
add_dependencies(wayland_wizard_e2e grabreel hookling shortcuts-portal-backend screencast-portal-backend)
target_compile_definitions(wayland_wizard_e2e PRIVATE
                           VISTREL_SHORTCUTS_BACKEND="${CMAKE_BINARY_DIR}/tests/shortcuts-portal-backend"
                           VISTREL_SCREENCAST_BACKEND="${CMAKE_BINARY_DIR}/tests/screencast-portal-backend")

# The ScreenCast back end through the portal front end, read by the program's own portal consumer: a
# window and a monitor, each painted colour, the desktop ending the sessions.
vistrel_test(wayland_screencast_backend MAIN plain
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenCastBackendTest.cpp LIBS vistrel_platform PkgConfig::GIO
             TIMEOUT 180)
add_dependencies(wayland_screencast_backend screencast-portal-backend shortcuts-portal-backend)
target_compile_definitions(wayland_screencast_backend PRIVATE
                           VISTREL_SCREENCAST_BACKEND="${CMAKE_BINARY_DIR}/tests/screencast-portal-backend"
                           VISTREL_SHORTCUTS_BACKEND="${CMAKE_BINARY_DIR}/tests/shortcuts-portal-backend")
