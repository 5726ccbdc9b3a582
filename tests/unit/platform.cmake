# SPDX-License-Identifier: GPL-2.0-or-later
# The platform seam: X11 stays inside platform/, and the null platform answers safely.
set(seam_check ${CMAKE_CURRENT_LIST_DIR}/platform/PlatformSeamCheck.cmake)
add_test(NAME platform_seam_check
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DNM=${CMAKE_NM}
                 "-DOBJECTS=$<TARGET_OBJECTS:grabreel_core>;$<TARGET_OBJECTS:grabreel>" -P ${seam_check})

# The check itself finds a leak: a header that includes Xlib, an object that calls it, and a recorder
# header that includes a front end's.
add_library(platform_seam_leak_fixture OBJECT ${CMAKE_CURRENT_LIST_DIR}/platform/x11-leak/grabreel/LeakyCaller.cpp)
target_include_directories(platform_seam_leak_fixture PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform/x11-leak)
target_link_libraries(platform_seam_leak_fixture PRIVATE PkgConfig::X11)
add_test(NAME platform_seam_check_finds_leaks
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/platform/x11-leak -DNM=${CMAKE_NM}
                 "-DOBJECTS=$<TARGET_OBJECTS:platform_seam_leak_fixture>" -P ${seam_check})
set_tests_properties(platform_seam_check_finds_leaks PROPERTIES
  PASS_REGULAR_EXPRESSION "LeakyCaller.cpp includes an X11 header: platform/LeakyService.h -> #include <X11/Xlib.h>.*grabreel/recorder/UpwardCore.h reaches up into a front end: #include <QObject>.*grabreel/recorder/UpwardCore.h reaches up into a front end: #include \"grabreel/app/Front.h\".*LeakyCaller.cpp.o uses the X11 symbol XSync.*finding\\(s\\)")

vistrel_test(null_platform_test MAIN plain SOURCES NullPlatformTest.cpp LIBS vistrel_platform)

vistrel_test(cursor_blend_test MAIN plain SOURCES CursorBlendTest.cpp LIBS vistrel_platform)
