# SPDX-License-Identifier: GPL-2.0-or-later
# Two real grabreel programs on one display choosing the same output file; the files read back by
# ffprobe/ffmpeg.
vistrel_test(shared_output_file_e2e_test MAIN xvfb SOURCES SharedOutputFileTest.cpp LIBS e2e_driver
             TIMEOUT 300 LOADS_HOOKLING)
add_dependencies(shared_output_file_e2e_test grabreel)
