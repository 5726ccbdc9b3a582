# SPDX-License-Identifier: GPL-2.0-or-later
# grabber_bench: GrabFrame + ExtractFrame at 1920 x 1080 beside the floor and ffmpeg's x11grab, and a
# 10,000-frame soak.
pkg_check_modules(GRABBER_BENCH_X REQUIRED IMPORTED_TARGET xres xext)
add_executable(grabber_bench GrabberBench.cpp)
target_link_libraries(grabber_bench PRIVATE grabreel_core testsupport PkgConfig::GRABBER_BENCH_X PkgConfig::X11)
vistrel_loads_hookling(grabber_bench)
vistrel_warnings(grabber_bench)
