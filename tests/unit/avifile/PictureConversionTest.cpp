// SPDX-License-Identifier: GPL-2.0-or-later
// The per-frame pixel conversions against the BT.601 formulas worked in double precision: every pixel of
// random pictures, odd sizes, bottom-up rows, padded target rows, and the colours that land on the ends
// of each range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "avifile/ConversionBands.h"
#include "avifile/PictureConversion.h"

namespace {

// Checks pixel conversions by feeding one picture down two paths. convert() lays its pixels out as
// top-down or bottom-up rows and runs the conversion into a Planes target, while the tests read
// the same pixels through at() and channel() and work out the expected bytes themselves, with
// bt601() and rounded() for YUV. The pixels are packed without row padding, so (x, y) is element y
// * width + x. Reading B, G, R, X bytes as 0xXXRRGGBB relies on a little-endian machine.
struct Picture {
    int width, height;
    std::vector<uint32_t> pixels;  // B, G, R, X in memory, rows top to bottom
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// The seed comes from the size alone, 17009 for 17x9, so a failing size gives the same pixels on
// the next run.
Picture randomPicture(int width, int height) {
    std::mt19937 random(static_cast<unsigned>(width * 1000 + height));
    Picture picture{width, height, std::vector<uint32_t>(static_cast<size_t>(width * height))};
    for (uint32_t& pixel : picture.pixels) pixel = random();  // the unused byte too
    return picture;
}

// The shift binds tighter than the mask: 0x12345678 with shift 8 becomes 0x123456, then 0x56.
// Shifts 0, 8 and 16 pick blue, green and red.
int channel(uint32_t pixel, int shift) {
    return static_cast<int>(pixel >> shift & 255);
}

// The target's planes with rows longer than the picture, as encoders' frames have them.
struct Planes {
    // Owns the bytes that data points into. A copied Planes would still point into the original's
    // buffers, so pass it by reference, as convert() does.
    std::vector<std::vector<uint8_t>> storage;
    uint8_t* data[3] = {};
    int linesize[3] = {};
    Planes(int count, const int rowBytes[], const int rows[]) {
        storage.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // A row 17 bytes wide gets a linesize of 49, so a conversion that steps by the width
            // instead of the linesize puts its second row in the wrong place.
            linesize[i] = rowBytes[i] + 32;
            // The padding starts out as 0xAA as well, so a byte that no longer holds it shows a
            // write past the end of a row.
            storage[static_cast<size_t>(i)].assign(static_cast<size_t>(linesize[i] * rows[i]), 0xAA);
            data[i] = storage[static_cast<size_t>(i)].data();
        }
    }
    // x counts bytes and is not held to the picture's width, which lets a test read the first
    // padding byte with x equal to the row's length.
    int at(int plane, int x, int y) const { return data[plane][y * linesize[plane] + x]; }
};

// Runs the conversion from the picture's rows stored top-down or bottom-up, as a DIB keeps them.
template <typename Conversion>
void convert(Conversion conversion, const Picture& picture, bool bottomUp, Planes& planes) {
    // The source rows have no padding: the stride is exactly four bytes a pixel, and the copy of
    // each row relies on it.
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    std::vector<uint8_t> stored(rowBytes * static_cast<size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        // With three rows stored bottom-up, picture rows 0, 1, 2 go to stored rows 2, 1, 0.
        const int storedRow = bottomUp ? picture.height - 1 - y : y;
        std::memcpy(stored.data() + rowBytes * static_cast<size_t>(storedRow),
                    picture.pixels.data() + static_cast<size_t>(y * picture.width), rowBytes);
    }
    // The conversion is given the address of the picture's top row, which for bottom-up storage is
    // the last stored one. For 17x9 that is byte 544 with a stride of -68, and eight steps down
    // reach byte 0. The height must be at least 1.
    const uint8_t* top =
        bottomUp ? stored.data() + rowBytes * static_cast<size_t>(picture.height - 1) : stored.data();
    // The cast comes before the minus sign because negating a size_t wraps round to a huge
    // positive number.
    const ptrdiff_t stride = bottomUp ? -static_cast<ptrdiff_t>(rowBytes) : static_cast<ptrdiff_t>(rowBytes);
    // The stored rows die when this function returns, so a conversion must have finished reading
    // them by the time its call ends.
    conversion(top, stride, picture.width, picture.height, planes.data, planes.linesize);
}

struct Yuv {
    double y, cb, cr;
};
// The luma weights add up to 1 and those of cb and cr to 0, so a grey keeps its value as luma and
// gets 128 for both chroma values. The result is neither rounded nor clamped; rounded() does that.
Yuv bt601(double r, double g, double b, bool fullRange) {
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    const double cb = -0.168736 * r - 0.331264 * g + 0.5 * b, cr = 0.5 * r - 0.418688 * g - 0.081312 * b;
    if (fullRange) return {luma, 128 + cb, 128 + cr};
    // Limited range squeezes luma into 16 to 235 and chroma into 16 to 240: white gives 16 + 219 =
    // 235, and pure blue has cb 127.5 * 224 / 255 = 112 above 128.
    return {16 + luma * 219 / 255, 128 + cb * 224 / 255, 128 + cr * 224 / 255};
}
// Halves round up, then the clamp catches what leaves a byte: full-range blue has cb 128 + 127.5 =
// 255.5, which rounds to 256 and is held at 255.
int rounded(double value) {
    return std::clamp(static_cast<int>(std::floor(value + 0.5)), 0, 255);
}

struct Size {
    int width, height;
};
// Even sides, both sides odd, a single pixel, and an odd height alone, so chroma blocks lacking a
// column, a row or both are covered.
const Size kSizes[] = {{64, 32}, {17, 9}, {1, 1}, {2, 3}};

TEST(PictureConversion, Yuv420IsTheFormulaWithEachBlocksMeanForChroma) {
    for (const bool fullRange : {false, true}) {
        // The range is chosen by the pixel format: YUVJ420P is FFmpeg's full-range form of
        // YUV420P.
        const auto conversion =
            avifile::conversionFromBgr0(fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
        ASSERT_NE(conversion, nullptr);
        for (const Size size : kSizes)
            for (const bool bottomUp : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << (fullRange ? "full" : "limited") << " range, " << size.width << "x"
                             << size.height << (bottomUp ? ", bottom-up" : ""));
                const Picture picture = randomPicture(size.width, size.height);
                // Rounding up keeps a chroma sample for the odd last column and row: 17x9 gives
                // 9x5, and 1x1 gives 1x1.
                const int chromaWidth = (size.width + 1) / 2, chromaHeight = (size.height + 1) / 2;
                const int rowBytes[] = {size.width, chromaWidth, chromaWidth};
                const int rows[] = {size.height, chromaHeight, chromaHeight};
                Planes planes(3, rowBytes, rows);
                convert(conversion, picture, bottomUp, planes);

                // Holds the largest difference over all three planes, so a bad conversion fails
                // once for a picture instead of once for each pixel.
                int worst = 0;
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x) {
                        const uint32_t p = picture.at(x, y);
                        const Yuv expected = bt601(channel(p, 16), channel(p, 8), channel(p, 0), fullRange);
                        worst = std::max(worst, std::abs(planes.at(0, x, y) - rounded(expected.y)));
                    }
                for (int y = 0; y < chromaHeight; ++y)
                    for (int x = 0; x < chromaWidth; ++x) {
                        // The block's pixels, the last row or column standing in for a missing one.
                        double r = 0, g = 0, b = 0;
                        for (const int dy : {0, 1})
                            for (const int dx : {0, 1}) {
                                // At width 17 the block at x = 8 wants columns 16 and 17, and the
                                // second is held at 16. For a 1x1 picture all four reads give the
                                // same pixel.
                                const uint32_t p = picture.at(std::min(2 * x + dx, size.width - 1),
                                                              std::min(2 * y + dy, size.height - 1));
                                // Quarters are exact in a double, so the mean goes into the
                                // formula without a rounding of its own.
                                r += channel(p, 16) / 4.0;
                                g += channel(p, 8) / 4.0;
                                b += channel(p, 0) / 4.0;
                            }
                        // The formula is linear, so the chroma of the mean colour equals the mean
                        // of the four pixels' chroma, apart from tiny floating-point error.
                        const Yuv expected = bt601(r, g, b, fullRange);
                        worst = std::max(worst, std::abs(planes.at(1, x, y) - rounded(expected.cb)));
                        worst = std::max(worst, std::abs(planes.at(2, x, y) - rounded(expected.cr)));
                    }
                EXPECT_LE(worst, 1);  // fixed-point rounding against the exact value
                // Nothing written past the picture's rows.
                EXPECT_EQ(planes.at(0, size.width, 0), 0xAA);
                EXPECT_EQ(planes.at(1, chromaWidth, 0), 0xAA);
            }
    }
}

