# SPDX-License-Identifier: GPL-2.0-or-later
# grabreel's command line, answered without an X server.
vistrel_test(command_line_e2e MAIN plain SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandLineTest.cpp
  TIMEOUT 120)
add_dependencies(command_line_e2e grabreel)
target_compile_definitions(command_line_e2e PRIVATE VISTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                    VISTREL_VERSION="${PROJECT_VERSION}")

# grabreel --record on a display with a window manager (and a system tray where trayer is installed):
# each capture kind, each stop, the refusals; the files read back by ffprobe/ffmpeg.
vistrel_test(command_line_recording_e2e MAIN xvfb SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandLineRecordingTest.cpp
             LIBS e2e_driver TIMEOUT 300 LOADS_HOOKLING)
add_dependencies(command_line_recording_e2e grabreel time-pattern)
