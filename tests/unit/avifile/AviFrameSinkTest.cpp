// SPDX-License-Identifier: GPL-2.0-or-later
// The frame sink over the video-file library, as a front end without the wizard uses it: frames as the
// grabber leaves them (top row first, 32-bit BGRX) go in, and a reader finds them at their positions,
// whether the stream stores bottom-up rows (Full Frames), or a compressor reads the rows in place
// (FFV1) or through its own pixel format (MJPEG); and frames whose bytes are in another order (red
// first), which any stream first turns into its own rows.
#include <gtest/gtest.h>

#include "avifile/Compressors.h"
#include "grabreel/recorder/AviFrameSink.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "tests/unit/avifile/AviReadBack.h"

namespace {

using namespace avitest;
constexpr int kWidth = 64, kHeight = 32;

platform::PixelView grabbed(std::vector<uint8_t>& topDownPixels) {
    platform::PixelView view;
    view.data = topDownPixels.data();
    view.width = kWidth;
    view.height = kHeight;
    view.bytesPerLine = kWidth * 4;
    view.layout = {24, 32, 0xff0000, 0x00ff00, 0x0000ff, false};
    return view;
}

// The same picture with red in the lowest byte, as a display with the other channel order gives it.
platform::PixelView grabbedRedFirst(const std::vector<uint8_t>& bgrx, std::vector<uint8_t>& rgbx) {
    rgbx = bgrx;
    for (size_t i = 0; i + 3 < rgbx.size(); i += 4) std::swap(rgbx[i], rgbx[i + 2]);
    platform::PixelView view = grabbed(rgbx);
    view.layout = {24, 32, 0x0000ff, 0x00ff00, 0xff0000, false};
    return view;
}

TEST(AviFrameSink, FramesReachTheFileAtTheirPositionsWithTheirPictures) {
    struct Case {
        uint32_t code;
        int largestDifference;  // lossless: none
        double meanDifference;
        bool redFirst = false;
    };
    for (const Case c :
         {Case{avifile::kFullFramesCode, 0, 0}, Case{makeFourCC('F', 'F', 'V', '1'), 0, 0},
          Case{makeFourCC('M', 'J', 'P', 'G'), 255, 12}, Case{makeFourCC('F', 'F', 'V', '1'), 0, 0, true},
          Case{avifile::kFullFramesCode, 0, 0, true}}) {
        SCOPED_TRACE(avifile::fourccText(c.code) + (c.redFirst ? ", red first" : ""));
        TempDir dir;
        const std::string path = dir.file("sink.avi");
        AVICOMPRESSOPTIONS options{};
        options.fccType = streamtypeVIDEO;
        options.fccHandler = c.code;
        const BITMAPINFOHEADER format = header32(kWidth, kHeight);
        std::string why;
        std::unique_ptr<AviFrameSink> sink =
            AviFrameSink::open(path, 30, options, &format, sizeof format, false, why);
        ASSERT_TRUE(sink) << why;

        std::vector<std::vector<uint8_t>> pictures;
        for (const uint32_t position : {0u, 1u, 4u}) {
            pictures.push_back(
                topDown(testFrame(kWidth, kHeight, static_cast<int>(position)), kWidth, kHeight));
            std::vector<uint8_t> redFirst;
            const recording::SinkResult written = sink->write(
                position, c.redFirst ? grabbedRedFirst(pictures.back(), redFirst) : grabbed(pictures.back()));
            ASSERT_TRUE(written.ok()) << written.reason;
        }
        // A frame of another size than the stream's is refused, never read past its end.
        std::vector<uint8_t> small(16 * 16 * 4);
        platform::PixelView other = grabbed(small);
        other.width = other.height = 16;
        other.bytesPerLine = 64;
        EXPECT_EQ(sink->write(5, other).code, AVIERR_BADSIZE);

        EXPECT_TRUE(sink->finish().ok());
        EXPECT_EQ(sink->framesInFile(), 3);
        sink.reset();

        EXPECT_EQ(packetTimes(path), (std::vector<int64_t>{0, 1, 4}));
        const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const Difference d = compare(frames[i].pixels, pictures[i]);
            EXPECT_LE(d.largest, c.largestDifference) << "frame " << i;
            EXPECT_LE(d.mean, c.meanDifference) << "frame " << i;
        }
    }
}

// Full Frames are the copy's own rows, gathered into the file: byte for byte the bottom-up DIB, the
// fourth byte opaque whatever the server left there, the padding at the end of each copied row left
// out. More rows than one gathered write takes, so the rows cross from one write to the next.
TEST(AviFrameSink, FullFramesHoldTheCopysRowsBottomUpAndOpaque) {
    constexpr int width = 5, height = 1500, bytesPerLine = width * 4 + 12;
    TempDir dir;
    const std::string path = dir.file("full.avi");
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = avifile::kFullFramesCode;
    const BITMAPINFOHEADER format = header32(width, height);
    std::string why;
    std::unique_ptr<AviFrameSink> sink =
        AviFrameSink::open(path, 30, options, &format, sizeof format, false, why);
    ASSERT_TRUE(sink) << why;

    std::string expected;
    for (const uint32_t position : {0u, 2u}) {
        std::vector<uint8_t> copy(static_cast<size_t>(bytesPerLine) * height);
        for (size_t i = 0; i < copy.size(); ++i)
            copy[i] = static_cast<uint8_t>(i * 7 + position * 13 + i / 97);
        platform::PixelView view;
        view.data = copy.data();
        view.width = width;
        view.height = height;
        view.bytesPerLine = bytesPerLine;
        view.layout = {24, 32, 0xff0000, 0x00ff00, 0x0000ff, false};
        for (int y = height - 1; y >= 0; --y) {
            const uint8_t* row = copy.data() + static_cast<size_t>(y) * bytesPerLine;
            for (int x = 0; x < width; ++x) {
                expected.append(reinterpret_cast<const char*>(row + 4 * x), 3);
                expected.push_back(static_cast<char>(255));
            }
        }
        const recording::SinkResult written = sink->write(position, view);
        ASSERT_TRUE(written.ok()) << written.reason;
    }
    ASSERT_TRUE(sink->finish().ok());
    sink.reset();

    EXPECT_EQ(packetTimes(path), (std::vector<int64_t>{0, 2}));
    // The chunks as stored, no decoder between.
    const CommandResult raw =
        run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "rawvideo", "-"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_EQ(raw.out.size(), expected.size());
    EXPECT_TRUE(raw.out == expected);
}

TEST(AviFrameSink, AFileThatCannotBeMadeSaysWhy) {
    AVICOMPRESSOPTIONS options{};
    const BITMAPINFOHEADER format = header32(kWidth, kHeight);
    std::string why;
    EXPECT_FALSE(
        AviFrameSink::open("/nonexistent folder/x.avi", 30, options, &format, sizeof format, false, why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

}  // namespace
