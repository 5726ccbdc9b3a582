// SPDX-License-Identifier: GPL-2.0-or-later
// Our ZMBV encoder: sequences of pictures compressed and read back by ffmpeg to exactly what was given.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "avifile/AviErrors.h"
#include "avifile/RiffAviWriter.h"
#include "avifile/ZmbvEncoder.h"
#include "tests/unit/avifile/AviReadBack.h"

namespace {

using namespace avitest;

// Top-down BGR0 pixels, one uint32_t each.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    // Returns a reference, so it serves for writing as well. Nothing is checked: callers keep x
    // and y inside the picture, and a negative x would wrap to a huge index.
    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// Noise, so a block matches another place only where the picture was really moved there.
uint32_t noise(int x, int y, uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so the same place and seed give the same colour on
    // each run.
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // The fourth byte stays zero, as it is not a colour.
    return h & 0x00FFFFFFu;
}

Picture noisePicture(int width, int height, uint32_t seed) {
    Picture p{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = noise(x, y, seed);
    return p;
}

// The picture moved by (dx, dy); what comes into view is new noise.
Picture moved(Picture p, int dx, int dy, uint32_t seed) {
    // The copy is for the size only; the loops write every pixel again.
    Picture out = p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Looks backwards from the target to the source. With dy = -1 row y takes row y + 1,
            // so the picture moves up and its last row, whose source lies outside, is filled with
            // noise.
            const int fromX = x - dx, fromY = y - dy;
            const bool inside = fromX >= 0 && fromX < p.width && fromY >= 0 && fromY < p.height;
            out.at(x, y) = inside ? p.at(fromX, fromY) : noise(x, y, seed);
        }
    return out;
}

// Cuts the rectangle off at the right and bottom edges only, so left and top must not be negative.
Picture withRectangle(Picture p, int left, int top, int width, int height, uint32_t colour) {
    for (int y = top; y < top + height && y < p.height; ++y)
        for (int x = left; x < left + width && x < p.width; ++x) p.at(x, y) = colour;
    return p;
}

// A picture given, or the one before given again through encodeSame.
struct Step {
    // Not used for a step marked same, except that the first step's picture sets the size for the
    // whole run. The first step must therefore hold a real picture and cannot be a repeat.
    Picture picture;
    bool same = false;
};

// One entry for each chunk handed to the sink, in order of arrival. The tests index it by step,
// after checking that the counts agree.
struct Encoded {
    std::vector<uint32_t> sizes;
    std::vector<bool> keyFrames;
};

// Encodes the steps at positions 0, 1, ... into an AVI file at path; the pictures go in as bottom-up DIB
// rows through encode() when bottomUp, else top-down through encodeRows().
Encoded encodeSteps(const std::vector<Step>& steps, unsigned threads, int keyFrameEvery, bool bottomUp,
                    const std::string& path) {
    Encoded encoded;
    // The list must not be empty, and later pictures must have the first one's size, because the
    // buffers and the encoder are set up from it.
    const int width = steps.front().picture.width, height = steps.front().picture.height;
    avifile::ZmbvSettings settings;
    settings.width = width;
    settings.height = height;
    settings.dibStride = int64_t{width} * 4;
    settings.bottomUp = bottomUp;
    settings.threads = threads;
    settings.keyFrameEvery = keyFrameEvery;
    BITMAPINFOHEADER format{};
    format.biSize = sizeof(format);
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = makeFourCC('Z', 'M', 'B', 'V');
    // The header is copied byte by byte, so later changes to format would not reach the settings.
    settings.storedFormat.assign(reinterpret_cast<const uint8_t*>(&format),
                                 reinterpret_cast<const uint8_t*>(&format) + sizeof(format));
    std::unique_ptr<avifile::FrameEncoder> encoder = avifile::makeZmbvEncoder(settings);
    // An ASSERT macro needs a function returning void, so the failure is recorded here and an
    // empty result returned.
    EXPECT_TRUE(encoder);
    if (!encoder) return encoded;

    std::unique_ptr<avifile::RiffAviWriter> writer;
    EXPECT_EQ(avifile::RiffAviWriter::create(path, writer), AVIERR_OK);
    if (!writer) return encoded;
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = format.biCompression;
    // The rate divided by the scale gives 30 frames a second.
    info.dwScale = 1;
    info.dwRate = 30;
    info.rcFrame = {0, 0, width, height};
    // The stream comes first, then its format as the encoder reports it, and only then frames;
    // finish() closes the sequence.
    EXPECT_EQ(writer->addVideoStream(info), AVIERR_OK);
    EXPECT_EQ(writer->setFormat(encoder->storedFormat().data(), encoder->storedFormat().size(),
                                format.biCompression),
              AVIERR_OK);
    // Notes each chunk before writing it, and passes the writer's result back to the encoder. It
    // holds references to locals of this function, so it must not be called after the return.
    const avifile::ChunkSink sink = [&](int64_t position, const uint8_t* data, uint32_t size, bool key) {
        encoded.sizes.push_back(size);
        encoded.keyFrames.push_back(key);
        return writer->writeFrame(position, data, size, key);
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto position = static_cast<int64_t>(i);
        if (steps[i].same) {
            // Asked before each repeat, since encodeSame() is given no pixels to fall back on. The
            // repeat still takes a position of its own.
            EXPECT_TRUE(encoder->canEncodeSame());
            EXPECT_EQ(encoder->encodeSame(position, sink), AVIERR_OK) << position;
            continue;
        }
        const std::vector<uint32_t>& pixels = steps[i].picture.pixels;
        if (!bottomUp) {
            EXPECT_EQ(encoder->encodeRows(position, reinterpret_cast<const uint8_t*>(pixels.data()),
                                          int64_t{width} * 4, sink),
                      AVIERR_OK)
                << position;
            continue;
        }
        // Row 0 of a picture 48 rows high goes to row 47. This buffer lasts for one pass of the
        // loop, so the encoder cannot rely on the rows after encode() returns.
        std::vector<uint32_t> dib(pixels.size());
        for (int y = 0; y < height; ++y)
            std::memcpy(&dib[static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width)],
                        &pixels[static_cast<size_t>(y) * static_cast<size_t>(width)],
                        static_cast<size_t>(width) * 4);
        EXPECT_EQ(encoder->encode(position, reinterpret_cast<const uint8_t*>(dib.data()), sink), AVIERR_OK)
            << position;
    }
    // Draining takes the sink because chunks may still come out here, so it has to precede
    // finish(), and callers can count sizes only afterwards.
    EXPECT_EQ(encoder->drain(sink), AVIERR_OK);
    EXPECT_EQ(writer->finish(), AVIERR_OK);
    return encoded;
}

