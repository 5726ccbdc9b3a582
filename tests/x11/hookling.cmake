# SPDX-License-Identifier: GPL-2.0-or-later
# The watch library under a private Xvfb server, as the program loads it, and its export list.
add_executable(hookling_dlopen_probe hookling/dlopen_probe.c)
target_link_libraries(hookling_dlopen_probe PRIVATE PkgConfig::X11 PkgConfig::XTST PkgConfig::GLIB ${CMAKE_DL_LIBS})
vistrel_c_warnings(hookling_dlopen_probe)
set_target_properties(hookling_dlopen_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
vistrel_loads_hookling(hookling_dlopen_probe)

vistrel_test(hookling_test MAIN xvfb SOURCES hookling/HooklingTest.cpp
             LIBS hookling PkgConfig::XTST PkgConfig::GLIB TIMEOUT 120 LOADS_HOOKLING)
add_dependencies(hookling_test hookling_dlopen_probe)

add_test(NAME hookling_exports
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:hookling>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/hookling/CheckExports.cmake)
