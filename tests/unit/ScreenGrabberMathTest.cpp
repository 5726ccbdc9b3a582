// SPDX-License-Identifier: GPL-2.0-or-later
// The grabber's arithmetic: follow-mouse placement, cursor placement, header and row sizes, and the
// conversion of stored pixels into bottom-up rows.
#include <gtest/gtest.h>

#include <vector>

#include "grabreel/recorder/AviFrameSink.h"
#include "grabreel/recorder/CaptureGeometry.h"
#include "platform/PixelLayout.h"

using platform::Point;
using platform::Rect;

TEST(FollowMouseRect, PlacedOnThePointerThenClampedLeftTopRightBottom) {
    struct Case {
        Point pointer;
        int32_t w, h, sw, sh;
        Rect expected;
    };
    const Case cases[] = {
        {{0, 0}, 320, 200, 1024, 768, {0, 0, 320, 200}},
        {{1023, 767}, 320, 200, 1024, 768, {704, 568, 1024, 768}},
        {{500, 300}, 320, 200, 1024, 768, {340, 200, 660, 400}},
        // Odd sizes reach one pixel further right and down.
        {{500, 300}, 321, 201, 1024, 768, {340, 200, 661, 401}},
        // Wider than the screen: the left clamp first, then the right one wins.
        {{500, 300}, 2000, 200, 1024, 768, {-976, 200, 1024, 400}},
        // Taller than the screen, pointer near the top: the bottom clamp wins.
        {{10, 5}, 100, 1000, 1024, 768, {0, -232, 100, 768}},
        // Exactly the screen's size stays on it wherever the pointer is.
        {{1000, 10}, 1024, 768, 1024, 768, {0, 0, 1024, 768}},
        // A pointer past the edges (another screen beside this one) still gives a rectangle on this one.
        {{-50, 900}, 320, 200, 1024, 768, {0, 568, 320, 768}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(followMouseRect(c.pointer, c.w, c.h, c.sw, c.sh), c.expected)
            << "pointer " << c.pointer.x << "," << c.pointer.y << " size " << c.w << "x" << c.h;
    }
}

TEST(CaptureArea, CutToTheScreenThenCheckedAgainstWhatAFrameHolds) {
    struct Case {
        Rect requested;
        int32_t sw, sh;
        Rect expected;
    };
    const Case cases[] = {
        {{0, 0, 320, 200}, 1024, 768, {0, 0, 320, 200}},
        {{0, 0, 1024, 768}, 1024, 768, {0, 0, 1024, 768}},
        {{0, 0, 65536, 65536}, 1024, 768, {0, 0, 1024, 768}},
        {{0, 0, 70000, 200}, 1024, 768, {0, 0, 1024, 200}},
        // The corner stays; only the size is cut.
        {{8, 30, 8 + 65535, 30 + 65536}, 1920, 1080, {8, 30, 1928, 1110}},
        {{0, 0, 0, 0}, 1024, 768, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenBoundedCaptureRect(c.requested, c.sw, c.sh), c.expected)
            << c.requested.width() << "x" << c.requested.height();

    // 2^31 - 1 bytes at 4 bytes a pixel.
    EXPECT_TRUE(frameSizeRecordable(1920, 1080));
    EXPECT_TRUE(frameSizeRecordable(0, 0));
    EXPECT_TRUE(frameSizeRecordable(32767, 16384));
    EXPECT_FALSE(frameSizeRecordable(32767, 16385));
    EXPECT_FALSE(frameSizeRecordable(65536, 65536));
    EXPECT_EQ(captureAreaTooLargeMessage(32767, 32767),
              "The capture area of 32767 x 32767 pixels is too large to record.\nChoose a smaller region.");
}

TEST(CursorPlacement, OriginByModeThenHotspot) {
    const Rect captureRect{8, 30, 328, 230};
    const Rect window{100, 50, 500, 400};
    EXPECT_EQ(cursorOrigin(CaptureMode::EntireScreen, std::nullopt, captureRect, {7, 7}), (Point{0, 0}));
    EXPECT_EQ(cursorOrigin(CaptureMode::Window, window, captureRect, {7, 7}), (Point{108, 80}));
    EXPECT_EQ(cursorOrigin(CaptureMode::FollowMouse, window, captureRect, {-976, 200}), (Point{-976, 200}));
    // A window whose rectangle could not be read gives no place to draw at.
    EXPECT_EQ(cursorOrigin(CaptureMode::Window, std::nullopt, captureRect, {7, 7}), std::nullopt);

    EXPECT_EQ(cursorDrawPosition({100, 100}, {0, 0}, {0, 0}), (Point{100, 100}));
    EXPECT_EQ(cursorDrawPosition({200, 150}, {4, 6}, {108, 80}), (Point{88, 64}));
    EXPECT_EQ(cursorDrawPosition({5, 5}, {10, 10}, {0, 0}), (Point{-5, -5}));
}

TEST(FrameHeader, BlockSizesAndFieldsByDepth) {
    struct Case {
        uint16_t planes, bits;
        uint32_t blockSize, clrUsed, sizeImage;
    };
    // 320 x 200 throughout.
    const Case cases[] = {
        {1, 1, 48, 2, 40 * 200},
        {1, 4, 104, 16, 160 * 200},
        {1, 8, 1064, 256, 320 * 200},
        {1, 15, 40 + 4 * 65536, 65536, 640 * 200},  // 15 bits keep biBitCount 15, sized as 16
        {1, 16, 40 + 4 * 65536, 65536, 640 * 200},
        {1, 24, 40, 0, 960 * 200},
        {1, 32, 40, 0, 1280 * 200},
        {4, 1, 104, 16, 160 * 200},  // planes count too
        {3, 8, 40, 0, 960 * 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes << " planes x " << c.bits << " bits");
        const std::optional<FrameHeaderBlock> block =
            BuildFrameHeader(BitmapDescription{320, 200, c.planes, c.bits});
        ASSERT_TRUE(block);
        EXPECT_EQ(block->size(), static_cast<int32_t>(c.blockSize));
        const BITMAPINFOHEADER& h = block->info();
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 320);
        EXPECT_EQ(h.biHeight, 200);
        EXPECT_EQ(h.biPlanes, c.planes);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, c.sizeImage);
        EXPECT_EQ(h.biClrUsed, c.clrUsed);
        EXPECT_EQ(h.biClrImportant, 0u);
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        // The colour table stays zero-filled.
        for (int32_t i = 40; i < block->size(); ++i) ASSERT_EQ(block->data()[i], 0) << "byte " << i;
    }
    EXPECT_EQ(BuildFrameHeader(BitmapDescription{321, 100, 1, 24})->info().biSizeImage, 964u * 100u);
    // Too large for the 32-bit size field: no header rather than a wrapped size.
    EXPECT_FALSE(BuildFrameHeader(BitmapDescription{65536, 65536, 1, 32}));
}

