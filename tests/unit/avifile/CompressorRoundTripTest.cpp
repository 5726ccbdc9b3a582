// SPDX-License-Identifier: GPL-2.0-or-later
// Every available compressor: frames written through the video-file calls and read back by ffmpeg.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "avifile/AVIFile.h"
#include "avifile/AviHandles.h"
#include "avifile/Compressors.h"
#include "tests/unit/avifile/AviReadBack.h"

namespace {

using namespace avitest;

// Two bounds on how far decoded bytes may differ from those given. A largestDifference of 0 marks
// a lossless compressor, and the tiny-frame test relies on that. 255 is the widest gap between two
// bytes and so no bound at all, which leaves the mean to judge the lossy ones.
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

// The handler code stays 0 here, since the compressor is named in the options given to
// AVIMakeCompressedStream. With a scale of 1, a position in the stream is a count of frames at the
// given rate.
AVISTREAMINFO videoInfo(int width, int height, uint32_t rate) {
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = rate;
    info.dwSuggestedBufferSize = static_cast<uint32_t>(width * height * 4);
    info.rcFrame = {0, 0, width, height};
    return info;
}

// Each test runs once for every compressor that availableCompressors() reports, so those missing
// on the machine are not covered by that run. A new compressor also needs its entry in kExpected.
class CompressorRoundTrip : public testing::TestWithParam<avifile::CompressorInfo> {};

TEST_P(CompressorRoundTrip, ReadsBackWithCodeSizeRateTimesAndPixels) {
    const avifile::CompressorInfo& compressor = GetParam();
    const std::string code = avifile::fourccText(compressor.fourcc);
    // Fails with the code's name when a compressor has no entry; at() below would throw instead.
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
    // The pictures are kept so that each decoded frame can be compared with the very bytes that
    // were written.
    std::vector<std::vector<uint8_t>> written;
    for (int32_t position : positions) {
        written.push_back(testFrame(kWidth, kHeight, position));
        ASSERT_EQ(AVIStreamWrite(compressed.get(), position, 1, written.back().data(),
                                 static_cast<int32_t>(format.biSizeImage), AVIIF_KEYFRAME, nullptr, nullptr),
                  0);
    }
    // Released by hand and not left to the handles, so that each result can be checked and the
    // file is complete before it is read. A compressor may still hold frames back until then.
    EXPECT_EQ(source.release(), 0);
    EXPECT_EQ(compressed.release(), 0);
    EXPECT_EQ(file.release(), 0);
    AVIFileExit();

    const StreamProbe p = probe(path);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.streams, 1);
    EXPECT_EQ(p.codec, expected.codec);
    // Full Frames are known by their codec name alone; for the others the code stored in the file
    // must match too.
    if (compressor.fourcc != avifile::kFullFramesCode) {
        EXPECT_EQ(p.codecTag, code);
    }
    EXPECT_EQ(p.width, kWidth);
    EXPECT_EQ(p.height, kHeight);
    EXPECT_EQ(p.rate, "25/1");

    const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
    ASSERT_EQ(frames.size(), positions.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // One position is one frame time, so the times read back must be the positions themselves:
        // the first at 2, and nothing at 5 or 6.
        EXPECT_EQ(frames[i].pts, positions[i]) << "frame " << i;
        const Difference d = compare(frames[i].pixels, topDown(written[i], kWidth, kHeight));
        EXPECT_LE(d.largest, expected.largestDifference) << "frame " << i;
        EXPECT_LE(d.mean, expected.meanDifference) << "frame " << i;
    }
}

