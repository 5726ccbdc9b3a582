# SPDX-License-Identifier: GPL-2.0-or-later
# grabreel's recording beside ffmpeg's x11grab with the same encoder settings, per codec and display size:
# positions filled, CPU per frame, X server CPU. Run: build/bench/recording_bench --help
add_executable(recording_bench RecordingBench.cpp)
target_link_libraries(recording_bench PRIVATE grabreel_core testsupport PkgConfig::X11)
set_target_properties(recording_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
vistrel_loads_hookling(recording_bench)
vistrel_warnings(recording_bench)

# The moving content both recorders capture, drawn with shared-memory puts beside recording_bench.
pkg_check_modules(MOVING_PICTURE_X REQUIRED IMPORTED_TARGET xext)
add_executable(moving_picture MovingPicture.cpp)
target_link_libraries(moving_picture PRIVATE PkgConfig::MOVING_PICTURE_X PkgConfig::X11)
set_target_properties(moving_picture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
vistrel_warnings(moving_picture)
add_dependencies(recording_bench moving_picture)

# grabreel on a headless Wayland desktop beside wf-recorder with the same encoder settings: positions
# filled and CPU per frame. Run: build/bench/wayland_bench [--codec mjpeg] [--seconds 10] [--size 1280x720]
add_executable(wayland_bench WaylandBench.cpp)
target_link_libraries(wayland_bench PRIVATE avifile testsupport)
target_compile_definitions(wayland_bench PRIVATE VISTREL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(wayland_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
vistrel_warnings(wayland_bench)
add_dependencies(wayland_bench grabreel)
