// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The compressors: what libavcodec offers under a known AVI code, and the encoder that turns
// uncompressed DIB frames (bottom-up BGR) into the chunks of the stored stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "avifile/AVIFile.h"

namespace avifile {

struct CompressorInfo {
    const char* name;         // as listed in the compressor dialog
    const char* commandName;  // as the command line and the benchmarks name it
    uint32_t fourcc;          // the AVI code: strh handler and biCompression of the stored frames
    const char* encoder;      // libavcodec's encoder; null: frames are stored as they come
    int sizeMultiple;         // width and height must be multiples of this
    bool hasQuality;
    bool hasKeyFrames;  // inter-frame: the key-frame interval matters
};

constexpr uint32_t kFullFramesCode = makeFourCC('D', 'I', 'B', ' ');

// The compressor a code names: 0, the choice of no compressor, is Full Frames.
constexpr uint32_t compressorCode(uint32_t fccHandler) {
    return fccHandler != 0 ? fccHandler : kFullFramesCode;
}
// Whether frames of this code are stored as they come, as device-independent rows (Full Frames).
constexpr bool storesFramesAsTheyCome(uint32_t fccHandler) {
    return compressorCode(fccHandler) == kFullFramesCode;
}

// The compressors whose encoder this machine's libavcodec has, "Full Frames (uncompressed)" first.
std::vector<CompressorInfo> availableCompressors();
// Every known compressor, available or not, in the table's order ("Full Frames" first).
std::vector<CompressorInfo> knownCompressors();
// The known compressor with code, available or not; null when unknown.
const CompressorInfo* findCompressor(uint32_t fourcc);

// The four characters of a code as text, for messages.
std::string fourccText(uint32_t fourcc);

struct EncoderSettings {
    uint32_t rate = 30;
    uint32_t scale = 1;
    uint32_t quality = 0;        // 1 to 10000; 0: the compressor's default
    uint32_t keyFrameEvery = 0;  // 0: the compressor's default
};

// How a compressor's encoder is set up for settings: libavcodec's encoder, the pixel format it is given
// and its options as ffmpeg's command line names them (-name value), in the order they are applied.
// Empty for frames stored as they come and for an unknown code.
struct EncoderSetup {
    std::string encoder;
    std::string pixelFormat;
    std::vector<std::pair<std::string, std::string>> options;
};
EncoderSetup encoderSetup(const CompressorInfo& compressor, const EncoderSettings& settings);

// Receives each stored chunk, in position order.
using ChunkSink = std::function<HRESULT(int64_t position, const uint8_t* data, uint32_t size, bool keyFrame)>;

class FrameEncoder {
  public:
    virtual ~FrameEncoder() = default;
    // The stored stream's format (strf).
    virtual const std::vector<uint8_t>& storedFormat() const = 0;
    // Compresses one frame of the input format; chunks that are ready go to sink (they may lag).
    virtual HRESULT encode(int64_t position, const uint8_t* frame, const ChunkSink& sink) = 0;
    // The same for a frame whose rows are given top row first, stride bytes apart; frames stored as they
    // come cannot be taken this way (AVIERR_UNSUPPORTED).
    virtual HRESULT encodeRows(int64_t position, const uint8_t* topRow, int64_t stride,
                               const ChunkSink& sink) = 0;
    // Hands over every chunk still inside the encoder.
    virtual HRESULT drain(const ChunkSink& sink) = 0;
    // Whether encodeSame can take the picture given last once more: it kept that picture in the
    // encoder's own pixel format.
    virtual bool canEncodeSame() const { return false; }
    // The picture given last, again at position, without converting it afresh (an inter-frame encoder
    // still compresses it, into its cheap unchanged blocks). AVIERR_UNSUPPORTED where canEncodeSame
    // says no.
    virtual HRESULT encodeSame(int64_t position, const ChunkSink& sink);
};

// The encoder for frames described by format (a BITMAPINFOHEADER and its colour table). On failure
// the code is returned and the reason recorded for aviErrorText.
HRESULT makeEncoder(const CompressorInfo& compressor, const EncoderSettings& settings, const uint8_t* format,
                    size_t formatSize, std::unique_ptr<FrameEncoder>& encoder);

// libavcodec's messages are kept, not printed: the last error is the reason given for a failure.
void captureLibavMessages();

}  // namespace avifile