// ffmpeg's pictures of the file, each as top-down BGR0; ffmpeg must not complain of any chunk.
std::vector<std::vector<uint32_t>> readBack(const std::string& path, int width, int height) {
    // At this log level ffmpeg prints nothing but errors, so empty error output means that it
    // accepted each chunk. Passthrough stops it from repeating or dropping frames to even out the
    // timing, which would upset the picture count.
    const CommandResult r = run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                 "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const size_t frame = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<std::vector<uint32_t>> pictures;
    // A 64x48 picture takes 12288 bytes. An incomplete one at the end is left out, and the
    // caller's count then shows that it is missing.
    for (size_t at = 0; at + frame * 4 <= r.out.size(); at += frame * 4) {
        std::vector<uint32_t> pixels(frame);
        std::memcpy(pixels.data(), r.out.data() + at, frame * 4);
        for (uint32_t& p : pixels) p &= 0x00FFFFFFu;  // the fourth byte is not a colour
        pictures.push_back(std::move(pixels));
    }
    return pictures;
}

// The picture each step shows.
std::vector<Picture> shownPictures(const std::vector<Step>& steps) {
    std::vector<Picture> shown;
    // A repeat copies the last picture shown, so a, same, b, same, same becomes a, a, b, b, b.
    // Without an earlier picture, back() would be undefined.
    for (const Step& step : steps) shown.push_back(step.same ? shown.back() : step.picture);
    return shown;
}