// Each picture is a single colour, so a block's mean is the colour itself and the bytes must match
// exactly, without the tolerance of one that random pictures get.
TEST(PictureConversion, RangeEndsAndGreysLandExactly) {
    struct Case {
        const char* name;
        uint32_t pixel;  // 0xXXRRGGBB
        int limited[3], full[3];
    };
    // Values are Y, Cb, Cr. Limited-range grey is 16 + 128 * 219 / 255 = 125.93, so 126. The top
    // byte varies between cases and must not affect the result.
    const Case cases[] = {
        {"black", 0xFF000000, {16, 128, 128}, {0, 128, 128}},
        {"white", 0x00FFFFFF, {235, 128, 128}, {255, 128, 128}},
        {"grey", 0x12808080, {126, 128, 128}, {128, 128, 128}},
        {"blue", 0x000000FF, {41, 240, 110}, {29, 255, 107}},
        {"red", 0x00FF0000, {81, 90, 240}, {76, 85, 255}},
    };
    for (const Case& c : cases)
        for (const bool fullRange : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (fullRange ? ", full range" : ", limited range"));
            const Picture picture{2, 2, std::vector<uint32_t>(4, c.pixel)};
            // A 2x2 picture has two luma rows of two bytes and a single sample in each chroma
            // plane.
            const int rowBytes[] = {2, 1, 1}, rows[] = {2, 1, 1};
            Planes planes(3, rowBytes, rows);
            convert(avifile::conversionFromBgr0(fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P),
                    picture, false, planes);
            const int* expected = fullRange ? c.full : c.limited;
            EXPECT_EQ(planes.at(0, 1, 1), expected[0]);
            EXPECT_EQ(planes.at(1, 0, 0), expected[1]);
            EXPECT_EQ(planes.at(2, 0, 0), expected[2]);
        }
}

