// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// ffmpeg's encoder options for the same settings the video-file library uses for a compressor, so both
// sides of a comparison encode alike.

#include <string>
#include <vector>

#include "avifile/Compressors.h"

namespace bench {

inline std::vector<std::string> ffmpegEncoderArguments(uint32_t fourcc, uint32_t framesPerSecond) {
    const avifile::CompressorInfo* compressor = avifile::findCompressor(fourcc);
    // Full Frames: the same 32-bit rows (bgr0 cannot be stored in AVI).
    if (!compressor || !compressor->encoder) return {"-c:v", "rawvideo", "-pix_fmt", "bgra"};
    avifile::EncoderSettings settings;
    settings.rate = framesPerSecond;
    const avifile::EncoderSetup setup = avifile::encoderSetup(*compressor, settings);
    std::vector<std::string> arguments = {"-c:v", setup.encoder, "-pix_fmt", setup.pixelFormat};
    for (const auto& [name, value] : setup.options) {
        arguments.push_back("-" + name);
        arguments.push_back(value);
    }
    return arguments;
}

}  // namespace bench
