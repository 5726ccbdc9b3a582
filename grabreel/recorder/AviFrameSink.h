// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The frame sink over the video-file library: frames go through the compressing stream into the file.
// Compressed streams take the copy's rows where they are, read top row first (no bottom-up pass);
// Full Frames of a 32-bit BGRX copy are made opaque in the copy and written from there, bottom row first.
// Other layouts are turned into the bottom-up DIB rows of the stream format first, into one buffer: made
// with the sink for formats other than 32 bits, else at the first frame that needs it.

#include <memory>
#include <string>
#include <vector>

#include "avifile/AVIFile.h"
#include "avifile/AviHandles.h"
#include "grabreel/recorder/FrameSink.h"

class AviFrameSink final : public recording::FrameSink {
  public:
    // Writes into compressed (a stream whose format is set to format) of file; both stay the caller's
    // and must outlive the sink's last call. Null when the DIB buffer cannot be had.
    static std::unique_ptr<AviFrameSink> create(PAVIFILE file, PAVISTREAM compressed,
                                                const BITMAPINFOHEADER& format, bool storedAsDib);
    // For a front end without the wizard: creates the file named by outputFile with one stream at
    // framesPerSecond, compressed with compressOptions, for frames described by format (a frame header
    // with its colour table, formatSize bytes). The sink owns the file and its streams and releases them
    // when it goes (after finish()). An existing outputFile is replaced only with replaceExisting. Null on
    // failure, with the reason in why.
    static std::unique_ptr<AviFrameSink> open(const std::string& outputFile, int32_t framesPerSecond,
                                              const AVICOMPRESSOPTIONS& compressOptions, const void* format,
                                              int32_t formatSize, bool replaceExisting, std::string& why);
    ~AviFrameSink() override;
    AviFrameSink(const AviFrameSink&) = delete;
    AviFrameSink& operator=(const AviFrameSink&) = delete;

    recording::SinkResult write(uint32_t position, const platform::PixelView& frame) override;
    int32_t framesInFile() const override;
    recording::SinkResult finish() override;

  private:
    AviFrameSink(PAVIFILE file, PAVISTREAM compressed, const BITMAPINFOHEADER& format, bool storedAsDib);
    recording::SinkResult result(HRESULT code) const;
    bool makeDibBuffer();

    PAVIFILE file_;
    PAVISTREAM stream_;
    BITMAPINFOHEADER format_;
    bool storedAsDib_;          // Full Frames: the stream stores the DIB rows themselves
    std::vector<uint8_t> dib_;  // one frame of bottom-up rows, when they are needed
    bool finished_ = false;
    // Held only by a sink made with open(); the streams go before the file.
    avifile::AviFileHandle ownedFile_;
    avifile::AviStreamHandle ownedSource_;
    avifile::AviStreamHandle ownedCompressed_;
};
