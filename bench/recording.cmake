# SPDX-License-Identifier: GPL-2.0-or-later
# grabreel's recording beside ffmpeg's x11grab with the same encoder settings, per codec and display size:
# positions filled, CPU per frame, X server CPU. Run: build/bench/recording_bench --help
add_executable(recording_bench RecordingBench.cpp ${PROJECT_SOURCE_DIR}/tests/support/XServer.cpp)
target_include_directories(recording_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(recording_bench PRIVATE grabreel_core PkgConfig::X11)
set_target_properties(recording_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
                                                 BUILD_RPATH ${CMAKE_BINARY_DIR}/bin)
target_link_options(recording_bench PRIVATE -Wl,--enable-new-dtags)
add_dependencies(recording_bench hookling)
vistrel_warnings(recording_bench)