TEST(PictureConversion, PlanarRgbAndOpaqueBgraKeepEveryColourByte) {
    for (const Size size : kSizes)
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << (bottomUp ? ", bottom-up" : ""));
            const Picture picture = randomPicture(size.width, size.height);
            const int planarRows[] = {size.height, size.height, size.height};
            const int planarBytes[] = {size.width, size.width, size.width};
            Planes planar(3, planarBytes, planarRows);
            convert(avifile::conversionFromBgr0(AV_PIX_FMT_GBRP), picture, bottomUp, planar);
            // Packed BGRA is one plane with four bytes a pixel, so its row length is in bytes, not
            // pixels.
            const int packedBytes[] = {size.width * 4}, packedRows[] = {size.height};
            Planes packed(1, packedBytes, packedRows);
            convert(avifile::conversionFromBgr0(AV_PIX_FMT_BGRA), picture, bottomUp, packed);

            int wrong = 0;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    const uint32_t p = picture.at(x, y);
                    // G, B, R planes in that order.
                    wrong += planar.at(0, x, y) != channel(p, 8) || planar.at(1, x, y) != channel(p, 0) ||
                             planar.at(2, x, y) != channel(p, 16);
                    // The four bytes are copied into an integer so that they compare in one go
                    // with the source pixel, which has the same byte order.
                    uint32_t bgra = 0;
                    std::memcpy(&bgra, &packed.data[0][y * packed.linesize[0] + 4 * x], 4);
                    // The source's unused byte is random, but the target's alpha must be 255:
                    // 0x12345678 has to come out as 0xFF345678.
                    wrong += bgra != (p | 0xFF000000u);
                }
            EXPECT_EQ(wrong, 0);
        }
}