TEST(FrameHeader, RowSizesRoundToWholeWords) {
    struct Case {
        uint16_t depth;
        int32_t width;
        int64_t row;
    };
    const Case cases[] = {
        {1, 1, 4},      {1, 32, 4},    {1, 33, 8},      {4, 7, 4},        {4, 9, 8},
        {8, 320, 320},  {8, 321, 324}, {16, 320, 640},  {16, 321, 644},   {24, 320, 960},
        {24, 321, 964}, {24, 1, 4},    {32, 321, 1284}, {32, 1920, 7680},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dibRowSize(c.depth, c.width), c.row) << c.depth << " bits x " << c.width;
}

namespace {

struct StoredImage {
    std::vector<uint8_t> bytes;
    platform::PixelView view;
};

// Two rows of two pixels each, stored top row first as an X server would.
StoredImage image(int bitsPerPixel, uint32_t red, uint32_t green, uint32_t blue, std::vector<uint32_t> pixels,
                  int bytesPerLine) {
    StoredImage s;
    s.bytes.assign(static_cast<size_t>(bytesPerLine) * 2, 0xee);
    const int bytes = bitsPerPixel / 8;
    for (size_t i = 0; i < pixels.size(); ++i) {
        uint8_t* at = s.bytes.data() + (i / 2) * static_cast<size_t>(bytesPerLine) +
                      (i % 2) * static_cast<size_t>(bytes);
        for (int b = 0; b < bytes; ++b) at[b] = static_cast<uint8_t>(pixels[i] >> (8 * b));
    }
    s.view = {s.bytes.data(),
              2,
              2,
              bytesPerLine,
              {bitsPerPixel == 32 ? 24 : bitsPerPixel, bitsPerPixel, red, green, blue, false}};
    return s;
}

}  // namespace

