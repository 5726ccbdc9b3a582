// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The AVI writer: the output file and its video stream, the compression options, the compressing
// stream and the write of one frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "avifile/AVIFile.h"
#include "grabreel/recorder/ScreenGrabber.h"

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

// Releases SourceStream, CompressedStream and OutputFile, in that order, each only if held, and sets
// them to null. The first failure of a release: a compressor that could not hand over its last chunks,
// or a file that could not be completed.
HRESULT ReleaseAviObjects();

// Where BrowseBtnClick takes the frame header from: BuildFrameHeader(CaptureBitmap). Tests put a
// header of their own here.
extern std::function<std::optional<FrameHeaderBlock>()> OutputFrameHeaderSource;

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
