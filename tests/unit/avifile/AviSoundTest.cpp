// SPDX-License-Identifier: GPL-2.0-or-later
// Files with a sound stream beside the pictures, read back by ffprobe/ffmpeg; and a file without sound,
// which must stay byte for byte what it was before the writer took several streams.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "avifile/AVIFile.h"
#include "avifile/AviHandles.h"
#include "avifile/Compressors.h"
#include "avifile/RiffAviWriter.h"
#include "tests/unit/avifile/AviReadBack.h"

namespace {

using namespace avitest;

// An uncompressed picture is 32 * 24 * 4 = 3072 bytes, so fewer than 67 of them fit in the 200 KiB
// segments used below, and the runs here are long enough to need several segments.
constexpr int kWidth = 32, kHeight = 24;

// The limits are shared by the whole process. The guard copies them when it is made and puts them
// back at the end of its scope, so it must be made before a test changes them.
struct LimitsGuard {
    avifile::WriterLimits saved = avifile::writerLimits();
    ~LimitsGuard() { avifile::writerLimits() = saved; }
};

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// 64-bit FNV-1a: xor first, then multiply, wrapping at 64 bits. The bytes are taken as unsigned,
// since a negative char would be sign-extended and change the upper bits.
uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// Rate over scale is 30 pictures a second, so position p stands for p / 30 s, and one picture
// lasts as long as 1600 sound samples at 48000 Hz.
AVISTREAMINFO videoInfo() {
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 30;
    info.rcFrame = {0, 0, kWidth, kHeight};
    return info;
}

// The writer's own refreshes are made to depend on what is written only, never on the clock.
struct Layout {
    const char* name;
    uint64_t segmentBytes;
    uint32_t superIndexEntries;
    std::chrono::milliseconds headerLag;
};

// Returns nothing because the ASSERT macros need a void function. A failed one leaves only this
// function, and the caller still goes on to hash whatever file there is.
void writeVideoOnly(const std::string& path, const Layout& layout) {
    avifile::writerLimits().segmentBytes = layout.segmentBytes;
    avifile::writerLimits().superIndexEntries = layout.superIndexEntries;
    avifile::writerLimits().headerLag = layout.headerLag;
    avifile::writerLimits().refreshInterval = std::chrono::hours(1);
    std::unique_ptr<avifile::RiffAviWriter> writer;
    ASSERT_EQ(avifile::RiffAviWriter::create(path, writer), 0);
    ASSERT_EQ(writer->addVideoStream(videoInfo()), 0);
    const BITMAPINFOHEADER format = header32(kWidth, kHeight);
    ASSERT_EQ(writer->setFormat(&format, sizeof format, 0), 0);
    // Leaves gaps: 0, 1, 2, 3, 6, 7, 8, 9, 10, 13 and so on. The expected hashes depend on these
    // positions, on the pictures and on the limits alike.
    for (int32_t p = 0; p < 200; p += (p % 7 == 3) ? 3 : 1) {
        const std::vector<uint8_t> frame = testFrame(kWidth, kHeight, p);
        ASSERT_EQ(writer->writeFrame(p, frame.data(), static_cast<uint32_t>(frame.size()), p % 5 == 0), 0);
    }
    ASSERT_EQ(writer->finish(), 0);
}

TEST(AviSound, AFileWithoutSoundIsWhatItWasBeforeSoundCame) {
    struct Case {
        Layout layout;
        uint64_t hash;  // of the file as the one-stream writer made it
    };
    const Case cases[] = {
        {{"one RIFF", 1ull << 30, 4096, std::chrono::milliseconds(500)}, 0xda3b17a7d1646500},
        {{"segments by size", 200 * 1024, 4096, std::chrono::milliseconds(500)}, 0xbc9be745d345fdba},
        {{"small super index, header at every frame", 64ull << 20, 32, std::chrono::milliseconds(0)},
         0x50f5ffd4dc22a960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        LimitsGuard guard;
        TempDir dir;
        const std::string path = dir.file("pictures.avi");
        writeVideoOnly(path, c.layout);
        // The whole file counts, headers and indexes included, so a single changed byte fails the
        // case. The message gives the hash found, in hex.
        EXPECT_EQ(fnv1a(fileBytes(path)), c.hash) << std::hex << fnv1a(fileBytes(path));
    }
}

// Sound whose every sample is known from its index: a ramp on the left, its mirror on the right.
std::vector<int16_t> soundSamples(int64_t first, int64_t count) {
    std::vector<int16_t> samples(static_cast<size_t>(count) * 2);
    for (int64_t i = 0; i < count; ++i) {
        // Starts at -32768 and rises by 37 a sample. It takes 65536 samples for a value to return,
        // so a lost, repeated or shifted block shows in the comparison.
        const auto v = static_cast<int16_t>(((first + i) * 37) % 65536 - 32768);
        samples[static_cast<size_t>(2 * i)] = v;
        // -1 - v fits 16 bits for every v: -32768 gives 32767, where plain negation would not fit.
        samples[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(-1 - v);
    }
    return samples;
}

// A file's first sound stream as ffmpeg decodes it: 16-bit stereo samples, interleaved.
std::vector<int16_t> decodedSound(const std::string& path) {
    const CommandResult r = run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"});
    std::vector<int16_t> samples(r.out.size() / 2);
    // The decoder's little-endian bytes are copied as they are, which relies on a little-endian
    // host. A failed run that printed nothing gives an empty vector.
    std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
    return samples;
}

// The pictures through a compressing stream as the recorder makes them, and a sound stream beside them.
struct SoundRecording {
    // Members are destroyed in reverse order, so the streams' handles go before the file's.
    avifile::AviFileHandle file;
    avifile::AviStreamHandle source;
    avifile::AviStreamHandle compressed;
    avifile::AviStreamHandle sound;
    // Counted in samples per channel: one is 4 bytes, or two entries of a soundSamples() vector.
    int64_t soundWritten = 0;

    // Stops at the first error and returns it. The video stream is created before the sound
    // stream, which gives them the indexes 0 and 1 that the tests look for.
    HRESULT open(const std::string& path, uint32_t code = avifile::kFullFramesCode) {
        HRESULT r = AVIFileOpen(file.put(), path.c_str(), OF_WRITE | OF_CREATE, nullptr);
        if (r != 0) return r;
        const AVISTREAMINFO video = videoInfo();
        if ((r = AVIFileCreateStream(file.get(), source.put(), &video)) != 0) return r;
        AVICOMPRESSOPTIONS options{};
        options.fccHandler = code;
        if ((r = AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr)) != 0) return r;
        const BITMAPINFOHEADER format = header32(kWidth, kHeight);
        if ((r = AVIStreamSetFormat(compressed.get(), 0, &format, sizeof format)) != 0) return r;
        AVISTREAMINFO audio{};
        audio.fccType = streamtypeAUDIO;
        audio.dwScale = 1;
        audio.dwRate = 48000;
        if ((r = AVIFileCreateStream(file.get(), sound.put(), &audio)) != 0) return r;
        // 16-bit stereo: 2 channels of 2 bytes make blocks of 4 bytes, and 48000 of those a second
        // make 192000.
        const WAVEFORMATEX wave{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        return AVIStreamSetFormat(sound.get(), 0, &wave, sizeof wave);
    }
    HRESULT picture(int32_t position) {
        const std::vector<uint8_t> frame = testFrame(kWidth, kHeight, position);
        return AVIStreamWrite(compressed.get(), position, 1, frame.data(), static_cast<int32_t>(frame.size()),
                              AVIIF_KEYFRAME, nullptr, nullptr);
    }
    // Takes the total to reach, not a number to add, and writes only what is still to come. After
    // 9600 samples, a call with 16000 writes 6400. The count moves on only when the write
    // succeeds, so it stays equal to what the stream accepted.
    HRESULT soundUpTo(int64_t samples) {
        if (samples <= soundWritten) return 0;
        const std::vector<int16_t> block = soundSamples(soundWritten, samples - soundWritten);
        const HRESULT r =
            AVIStreamWrite(sound.get(), -1, static_cast<int32_t>(samples - soundWritten), block.data(),
                           static_cast<int32_t>(block.size() * 2), 0, nullptr, nullptr);
        if (r == 0) soundWritten = samples;
        return r;
    }
};

// 30 pictures a second with gaps, each followed by the sound up to the next picture's time, as the
// recorder interleaves them.
TEST(AviSound, SoundBesideThePicturesReadsBackWholeInEveryLayout) {
    const Layout layouts[] = {
        {"one RIFF", 1ull << 30, 4096, std::chrono::milliseconds(500)},
        {"segments by size", 200 * 1024, 4096, std::chrono::milliseconds(500)},
        {"small super index, header at every chunk", 64ull << 20, 32, std::chrono::milliseconds(0)},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        LimitsGuard guard;
        // The refresh interval is left alone here: the test compares what is read back, not the
        // file's bytes, so refreshes by the clock do no harm.
        avifile::writerLimits().segmentBytes = layout.segmentBytes;
        avifile::writerLimits().superIndexEntries = layout.superIndexEntries;
        avifile::writerLimits().headerLag = layout.headerLag;
        TempDir dir;
        const std::string path = dir.file("sound.avi");
        std::vector<int32_t> positions;
        int64_t samples = 0;
        {
            SoundRecording r;
            ASSERT_EQ(r.open(path), 0);
            for (int32_t p = 0; p < 150; p += (p % 11 == 5) ? 4 : 1) {
                ASSERT_EQ(r.picture(p), 0) << p;
                positions.push_back(p);
                // 48000 / 30 = 1600 samples a picture. Positions jump from 5 to 9, so the sound
                // after picture 9 goes from 9600 to 16000 and fills the gap too.
                ASSERT_EQ(r.soundUpTo(int64_t{p + 1} * 1600), 0) << p;
            }
            samples = r.soundWritten;
            // Released by hand rather than by the destructors, so that each result can be checked,
            // the file last. The file must be closed before the readers below open it.
            EXPECT_EQ(r.sound.release(), 0);
            EXPECT_EQ(r.compressed.release(), 0);
            EXPECT_EQ(r.source.release(), 0);
            EXPECT_EQ(r.file.release(), 0);
        }
        // Holds for the 200 KiB layout alone. AVIX is the form type of the RIFF chunks that
        // continue an AVI file.
        if (layout.segmentBytes < (1u << 20)) {
            EXPECT_NE(fileBytes(path).find("AVIX"), std::string::npos);
        }

        const CommandResult streams =
            run({"ffprobe", "-v", "error", "-show_entries",
                 "stream=index,codec_type,codec_name,sample_rate,channels", "-of", "csv=p=0", path});
        // ffprobe prints the fields in its own order, with codec_name ahead of codec_type,
        // whatever order was asked for.
        EXPECT_EQ(streams.out, "0,rawvideo,video\n1,pcm_s16le,audio,48000,2\n") << streams.err;
        EXPECT_EQ(decodedSound(path), soundSamples(0, samples));
        const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
        ASSERT_EQ(frames.size(), positions.size());
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].pts, positions[i]);
    }
}

TEST(AviSound, SoundWritesOutOfTurnOrOfPartSamplesAreRefused) {
    TempDir dir;
    SoundRecording r;
    ASSERT_EQ(r.open(dir.file("refused.avi")), 0);
    ASSERT_EQ(r.picture(0), 0);
    const std::vector<int16_t> block = soundSamples(0, 10);
    // Nothing has been written yet, so sound has to begin at 0 and position 5 is out of turn.
    EXPECT_EQ(AVIStreamWrite(r.sound.get(), 5, 10, block.data(), 40, 0, nullptr, nullptr),
              AVIERR_BADPOSITION);
    // Ten samples of 4 bytes need 40 bytes, so 38 would cut the last one short.
    EXPECT_EQ(AVIStreamWrite(r.sound.get(), 0, 10, block.data(), 38, 0, nullptr, nullptr), AVIERR_BADSIZE);
    // Accepted at 0, which shows that the two refused writes did not move the stream on. The next
    // block then has to start at 10.
    EXPECT_EQ(AVIStreamWrite(r.sound.get(), 0, 10, block.data(), 40, 0, nullptr, nullptr), 0);
    EXPECT_EQ(AVIStreamWrite(r.sound.get(), 10, 10, block.data(), 40, 0, nullptr, nullptr), 0);
    const WAVEFORMATEX late{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    EXPECT_EQ(AVIStreamSetFormat(r.sound.get(), 0, &late, sizeof late), AVIERR_FORMATFIXED);
}

// Killed at any moment, a recording keeps its sound and pictures up to the last refresh of its header.
TEST(AviSound, AKilledRecordingKeepsItsSoundAndPicturesUpToTheLastRefresh) {
    TempDir dir;
    const std::string path = dir.file("killed.avi");
    // Filled in only after the fork, so the parent never holds handles on this file. The limits
    // set below change in the child's memory alone, which is why no LimitsGuard is needed.
    std::optional<SoundRecording> r;  // the child's
    // What was written more than a second and a bit before the kill must play, both streams.
    const int64_t mustPlay = avitest::lastPositionToPlayAfterKill(
        [&] {
            avifile::writerLimits().segmentBytes = 512 * 1024;  // the cut falls in a continuation RIFF
            return r.emplace().open(path, makeFourCC('Z', 'M', 'B', 'V')) == 0;
        },
        [&](int32_t p) { return r->picture(p) == 0 && r->soundUpTo(int64_t{p + 1} * 1600) == 0; });
    ASSERT_GT(mustPlay, 0);
    const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
    // Positions start at 0 and have no gaps here, so playing position mustPlay takes at least
    // mustPlay + 1 frames, and a frame's index is its position.
    ASSERT_GT(static_cast<int64_t>(frames.size()), mustPlay);
    for (int64_t i = 0; i <= mustPlay; ++i) ASSERT_EQ(frames[static_cast<size_t>(i)].pts, i);
    const std::vector<int16_t> sound = decodedSound(path);
    // Each picture was followed by sound up to its end, so mustPlay = 99 promises 100 * 1600 =
    // 160000 samples per channel, or 320000 entries in the decoded vector.
    const int64_t mustHear = (mustPlay + 1) * 1600;
    ASSERT_GE(static_cast<int64_t>(sound.size()) / 2, mustHear);
    // More sound than promised may have survived the kill, so only the promised part is compared.
    const std::vector<int16_t> heard(sound.begin(), sound.begin() + mustHear * 2);
    EXPECT_EQ(heard, soundSamples(0, mustHear));
}

}  // namespace