// Bands of rows converted on several threads give every byte the whole picture's conversion gives, and
// nothing past the rows: odd heights (a last band of one row), more threads than rows allow, bottom-up
// rows, and the same bands again for the next picture.
TEST(PictureConversion, BandsOnSeveralThreadsMatchTheWholeConversion) {
    struct Format {
        AVPixelFormat format;
        int planes;
        int chromaDivisor;  // of the width and height of planes 1 and 2
        int bytesPerPixel;
    };
    const Format formats[] = {{AV_PIX_FMT_YUV420P, 3, 2, 1},
                              {AV_PIX_FMT_YUVJ420P, 3, 2, 1},
                              {AV_PIX_FMT_GBRP, 3, 1, 1},
                              {AV_PIX_FMT_BGRA, 1, 1, 4}};
    // Height 41 leaves an odd row at the end, and 5x2 and 1x1 have fewer rows than the eight
    // threads asked for.
    const Size sizes[] = {{33, 41}, {16, 7}, {5, 2}, {1, 1}};
    for (const Format& f : formats)
        for (const Size size : sizes)
            for (const unsigned threads : {2u, 3u, 8u})
                for (const bool bottomUp : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << f.format << ", " << size.width << "x" << size.height << ", "
                                 << threads << " threads" << (bottomUp ? ", bottom-up" : ""));
                    const auto conversion = avifile::conversionFromBgr0(f.format);
                    ASSERT_NE(conversion, nullptr);
                    // Only the first f.planes entries are filled in, and Planes reads no further
                    // than its count.
                    int rowBytes[3], rows[3];
                    for (int p = 0; p < f.planes; ++p) {
                        const int divisor = p == 0 ? 1 : f.chromaDivisor;
                        // The division rounds up before the bytes are counted: 33 pixels give 17
                        // chroma bytes in YUV420P, and 132 bytes in BGRA.
                        rowBytes[p] = (size.width + divisor - 1) / divisor * f.bytesPerPixel;
                        rows[p] = (size.height + divisor - 1) / divisor;
                    }
                    // Made outside the loop over rounds, so the second picture goes through the
                    // same object and any state the first one left in it.
                    avifile::ConversionBands bands(conversion, f.format, threads, 1);
                    Picture picture = randomPicture(size.width, size.height);
                    for (int round = 0; round < 2; ++round) {
                        // The mask changes red, green and blue of every pixel, so bytes left from
                        // the first picture would not pass for the second's.
                        if (round == 1)
                            for (uint32_t& pixel : picture.pixels) pixel ^= 0x00a5c3e1;
                        // Both targets are new for each round and begin as 0xAA throughout, so
                        // they can differ only by what the two conversions wrote.
                        Planes whole(f.planes, rowBytes, rows), banded(f.planes, rowBytes, rows);
                        convert(conversion, picture, bottomUp, whole);
                        // The lambda gives the member function the call form of a plain
                        // conversion, so both results come from source rows laid out alike.
                        convert(
                            [&bands](const uint8_t* top, ptrdiff_t stride, int width, int height,
                                     uint8_t* const planes[], const int linesizes[]) {
                                bands.convert(top, stride, width, height, planes, linesizes);
                            },
                            picture, bottomUp, banded);
                        // Whole buffers are compared, padding included, so a stray byte written
                        // past a row by the bands alone fails too.
                        for (int p = 0; p < f.planes; ++p)
                            EXPECT_EQ(banded.storage[static_cast<size_t>(p)],
                                      whole.storage[static_cast<size_t>(p)])
                                << "plane " << p << ", picture " << round;
                    }
                }
}

// A null result tells the caller that there is no direct conversion. BGR0 is among these formats
// although it has the source's own layout.
TEST(PictureConversion, OtherFormatsAreLeftToTheScaler) {
    for (const AVPixelFormat format :
         {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB555LE, AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P})
        EXPECT_EQ(avifile::conversionFromBgr0(format), nullptr) << format;
}

}  // namespace
