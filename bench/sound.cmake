# SPDX-License-Identifier: GPL-2.0-or-later
# What sound costs beside the pictures: grabreel's command line with and without --audio system, CPU per
# second recorded and start-to-exit time. Run: build/bench/sound_bench [--seconds N] [--runs N]
if(PULSE_FOUND)
  add_executable(sound_bench SoundBench.cpp)
  target_link_libraries(sound_bench PRIVATE testsupport)
  target_compile_definitions(sound_bench PRIVATE VISTREL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_target_properties(sound_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  vistrel_warnings(sound_bench)
  add_dependencies(sound_bench grabreel)
endif()
