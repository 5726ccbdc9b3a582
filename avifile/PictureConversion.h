// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Converting captured 32-bit pictures (B, G, R and an unused byte per pixel) into the pixel formats the
// common encoders take: 4:2:0 YUV in limited or full range (BT.601, chroma the mean of each 2x2 block,
// centred as the general scaler places it), planar G, B, R, and B, G, R, A with opaque alpha. These run
// every frame of a recording, where the general scaler costs several times more than the encoder's own
// share of the work; other conversions stay with the scaler.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace avifile {

// top is the picture's top row; stride the bytes from one row to the row below (negative for bottom-up
// rows). planes and linesizes are the target's, as an AVFrame holds them.
using PictureConversion = void (*)(const uint8_t* top, ptrdiff_t stride, int width, int height,
                                   uint8_t* const planes[], const int linesizes[]);

// The conversion from 32-bit B, G, R, X pixels to format, or nullptr where the scaler must do it.
PictureConversion conversionFromBgr0(AVPixelFormat format);

}  // namespace avifile
