// SPDX-License-Identifier: GPL-2.0-or-later
// Every available compressor: frames written through the video-file calls and read back by ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "avifile/AVIFile.h"
#include "avifile/AviHandles.h"
#include "avifile/Compressors.h"
#include "tests/unit/avifile/AviReadBack.h"

namespace {

using namespace avitest;

struct Expected {
    const char* codec;  // as ffprobe names it
    int largestDifference;
    double meanDifference;
};

// Lossless compressors must give back every colour byte; the others within these bounds on the test
// pictures (smooth gradients, a sharp block and stripes).
const std::map<std::string, Expected> kExpected = {
    {"DIB ", {"rawvideo", 0, 0}},     {"ZMBV", {"zmbv", 0, 0}},         {"FFV1", {"ffv1", 0, 0}},
    {"ULRG", {"utvideo", 0, 0}},      {"HFYU", {"huffyuv", 0, 0}},      {"MPNG", {"png", 0, 0}},
    {"MJPG", {"mjpeg", 255, 3.0}},    {"H264", {"h264", 255, 3.0}},     {"FMP4", {"mpeg4", 255, 4.0}},
    {"cvid", {"cinepak", 255, 12.0}}, {"MSVC", {"msvideo1", 255, 8.0}},
};

AVISTREAMINFO videoInfo(int width, int height, uint32_t rate) {
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = rate;
    info.dwSuggestedBufferSize = static_cast<uint32_t>(width * height * 4);
    info.rcFrame = {0, 0, width, height};
    return info;
}

class CompressorRoundTrip : public testing::TestWithParam<avifile::CompressorInfo> {};

TEST_P(CompressorRoundTrip, ReadsBackWithCodeSizeRateTimesAndPixels) {
    const avifile::CompressorInfo& compressor = GetParam();
    const std::string code = avifile::fourccText(compressor.fourcc);
    ASSERT_TRUE(kExpected.count(code)) << code;
    const Expected& expected = kExpected.at(code);
    constexpr int kWidth = 160, kHeight = 120;
    // A late first frame, a gap and consecutive frames.
    const std::vector<int32_t> positions = {2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

    TempDir dir;
    const std::string path = dir.file("round trip.avi");
    AVIFileInit();
    avifile::AviFileHandle file;
    avifile::AviStreamHandle source, compressed;
    ASSERT_EQ(AVIFileOpen(file.put(), path.c_str(), OF_WRITE | OF_CREATE, nullptr), 0);
    const AVISTREAMINFO info = videoInfo(kWidth, kHeight, 25);
    ASSERT_EQ(AVIFileCreateStream(file.get(), source.put(), &info), 0);
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = compressor.fourcc;
    ASSERT_EQ(AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr), 0);
    const BITMAPINFOHEADER format = header32(kWidth, kHeight);
    ASSERT_EQ(AVIStreamSetFormat(compressed.get(), 0, &format, sizeof(format)), 0) << aviErrorText(-110);
    std::vector<std::vector<uint8_t>> written;
    for (int32_t position : positions) {
        written.push_back(testFrame(kWidth, kHeight, position));
        ASSERT_EQ(AVIStreamWrite(compressed.get(), position, 1, written.back().data(),
                                 static_cast<int32_t>(format.biSizeImage), AVIIF_KEYFRAME, nullptr, nullptr),
                  0);
    }
    EXPECT_EQ(source.release(), 0);
    EXPECT_EQ(compressed.release(), 0);
    EXPECT_EQ(file.release(), 0);
    AVIFileExit();

    const StreamProbe p = probe(path);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.streams, 1);
    EXPECT_EQ(p.codec, expected.codec);
    if (compressor.fourcc != avifile::kFullFramesCode) {
        EXPECT_EQ(p.codecTag, code);
    }
    EXPECT_EQ(p.width, kWidth);
    EXPECT_EQ(p.height, kHeight);
    EXPECT_EQ(p.rate, "25/1");

    const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
    ASSERT_EQ(frames.size(), positions.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pts, positions[i]) << "frame " << i;
        const Difference d = compare(frames[i].pixels, topDown(written[i], kWidth, kHeight));
        EXPECT_LE(d.largest, expected.largestDifference) << "frame " << i;
        EXPECT_LE(d.mean, expected.meanDifference) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Available, CompressorRoundTrip, testing::ValuesIn(avifile::availableCompressors()),
                         [](const testing::TestParamInfo<avifile::CompressorInfo>& param) {
                             return std::string(param.param.encoder ? param.param.encoder : "full_frames");
                         });

}  // namespace