// The smallest frames a region can give: each compressor refuses them with its reason, or every frame
// decodes to what was given (FFV1's sixteen slices did not read back at four pixels a side).
TEST_P(CompressorRoundTrip, TinyFramesAreRefusedOrReadBackWhole) {
    const avifile::CompressorInfo& compressor = GetParam();
    const Expected& expected = kExpected.at(avifile::fourccText(compressor.fourcc));
    // The sizes include a single row, a single column, and an odd size that compressors with
    // halved colour planes may refuse.
    for (const auto& [width, height] : {std::pair{64, 1}, std::pair{1, 48}, std::pair{2, 2}, std::pair{4, 4},
                                        std::pair{16, 4}, std::pair{5, 5}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TempDir dir;
        const std::string path = dir.file("tiny.avi");
        avifile::AviFileHandle file;
        avifile::AviStreamHandle source, compressed;
        ASSERT_EQ(AVIFileOpen(file.put(), path.c_str(), OF_WRITE | OF_CREATE, nullptr), 0);
        const AVISTREAMINFO info = videoInfo(width, height, 25);
        ASSERT_EQ(AVIFileCreateStream(file.get(), source.put(), &info), 0);
        AVICOMPRESSOPTIONS options{};
        options.fccHandler = compressor.fourcc;
        ASSERT_EQ(AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr), 0);
        const BITMAPINFOHEADER format = header32(width, height);
        const HRESULT set = AVIStreamSetFormat(compressed.get(), 0, &format, sizeof(format));
        // A refusal is an accepted outcome, provided that it is the bad-format error and its
        // reason starts with the compressor's name.
        if (set != AVIERR_OK) {
            EXPECT_EQ(set, AVIERR_BADFORMAT);
            const std::string reason = aviErrorText(set);
            EXPECT_EQ(reason.rfind(compressor.name, 0), 0u) << reason;
            // FFmpeg's log lines carry the address of the object that wrote them, in this form. It
            // must not reach a text shown to the user.
            EXPECT_EQ(reason.find("@ 0x"), std::string::npos) << reason;
            continue;
        }
        constexpr int kFrames = 30;
        for (int32_t position = 0; position < kFrames; ++position) {
            const std::vector<uint8_t> frame = testFrame(width, height, position);
            ASSERT_EQ(
                AVIStreamWrite(compressed.get(), position, 1, frame.data(),
                               static_cast<int32_t>(format.biSizeImage), AVIIF_KEYFRAME, nullptr, nullptr),
                0);
        }
        ASSERT_EQ(source.release(), 0);
        ASSERT_EQ(compressed.release(), 0);
        ASSERT_EQ(file.release(), 0);
        const std::vector<DecodedFrame> frames = decodeFrames(path, width, height);
        // With the count settled here, the loop below can look up each picture by the time its
        // frame carries and not by its index.
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        for (const DecodedFrame& frame : frames) {
            const Difference d = compare(
                frame.pixels, topDown(testFrame(width, height, static_cast<int>(frame.pts)), width, height));
            // Lossy compressors are let off on pictures this small, whose few blocks are mostly edge; the
            // lossless ones must be exact.
            if (expected.largestDifference == 0) {
                EXPECT_EQ(d.largest, 0) << "position " << frame.pts;
            }
        }
    }
}

