// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading AVI files back with an independent reader (ffprobe/ffmpeg), and frames to write.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "avifile/AVIFile.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"

namespace avitest {

using testsupport::CommandResult;
using testsupport::run;

struct StreamProbe {
    bool ok = false;
    int streams = 0;
    std::string codec;     // codec_name
    std::string codecTag;  // codec_tag_string
    int width = 0;
    int height = 0;
    std::string rate;  // r_frame_rate, e.g. "30/1"
    std::string error;
};
StreamProbe probe(const std::string& path);

// Each packet's pts, in stream order (what the file's index holds).
std::vector<int64_t> packetTimes(const std::string& path);

// Every decoded frame as top-down BGR0 of width x height, in order, with its pts.
struct DecodedFrame {
    int64_t pts = 0;
    std::vector<uint8_t> pixels;
};
std::vector<DecodedFrame> decodeFrames(const std::string& path, int width, int height);

// A recording killed (SIGKILL) while it writes: open() and write(position) run in a child process, the
// positions one after another at the frame timer's pace, until 3.5 s have passed; then the child is
// killed. Returns the last position written more than a second and a bit (1.3 s) before the kill, which
// must play; -1 when the child wrote nothing or not for long enough.
int64_t lastPositionToPlayAfterKill(const std::function<bool()>& open,
                                    const std::function<bool(int32_t position)>& write);

// A 32-bit bottom-up frame whose content depends on n: a gradient, a moving block and a stripe.
std::vector<uint8_t> testFrame(int width, int height, int n);

// The header of an uncompressed 32-bit bottom-up frame of this size.
BITMAPINFOHEADER header32(int width, int height);
// The same picture top-down, as a reader returns it.
std::vector<uint8_t> topDown(const std::vector<uint8_t>& bottomUp, int width, int height);

// Largest and mean absolute difference over the colour bytes (the fourth byte of each pixel ignored).
struct Difference {
    int largest = 0;
    double mean = 0;
};
Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir : public testsupport::TemporaryFolder {
  public:
    TempDir() : TemporaryFolder("avifile-test-") {}
};

}  // namespace avitest
