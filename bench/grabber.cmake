# SPDX-License-Identifier: GPL-2.0-or-later
# grabber_bench: GrabFrame + ExtractFrame at 1920 x 1080 beside the floor and ffmpeg's x11grab, and a
# 10,000-frame soak. Built beside the program, so libhookling.so is found as the program finds it.
pkg_check_modules(GRABBER_BENCH_X REQUIRED IMPORTED_TARGET xres xext)
add_executable(grabber_bench GrabberBench.cpp ${PROJECT_SOURCE_DIR}/tests/support/XServer.cpp)
target_include_directories(grabber_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(grabber_bench PRIVATE grabreel_core PkgConfig::GRABBER_BENCH_X PkgConfig::X11)
target_link_options(grabber_bench PRIVATE -Wl,--enable-new-dtags)
set_target_properties(grabber_bench PROPERTIES BUILD_RPATH "$ORIGIN")
add_dependencies(grabber_bench hookling)
vistrel_warnings(grabber_bench)