// A write that fails once (the file-size limit reached, then lifted) loses that picture and no more:
// every picture in the file decodes to the frame given at its position. An inter-frame compressor starts
// afresh with a key frame and drops what it still held, made against the picture the file lacks.
TEST_P(CompressorRoundTrip, AWriteThatFailsOnceLeavesEveryPictureInTheFileWhole) {
    const avifile::CompressorInfo& compressor = GetParam();
    const Expected& expected = kExpected.at(avifile::fourccText(compressor.fourcc));
    constexpr int kWidth = 160, kHeight = 120, kFrames = 60;
    TempDir dir;
    const std::string path = dir.file("failed once.avi");
    // The limit applies to the child only.
    const pid_t child = fork();
    // The child does the writing under the limit and reports through its exit code: 10 when the
    // set-up failed, 11 for an error other than a full disk, 12 when there was not exactly one
    // failed write or a release failed, and 0 for success. The parent then reads the file.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends a process that writes past its file-size limit. Ignored, the
        // write itself fails and the error can reach the caller.
        signal(SIGXFSZ, SIG_IGN);
        AVIFileInit();
        avifile::AviFileHandle file;
        avifile::AviStreamHandle source, compressed;
        AVICOMPRESSOPTIONS options{};
        options.fccHandler = compressor.fourcc;
        const AVISTREAMINFO info = videoInfo(kWidth, kHeight, 25);
        const BITMAPINFOHEADER format = header32(kWidth, kHeight);
        if (AVIFileOpen(file.put(), path.c_str(), OF_WRITE | OF_CREATE, nullptr) != 0 ||
            AVIFileCreateStream(file.get(), source.put(), &info) != 0 ||
            AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr) != 0 ||
            AVIStreamSetFormat(compressed.get(), 0, &format, sizeof(format)) != 0)
            _exit(10);
        int failures = 0;
        bool limited = false;
        for (int32_t position = 0; position < kFrames; ++position) {
            struct stat st {};
            // From position 20 on, the limit is set once to the size that the file has now, so the
            // next write that makes it grow fails. With a compressor that holds frames back this
            // may come some positions later, and the limit stays in force until then.
            if (position >= kFrames / 3 && failures == 0 && !limited && ::stat(path.c_str(), &st) == 0) {
                // Only the soft limit is lowered. The hard one stays unlimited, because the soft
                // limit could not be raised above it afterwards.
                const rlimit full{static_cast<rlim_t>(st.st_size), RLIM_INFINITY};
                limited = setrlimit(RLIMIT_FSIZE, &full) == 0;
            }
            const std::vector<uint8_t> frame = testFrame(kWidth, kHeight, position);
            const HRESULT r =
                AVIStreamWrite(compressed.get(), position, 1, frame.data(),
                               static_cast<int32_t>(format.biSizeImage), AVIIF_KEYFRAME, nullptr, nullptr);
            if (r != 0) {
                if (r != AVIERR_DISKFULL) _exit(11);
                // The count also keeps the condition above from setting the limit a second time.
                ++failures;
                const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
                setrlimit(RLIMIT_FSIZE, &lifted);
                limited = false;
            }
        }
        const bool released = source.release() == 0 && compressed.release() == 0 && file.release() == 0;
        // _exit leaves at once, without running the exit handlers and buffered output that the
        // child copied from the test program.
        _exit(failures == 1 && released ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
    // At least half of the 60 pictures must survive, yet fewer than all, since one write is known
    // to have failed. How many are lost depends on what the compressor still held.
    ASSERT_GE(frames.size(), static_cast<size_t>(kFrames / 2));
    EXPECT_LT(frames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(frames.back().pts, kFrames - 1);  // the compressor went on after the failure
    // Each frame is matched by its own time, as the lost positions shift the indexes.
    for (const DecodedFrame& frame : frames) {
        const Difference d = compare(
            frame.pixels, topDown(testFrame(kWidth, kHeight, static_cast<int>(frame.pts)), kWidth, kHeight));
        EXPECT_LE(d.largest, expected.largestDifference) << "position " << frame.pts;
        EXPECT_LE(d.mean, expected.meanDifference) << "position " << frame.pts;
    }
}

// A picture equal to the one before: key-frame-only compressors store the earlier chunk again (also
// while that chunk is still inside a compressor that holds frames back), inter-frame ones compress the
// picture they kept (ZMBV into unchanged blocks without comparing them); Full Frames take the picture as
// any other. Every position then reads back with its picture.
TEST_P(CompressorRoundTrip, APictureEqualToTheOneBeforeReadsBackAtItsPosition) {
    const avifile::CompressorInfo& compressor = GetParam();
    const std::string code = avifile::fourccText(compressor.fourcc);
    const Expected& expected = kExpected.at(code);
    // Full Frames have no encoder and so nothing that could repeat a picture.
    const bool repeats = compressor.encoder != nullptr;
    constexpr int kWidth = 160, kHeight = 120;
    // position -> picture; a repeat is a position whose picture is the one before it.
    const std::vector<std::pair<int32_t, int>> shown = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1},
                                                        {6, 1}, {7, 2}, {8, 3}, {9, 3}};
    TempDir dir;
    const std::string path = dir.file("same.avi");
    AVIFileInit();
    avifile::AviFileHandle file;
    avifile::AviStreamHandle source, compressed;
    ASSERT_EQ(AVIFileOpen(file.put(), path.c_str(), OF_WRITE | OF_CREATE, nullptr), 0);
    const AVISTREAMINFO info = videoInfo(kWidth, kHeight, 25);
    ASSERT_EQ(AVIFileCreateStream(file.get(), source.put(), &info), 0);
    AVICOMPRESSOPTIONS options{};
    options.fccHandler = compressor.fourcc;
    ASSERT_EQ(AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr), 0);
    const BITMAPINFOHEADER format = header32(kWidth, kHeight);
    ASSERT_EQ(AVIStreamSetFormat(compressed.get(), 0, &format, sizeof(format)), 0);
    // The stream has its format but no picture yet, so even a compressor that can repeat must say
    // no.
    EXPECT_FALSE(AVIStreamCanWriteSame(compressed.get())) << "nothing to repeat yet";
    // No picture has this number, so the first one is always written in full.
    int previous = -1;
    for (const auto& [position, picture] : shown) {
        // Picture 1 is written at position 2 and repeated at 3, 4 and 6, so a repeat after the gap
        // at 5 is covered as well.
        if (picture == previous) {
            EXPECT_EQ(AVIStreamCanWriteSame(compressed.get()), repeats) << position;
            if (repeats) {
                ASSERT_EQ(AVIStreamWriteSame(compressed.get(), position), 0) << position;
                continue;
            }
            // The refusal must leave the stream usable: control goes on to write the same picture
            // in the ordinary way.
            EXPECT_EQ(AVIStreamWriteSame(compressed.get(), position), AVIERR_UNSUPPORTED);
        }
        previous = picture;
        const std::vector<uint8_t> frame = testFrame(kWidth, kHeight, picture);
        ASSERT_EQ(AVIStreamWrite(compressed.get(), position, 1, frame.data(),
                                 static_cast<int32_t>(format.biSizeImage), AVIIF_KEYFRAME, nullptr, nullptr),
                  0);
    }
    // Position 9 has just been filled, and a repeat must move forward like any other write.
    if (repeats) {
        EXPECT_EQ(AVIStreamWriteSame(compressed.get(), 9), AVIERR_BADPOSITION) << "a position given";
    }
    EXPECT_EQ(source.release(), 0);
    EXPECT_EQ(compressed.release(), 0);
    EXPECT_EQ(file.release(), 0);
    AVIFileExit();

    const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
    // Nine positions must give nine frames: a repeat counts as a frame of its own, and the gap at
    // 5 adds none.
    ASSERT_EQ(frames.size(), shown.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].pts, shown[i].first) << "frame " << i;
        const Difference d =
            compare(frames[i].pixels, topDown(testFrame(kWidth, kHeight, shown[i].second), kWidth, kHeight));
        EXPECT_LE(d.largest, expected.largestDifference) << "position " << shown[i].first;
        EXPECT_LE(d.mean, expected.meanDifference) << "position " << shown[i].first;
    }
}

INSTANTIATE_TEST_SUITE_P(Available, CompressorRoundTrip, testing::ValuesIn(avifile::availableCompressors()),
                         [](const testing::TestParamInfo<avifile::CompressorInfo>& param) {
                             // Names the test after the encoder, with a fixed name for Full
                             // Frames, whose encoder is null and could not be made into a string.
                             return std::string(param.param.encoder ? param.param.encoder : "full_frames");
                         });

}  // namespace
