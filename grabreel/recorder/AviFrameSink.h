// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The frame sink over the video-file library: frames go through the compressing stream into the file.
// Compressed streams take the copy's rows where they are, read top row first (no bottom-up pass);
// Full Frames of a 32-bit BGRX copy are made opaque in the copy and written from there, bottom row first.
// Other layouts are turned into the bottom-up DIB rows of the stream format first, into one buffer: made
// with the sink for formats other than 32 bits, else at the first frame that needs it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avifile/AVIFile.h"
#include "avifile/AviHandles.h"
#include "grabreel/recorder/CaptureSession.h"
#include "grabreel/recorder/CaptureSettings.h"
#include "grabreel/recorder/FrameSink.h"
#include "grabreel/recorder/FrameSource.h"

// BITMAPINFOHEADER followed by biClrUsed four-byte colour-table entries, in one zero-filled block: the
// stream format of the pictures.
class FrameHeaderBlock {
  public:
    FrameHeaderBlock() = default;
    explicit FrameHeaderBlock(uint32_t colourEntries);

    bool empty() const { return bytes_.empty(); }
    BITMAPINFOHEADER& info() { return *reinterpret_cast<BITMAPINFOHEADER*>(bytes_.data()); }
    const BITMAPINFOHEADER& info() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(bytes_.data()); }
    const uint8_t* data() const { return bytes_.data(); }
    // biSize + 4 * biClrUsed: the length handed over as the stream format.
    int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

  private:
    std::vector<uint8_t> bytes_;
};

// What a frame header is built from: a picture's size and pixel storage.
struct BitmapDescription {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
};

// Nothing when the frame would not fit the header's 32-bit size field.
std::optional<FrameHeaderBlock> BuildFrameHeader(const BitmapDescription& bitmap);
// The stream format for the frames a source makes.
std::optional<FrameHeaderBlock> BuildFrameHeader(const recording::FrameFormat& format);

// The video-file library's options for a compressor choice, and back.
AVICOMPRESSOPTIONS compressOptionsFor(const CompressionChoice& choice);
CompressionChoice compressionChoiceOf(const AVICOMPRESSOPTIONS& options);

// The sink of the AVI container for a recording of settings from frames of format: a new file with one
// compressed video stream, and a sound stream when settings chose sound. The failure says which file
// could not be recorded and why.
recording::Made<recording::FrameSink> openAviSink(const CaptureSettings& settings,
                                                  const recording::FrameFormat& format);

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

    // Adds the sound stream (PCM, 16-bit, 48 kHz, stereo) beside the pictures; before the first write.
    // The sink holds the stream and lets it go when it goes.
    recording::SinkResult addSoundStream();

    recording::SinkResult write(uint32_t position, const platform::PixelView& frame) override;
    recording::SinkResult writeSame(uint32_t position, const platform::PixelView& frame) override;
    recording::SinkResult writeSound(const int16_t* samples, uint32_t frames) override;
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
    avifile::AviStreamHandle sound_;
};
