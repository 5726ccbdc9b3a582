# SPDX-License-Identifier: GPL-2.0-or-later
# The PipeWire stream's thread beside the copies, on the desktop's portal. The same test runs under
# ThreadSanitizer from the build-tsan tree (WITH_TSAN, see ./test), which builds only the portal's
# sources and the test support they need.
if(COMMAND vistrel_test)
  vistrel_test(pipewire_stream_threads MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/PipeWireStreamThreadTest.cpp
               LIBS vistrel_platform TIMEOUT 180)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(pipewire_stream_threads
    ${CMAKE_CURRENT_LIST_DIR}/PipeWireStreamThreadTest.cpp
    ${PROJECT_SOURCE_DIR}/platform/portal/PipeWireStream.cpp
    ${PROJECT_SOURCE_DIR}/platform/portal/PortalBus.cpp
    ${PROJECT_SOURCE_DIR}/platform/portal/ScreenCastPortal.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/Command.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/WaylandDesktop.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/XServer.cpp)
  target_include_directories(pipewire_stream_threads PRIVATE ${PROJECT_SOURCE_DIR})
  # The colour window is not built here; the test changes the background instead.
  target_compile_definitions(pipewire_stream_threads PRIVATE VISTREL_WAYLAND_COLOUR="")
  target_link_libraries(pipewire_stream_threads PRIVATE PkgConfig::GIO PkgConfig::PIPEWIRE PkgConfig::X11
                                                        GTest::gtest GTest::gtest_main)
  vistrel_warnings(pipewire_stream_threads)
  add_test(NAME pipewire_stream_threads COMMAND pipewire_stream_threads)
  set_tests_properties(pipewire_stream_threads PROPERTIES TIMEOUT 180 ENVIRONMENT_MODIFICATION
    "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp")
endif()
