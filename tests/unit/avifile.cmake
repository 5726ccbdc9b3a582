# The video-file library: files read back by ffprobe/ffmpeg, every compressor, the compressor dialog.
vistrel_test(avifile_test MAIN offscreen
  SOURCES avifile/AviReadBack.cpp avifile/CompressorRoundTripTest.cpp
  LIBS avifile
  TIMEOUT 300)
