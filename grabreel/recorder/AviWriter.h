// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The AVI writer of the wizard: the output file and its video stream made when the file is chosen, the
// compression options, and the compressing stream made over them at Start, which becomes the
// recording's sink.

#include <cstdint>
#include <string>

#include "avifile/AVIFile.h"
#include "grabreel/recorder/AviFrameSink.h"
#include "grabreel/recorder/CaptureSession.h"

extern PAVIFILE OutputFile;
extern PAVISTREAM SourceStream;
extern PAVISTREAM CompressedStream;
extern AVISTREAMINFO StreamInfo;
extern AVICOMPRESSOPTIONS CompressOptions;
extern HRESULT LastAviResult;
// The stream format: made from the screen when the file is chosen, and from the source's frames at Start.
extern FrameHeaderBlock FrameHeader;

// Makes the compressing stream over SourceStream with CompressOptions, sets its format for frames of
// format, and gives the sink that writes into it; or the failure with its text and caption. On failure
// nothing is released: the caller ends the recording. With sound, the file gets its sound stream too.
recording::Made<recording::FrameSink> OpenCompressedStream(const recording::FrameFormat& format,
                                                           bool withSound = false);

// Releases SourceStream, CompressedStream and OutputFile, in that order, each only if held, and sets
// them to null. The first failure of a release: a compressor that could not hand over its last chunks,
// or a file that could not be completed.
HRESULT ReleaseAviObjects();

// The pieces the handlers compose, kept apart so they can be checked on their own.

// The compressor code for the label: fccHandler's bytes in memory order, up to the first zero byte.
std::string compressorCodeText(uint32_t fccHandler);
// An error text as the format-failure message takes it: at most 127 characters, a trailing
// carriage return and line feed cut off.
std::string systemErrorText(const std::string& text);
// The format-failure message with systemText in its place.
std::string formatFailureMessage(const std::string& systemText);
// StreamInfo for a stream of frames described by header at framesPerSecond.
AVISTREAMINFO makeStreamInfo(int32_t framesPerSecond, const BITMAPINFOHEADER& header);
