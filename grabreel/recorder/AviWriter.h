#pragma once
// The AVI writer: the output file and its video stream, the compression options, the compressing
// stream and the write of one frame.

#include <cstdint>

#include "avifile/AVIFile.h"

extern PAVIFILE OutputFile;
extern PAVISTREAM SourceStream;
extern PAVISTREAM CompressedStream;
extern AVISTREAMINFO StreamInfo;
extern AVICOMPRESSOPTIONS CompressOptions;
extern HRESULT LastAviResult;

// Makes the compressing stream over SourceStream and sets its format from FrameHeader. On failure it
// stops the recording, shows the message, terminates the application and returns false.
bool OpenCompressedStream();

// Writes FrameBuffer as a key frame at sample; true when LastAviResult is 0.
bool WriteFrame(int32_t sample);

// Releases SourceStream, CompressedStream and OutputFile, in that order, each only if held.
void ReleaseAviObjects();