TEST(BottomUpRows, ConvertedToTheDeviceIndependentLayout) {
    struct Case {
        const char* what;
        StoredImage stored;
        int depth;
        std::vector<uint8_t> expected;  // bottom row first, rows padded to 4 bytes
    };
    const Case cases[] = {
        // The fourth byte comes out opaque whatever the server left there.
        {"32 bits: copied as stored",
         image(32, 0xff0000, 0xff00, 0xff, {0x00112233, 0xff445566, 0x00778899, 0x7faabbcc}, 8),
         32,
         {0x99, 0x88, 0x77, 0xff, 0xcc, 0xbb, 0xaa, 0xff, 0x33, 0x22, 0x11, 0xff, 0x66, 0x55, 0x44, 0xff}},
        {"32 bits with red and blue swapped",
         image(32, 0xff, 0xff00, 0xff0000, {0x00112233, 0x00445566, 0x00778899, 0x00aabbcc}, 8),
         32,
         {0x77, 0x88, 0x99, 0xff, 0xaa, 0xbb, 0xcc, 0xff, 0x11, 0x22, 0x33, 0xff, 0x44, 0x55, 0x66, 0xff}},
        {"24 bits packed, rows padded",
         image(24, 0xff0000, 0xff00, 0xff, {0x112233, 0x445566, 0x778899, 0xaabbcc}, 8),
         24,
         {0x99, 0x88, 0x77, 0xcc, 0xbb, 0xaa, 0, 0, 0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0}},
        {"16 bits 5-6-5 become 5-5-5",
         image(16, 0xf800, 0x07e0, 0x001f, {0xf800, 0x07e0, 0x001f, 0xffff}, 4),
         16,
         {0x1f, 0x00, 0xff, 0x7f, 0x00, 0x7c, 0xe0, 0x03}},
        {"16 bits 5-5-5 copied",
         image(16, 0x7c00, 0x03e0, 0x001f, {0x7c00, 0x03e0, 0x001f, 0x7fff}, 4),
         16,
         {0x1f, 0x00, 0xff, 0x7f, 0x00, 0x7c, 0xe0, 0x03}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.expected.size() + 4, 0xab);
        EXPECT_EQ(platform::writeBottomUpRows(c.stored.view, c.depth, c.expected.size() / 2, out.data(),
                                              c.expected.size()),
                  c.expected.size())
            << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.expected.size())),
                  c.expected)
            << c.what;
        EXPECT_EQ(out[c.expected.size()], 0xab) << c.what << ": wrote past the end";
    }
}

TEST(BottomUpRows, NeverMoreThanTheBufferHolds) {
    const StoredImage stored = image(24, 0xff0000, 0xff00, 0xff, {0x112233, 0x445566, 0x778899, 0xaabbcc}, 8);
    std::vector<uint8_t> out(16, 0xab);
    EXPECT_EQ(platform::writeBottomUpRows(stored.view, 24, 8, out.data(), 11), 11u);
    EXPECT_EQ(out[10], 0x11);  // the red of the top row's first pixel, the last byte that fits
    EXPECT_EQ(out[11], 0xab);
}

TEST(Blending, PremultipliedSourceOverOpaqueDestination) {
    EXPECT_EQ(platform::blendChannel(200, 0, 0), 200);
    EXPECT_EQ(platform::blendChannel(200, 90, 255), 90);
    EXPECT_EQ(platform::blendChannel(255, 128, 128), 255);  // 128 + 127
    EXPECT_EQ(platform::blendChannel(0, 128, 128), 128);
    EXPECT_EQ(platform::blendChannel(255, 0, 128), 127);
}
