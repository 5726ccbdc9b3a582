// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// ZMBV (Zip Motion Blocks Video) at 32 bits per pixel, compressed on several threads.
//
// The format is lossless, so the picture an inter frame is read against is the frame given before it:
// each 16 x 16 block's choice (unchanged, moved by a small vector, or XOR data against the best vector)
// depends on two given pictures only and is made in bands of block rows at once. The zlib stream runs
// on from one key frame to the next; it is cut into pieces deflated at once, each primed with the 32 KiB
// of the stream before it and ended on a byte boundary by a sync flush, so the pieces joined are one
// stream to the reader. A picture equal to the one before costs the block compares at most (nothing
// given again through encodeSame) and a few bytes of zero vectors.

#include <memory>

#include "avifile/Compressors.h"

namespace avifile {

struct ZmbvSettings {
    int width = 0;
    int height = 0;
    int64_t dibStride = 0;   // bytes from one DIB row to the next
    bool bottomUp = true;    // the DIB's rows run bottom to top
    int level = 1;           // zlib's, 0 to 9
    int range = 1;           // the motion search reaches this many pixels each way, 0 to 63
    unsigned threads = 1;    // at most this many at once, the caller's included
    int keyFrameEvery = 25;  // frames from one key frame to the next
    std::vector<uint8_t> storedFormat;
};

// The encoder for 32-bit frames; null when memory or zlib fails (recorded for aviErrorText).
std::unique_ptr<FrameEncoder> makeZmbvEncoder(ZmbvSettings settings);

}  // namespace avifile
