# SPDX-License-Identifier: GPL-2.0-or-later
# Compression at 1080p for every compressor beside ffmpeg with the same codec; the >4 GiB read-back.
#   build/bin/avifile_bench [frames]     build/bin/avifile_bench --large
add_executable(avifile_bench avifile/AviFileBench.cpp)
target_link_libraries(avifile_bench PRIVATE avifile testsupport)
vistrel_warnings(avifile_bench)