void expectReadsBackExactly(const std::vector<Step>& steps, const std::string& path) {
    const std::vector<Picture> shown = shownPictures(steps);
    const auto pictures = readBack(path, shown.front().width, shown.front().height);
    // The counts must agree before pictures[i] is read. A failed ASSERT leaves this helper only,
    // and the calling test goes on.
    ASSERT_EQ(pictures.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        std::vector<uint32_t> expected = shown[i].pixels;
        for (uint32_t& p : expected) p &= 0x00FFFFFFu;
        size_t wrong = 0;
        // Counts the differing pixels, so a broken picture gives one message with a number instead
        // of thousands.
        for (size_t k = 0; k < expected.size(); ++k) wrong += expected[k] != pictures[i][k];
        EXPECT_EQ(wrong, 0u) << "picture " << i;
    }
}

struct Case {
    const char* name;
    int width;
    int height;
    // What the pictures after the first are, made from the first.
    std::vector<Step> (*steps)(const Picture& first);
    // Upper bound of each inter frame's chunk against the key frame's, in percent; 0: not checked.
    int mostInterPercent;
};

// Each entry builds its steps with a lambda that captures nothing, as it has to convert to a plain
// function pointer. No entry has more than five steps, which the key frame check relies on.
const Case kCases[] = {
    {"unchanged", 64, 48,
     [](const Picture& a) {
         return std::vector<Step>{{a}, {a}, {a}};
     },
     5},
    {"small change", 64, 48,
     [](const Picture& a) {
         // Only 15 of 3072 pixels change, so a chunk above a tenth of the key frame would mean
         // that far more than the change was stored.
         return std::vector<Step>{{a}, {withRectangle(a, 17, 9, 3, 5, 0x123456)}};
     },
     10},
    {"scroll up by one pixel", 128, 96,
     [](const Picture& a) {
         // One row in 96 is new noise. The rest can be found one row away, and the size limit
         // fails if the encoder misses that.
         return std::vector<Step>{{a}, {moved(a, 0, -1, 7)}};
     },
     25},
    {"scroll left and down by one pixel", 128, 96,
     [](const Picture& a) {
         // The right column and the top row are new, 223 of 12288 pixels.
         return std::vector<Step>{{a}, {moved(a, -1, 1, 7)}};
     },
     40},
    {"scroll by more than the search reaches", 128, 96,
     [](const Picture& a) {
         // The limit is 0, so this case asks only for exact pictures and not for small chunks.
         return std::vector<Step>{{a}, {moved(a, 0, -3, 7)}};
     },
     0},
    {"sizes not a multiple of the block", 37, 23,
     [](const Picture& a) {
         // The third picture repeats the second's move with the same seed, so the two differ only
         // in the rectangle, which fills columns 30 to 36 and rows 18 to 22, right up to the
         // corner.
         return std::vector<Step>{
             {a}, {moved(a, 1, 0, 3)}, {withRectangle(moved(a, 1, 0, 3), 30, 18, 7, 5, 0xABCDEF)}};
     },
     0},
    {"one pixel", 1, 1,
     [](const Picture& a) {
         return std::vector<Step>{{a}, {a}, {noisePicture(1, 1, 9)}};
     },
     0},
    {"the same picture given again", 64, 48,
     [](const Picture& a) {
         const Picture b = withRectangle(a, 0, 0, 16, 16, 0x00FF00);
         return std::vector<Step>{{a}, {a, true}, {b}, {b, true}, {b, true}};
     },
     0},
};

// GoogleTest finds this by its name and argument type, and prints the case's name in place of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class ZmbvCases : public testing::TestWithParam<Case> {};

