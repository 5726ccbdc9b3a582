# SPDX-License-Identifier: GPL-2.0-or-later
# Compression at 1080p for every compressor beside ffmpeg with the same codec; the >4 GiB read-back.
#   build/bin/avifile_bench [frames]     build/bin/avifile_bench --large
add_executable(avifile_bench avifile/AviFileBench.cpp)
target_link_libraries(avifile_bench PRIVATE avifile testsupport)
vistrel_warnings(avifile_bench)

# ZMBV per frame: our encoder beside libavcodec's on the same pictures.
#   build/bin/zmbv_bench [frames]
add_executable(zmbv_bench avifile/ZmbvEncodeBench.cpp)
target_link_libraries(zmbv_bench PRIVATE avifile testsupport PkgConfig::LIBAV)
vistrel_warnings(zmbv_bench)
