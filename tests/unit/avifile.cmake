# SPDX-License-Identifier: GPL-2.0-or-later
# The video-file library: files read back by ffprobe/ffmpeg, every compressor, the pixel conversions, the
# compressor dialog.
vistrel_test(avifile_test MAIN plain
  SOURCES avifile/AviReadBack.cpp avifile/AviFileTest.cpp avifile/CompressorRoundTripTest.cpp
    avifile/PictureConversionTest.cpp avifile/AviSoundTest.cpp
  LIBS avifile
  TIMEOUT 300)

vistrel_test(avi_writer_test MAIN qt-xvfb
  SOURCES avifile/AviReadBack.cpp avifile/AviWriterHandlersTest.cpp avifile/AviFrameSinkTest.cpp
  LIBS testsupport_program
  TIMEOUT 120 LOADS_HOOKLING)
