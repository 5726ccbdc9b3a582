# SPDX-License-Identifier: GPL-2.0-or-later
# The real grabreel started from outside: its window, the close request, a missing or broken hook
# library, no X server at all, and the installed layout.
vistrel_test(foundation_startup_e2e MAIN xvfb
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp LIBS e2e_driver
  TIMEOUT 180)
add_dependencies(foundation_startup_e2e grabreel hookling testhooks_noend)
target_compile_definitions(foundation_startup_e2e PRIVATE
  VISTREL_BUILD_DIR="${CMAKE_BINARY_DIR}" VISTREL_CMAKE="${CMAKE_COMMAND}"
  VISTREL_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