TEST_P(ZmbvCases, FfmpegReadsBackEveryPictureExactly) {
    const Case& c = GetParam();
    const std::vector<Step> steps = c.steps(noisePicture(c.width, c.height, 1));
    for (bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp ? "bottom-up rows" : "top-down rows");
        TempDir dir;
        const std::string path = dir.file("zmbv.avi");
        // The key frame interval of 25 is longer than any list of steps here, so only the first
        // chunk may be a key frame.
        const Encoded encoded = encodeSteps(steps, 1, 25, bottomUp, path);
        ASSERT_EQ(encoded.sizes.size(), steps.size());
        EXPECT_TRUE(encoded.keyFrames[0]);
        for (size_t i = 1; i < steps.size(); ++i) {
            EXPECT_FALSE(encoded.keyFrames[i]) << i;
            if (c.mostInterPercent > 0) {
                // Both sides are multiplied, so no fraction is lost to division: with a key frame
                // of 8000 bytes and a limit of 10, a chunk of 800 passes and 801 fails.
                EXPECT_LE(encoded.sizes[i] * 100,
                          encoded.sizes[0] * static_cast<uint32_t>(c.mostInterPercent))
                    << "picture " << i << ": " << encoded.sizes[i] << " bytes, the key frame "
                    << encoded.sizes[0];
            }
        }
        expectReadsBackExactly(steps, path);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ZmbvCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             // GoogleTest takes only letters, digits and underscores here, so
                             // "small change" becomes small_change. Names must still differ after
                             // that.
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The reader starts its zlib stream afresh at each key frame: one every keyFrameEvery frames, the same
// picture given again included.
TEST(ZmbvEncoder, StartsAKeyFrameEveryIntervalAndEachReadsBack) {
    const Picture a = noisePicture(48, 32, 1);
    std::vector<Step> steps;
    for (int i = 0; i < 8; ++i) {
        // Position 3 is also where a key frame is due, so a repeated picture has to be stored in
        // full there.
        if (i == 3)
            steps.push_back({a, true});
        else
            steps.push_back({withRectangle(a, i * 5, i * 3, 6, 6, 0x010203u * static_cast<uint32_t>(i))});
    }
    TempDir dir;
    const std::string path = dir.file("keys.avi");
    const Encoded encoded = encodeSteps(steps, 1, 3, true, path);
    ASSERT_EQ(encoded.keyFrames.size(), steps.size());
    // With an interval of 3, positions 0, 3 and 6 are key frames and the other five are not.
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(encoded.keyFrames[i], i % 3 == 0) << i;
    expectReadsBackExactly(steps, path);
}

// Pictures big enough that the frame's stream is cut into several pieces and its blocks searched in
// several bands: four threads give a file ffmpeg reads as one thread's, pixel for pixel, and hardly larger.
TEST(ZmbvEncoder, SeveralThreadsGiveTheSamePicturesAsOne) {
    const Picture a = noisePicture(640, 360, 1);
    Picture b = a;  // half the picture changed, the other half kept
    // The factor is 0, 1 or 2 by position: 1 flips the lowest bit of green and blue, 2 the next
    // one up, and 0 leaves the pixel alone. Changed and unchanged pixels are thus finely mixed in
    // the left half.
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width / 2; ++x) b.at(x, y) ^= 0x000101u * static_cast<uint32_t>((x + y) % 3);
    // A change in place, a short scroll, a longer one, a repeat and a return to the start. The
    // step marked true shows the scroll by five rows that precedes it, whatever picture stands
    // beside the flag.
    const std::vector<Step> steps = {{a}, {b}, {moved(b, 0, -1, 5)}, {moved(b, 0, -5, 6)}, {b, true}, {a}};
    TempDir dir;
    const std::string one = dir.file("one.avi"), four = dir.file("four.avi");
    const Encoded byOne = encodeSteps(steps, 1, 25, true, one);
    const Encoded byFour = encodeSteps(steps, 4, 25, true, four);
    expectReadsBackExactly(steps, one);
    expectReadsBackExactly(steps, four);
    ASSERT_EQ(byOne.sizes.size(), byFour.sizes.size());
    // Allows two percent and 64 bytes on top: 10000 bytes from one thread permit 10264 from four.
    // The fixed part keeps very small chunks from failing over a few bytes.
    for (size_t i = 0; i < byOne.sizes.size(); ++i)
        EXPECT_LE(byFour.sizes[i], byOne.sizes[i] + byOne.sizes[i] / 50 + 64) << "picture " << i;
}

}  // namespace
