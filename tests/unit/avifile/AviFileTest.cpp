// SPDX-License-Identifier: GPL-2.0-or-later
// The file itself: time positions, refused writes, empty files, segments beyond the first RIFF, bad
// paths, a full disk and a recording killed half-way, each read back by ffprobe/ffmpeg.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "avifile/AVIFile.h"
#include "avifile/AviHandles.h"
#include "avifile/Compressors.h"
#include "avifile/RiffAviWriter.h"
#include "tests/unit/avifile/AviReadBack.h"

namespace {

using namespace avitest;

constexpr int kWidth = 64, kHeight = 48;
constexpr int32_t kFrameBytes = kWidth * kHeight * 4;

// One file with its stream and compressing stream, released in the program's order.
struct Recording {
    uint32_t mode = OF_WRITE | OF_CREATE;
    avifile::AviFileHandle file;
    avifile::AviStreamHandle source;
    avifile::AviStreamHandle compressed;

    HRESULT open(const std::string& path, uint32_t code = avifile::kFullFramesCode, bool setFormat = true,
                 BITMAPINFOHEADER format = header32(kWidth, kHeight)) {
        HRESULT r = AVIFileOpen(file.put(), path.c_str(), mode, nullptr);
        if (r != 0) return r;
        AVISTREAMINFO info{};
        info.fccType = streamtypeVIDEO;
        info.dwScale = 1;
        info.dwRate = 30;
        info.dwSuggestedBufferSize = format.biSizeImage;
        info.rcFrame = {0, 0, format.biWidth, format.biHeight};
        if ((r = AVIFileCreateStream(file.get(), source.put(), &info)) != 0) return r;
        AVICOMPRESSOPTIONS options{};
        options.fccHandler = code;
        if ((r = AVIMakeCompressedStream(compressed.put(), source.get(), &options, nullptr)) != 0) return r;
        return setFormat ? AVIStreamSetFormat(compressed.get(), 0, &format, sizeof(format)) : 0;
    }
    HRESULT write(int32_t position) {
        const std::vector<uint8_t> frame = testFrame(kWidth, kHeight, position);
        return AVIStreamWrite(compressed.get(), position, 1, frame.data(), kFrameBytes, AVIIF_KEYFRAME,
                              nullptr, nullptr);
    }
    // The first failure of the releases.
    HRESULT release() {
        const HRESULT results[] = {source.release(), compressed.release(), file.release()};
        for (HRESULT r : results)
            if (r != AVIERR_OK) return r;
        return AVIERR_OK;
    }
};

off_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

AVISTREAMINFO streamInfo() {
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 30;
    info.rcFrame = {0, 0, kWidth, kHeight};
    return info;
}

// The names in a folder, hidden ones too, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Restores the writer's limits after a test that shrinks them.
struct LimitsGuard {
    avifile::WriterLimits saved = avifile::writerLimits();
    ~LimitsGuard() { avifile::writerLimits() = saved; }
};

struct TimeCase {
    const char* name;
    uint32_t code;
    std::vector<int32_t> positions;
};

TEST(AviFile, EveryFrameKeepsItsTimeThroughGapsAndALateStart) {
    const TimeCase cases[] = {
        {"from zero", avifile::kFullFramesCode, {0, 1, 2, 3}},
        {"late first frame", avifile::kFullFramesCode, {5, 6, 7}},
        {"gaps", avifile::kFullFramesCode, {0, 3, 4, 9, 30}},
        {"gaps through an inter-frame compressor", makeFourCC('Z', 'M', 'B', 'V'), {1, 2, 6, 7, 8, 20}},
        {"gaps through a delaying compressor", makeFourCC('H', '2', '6', '4'), {3, 4, 10, 11, 12, 40}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("times.avi");
        {
            Recording r;
            ASSERT_EQ(r.open(path, c.code), 0);
            for (int32_t p : c.positions) ASSERT_EQ(r.write(p), 0);
        }
        const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
        ASSERT_EQ(frames.size(), c.positions.size());
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].pts, c.positions[i]);
    }
}

TEST(AviFile, AWriteAtOrBeforeTheLastPositionIsRefusedAndChangesNothing) {
    for (uint32_t code : {avifile::kFullFramesCode, makeFourCC('H', '2', '6', '4')}) {
        SCOPED_TRACE(avifile::fourccText(code));
        TempDir dir;
        const std::string path = dir.file("refused.avi");
        {
            Recording r;
            ASSERT_EQ(r.open(path, code), 0);
            ASSERT_EQ(r.write(0), 0);
            ASSERT_EQ(r.write(4), 0);
            const off_t before = fileSize(path);
            const std::string bytes = fileBytes(path);
            EXPECT_EQ(r.write(4), AVIERR_BADPOSITION);
            EXPECT_EQ(r.write(2), AVIERR_BADPOSITION);
            EXPECT_EQ(fileSize(path), before);
            EXPECT_EQ(fileBytes(path), bytes);
            EXPECT_EQ(r.write(5), 0);
        }
        std::vector<int64_t> times;
        for (const DecodedFrame& f : decodeFrames(path, kWidth, kHeight)) times.push_back(f.pts);
        EXPECT_EQ(times, (std::vector<int64_t>{0, 4, 5}));
    }
}

// A file takes its name once its recording has begun. Released with no frame given (a start that failed,
// a stop before the first frame) it leaves nothing behind; begun but with no chunk out (every write
// failed, say) it is a finished file: one video stream with no frames.
TEST(AviFile, AFileWithoutFramesIsLeftOnlyOnceItsRecordingBegan) {
    struct Case {
        const char* name;
        uint32_t code;
        bool setFormat;
    };
    for (const Case& c : {Case{"format set", makeFourCC('Z', 'M', 'B', 'V'), true},
                          Case{"no format", makeFourCC('Z', 'M', 'B', 'V'), false},
                          Case{"uncompressed, no format", avifile::kFullFramesCode, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("empty.avi");
        {
            Recording r;
            ASSERT_EQ(r.open(path, c.code, c.setFormat), 0);
        }
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});

        std::unique_ptr<avifile::RiffAviWriter> writer;
        ASSERT_EQ(avifile::RiffAviWriter::create(path, writer), 0);
        ASSERT_EQ(writer->addVideoStream(streamInfo()), 0);
        if (c.setFormat) {
            const BITMAPINFOHEADER format = header32(kWidth, kHeight);
            ASSERT_EQ(writer->setFormat(&format, sizeof format, c.code), 0);
        }
        writer->markStarted();
        EXPECT_EQ(writer->finish(), 0);
        EXPECT_TRUE(writer->placed());
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"empty.avi"});
        const StreamProbe p = probe(path);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.streams, 1);
        EXPECT_EQ(p.width, kWidth);
        EXPECT_EQ(p.height, kHeight);
        EXPECT_TRUE(packetTimes(path).empty());
    }
}

TEST(AviFile, StreamsAndFileMayBeReleasedInAnyOrderAndTheFileCompletesWithTheLast) {
    enum Which { kSource, kCompressed, kFile };
    const std::vector<std::vector<Which>> orders = {
        {kSource, kCompressed, kFile}, {kFile, kSource, kCompressed}, {kCompressed, kFile, kSource}};
    for (const auto& order : orders) {
        TempDir dir;
        const std::string path = dir.file("order.avi");
        Recording r;
        ASSERT_EQ(r.open(path, makeFourCC('H', '2', '6', '4')), 0);
        for (int32_t p = 0; p < 10; ++p) ASSERT_EQ(r.write(p), 0);
        for (Which w : order) {
            HRESULT released = AVIERR_OK;
            if (w == kSource) released = r.source.release();
            if (w == kCompressed) released = r.compressed.release();
            if (w == kFile) released = r.file.release();
            EXPECT_EQ(released, AVIERR_OK);
        }
        EXPECT_EQ(packetTimes(path).size(), 10u);
    }
}

TEST(AviFile, SegmentsBeyondTheFirstRiffReadBackWhole) {
    struct Case {
        const char* name;
        uint64_t segmentBytes;
        uint32_t superIndexEntries;
        std::chrono::milliseconds refresh;
    };
    const Case cases[] = {
        {"segments by size", 200 * 1024, 4096, std::chrono::milliseconds(1000)},
        {"index refreshed at every frame", 300 * 1024, 4096, std::chrono::milliseconds(0)},
        {"super index filling up: segments closed early", 64ull << 20, 32, std::chrono::milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LimitsGuard guard;
        avifile::writerLimits().segmentBytes = c.segmentBytes;
        avifile::writerLimits().superIndexEntries = c.superIndexEntries;
        avifile::writerLimits().refreshInterval = c.refresh;
        TempDir dir;
        const std::string path = dir.file("segments.avi");
        std::vector<int32_t> positions;
        {
            Recording r;
            ASSERT_EQ(r.open(path), 0);
            for (int32_t p = 0; p < 120; p += (p % 7 == 3) ? 2 : 1) {
                ASSERT_EQ(r.write(p), 0) << p;
                positions.push_back(p);
            }
        }
        const std::string bytes = fileBytes(path);
        EXPECT_NE(bytes.find("AVIX"), std::string::npos);
        EXPECT_NE(bytes.find("idx1"), std::string::npos);
        const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
        ASSERT_EQ(frames.size(), positions.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].pts, positions[i]);
            EXPECT_EQ(
                compare(frames[i].pixels, topDown(testFrame(kWidth, kHeight, positions[i]), kWidth, kHeight))
                    .largest,
                0);
        }
    }
}

TEST(AviFile, FileNamesWithSpacesQuotesAndNonAsciiLettersWork) {
    for (const char* name :
         {"with space.avi", "with \"quotes\" and 'apostrophes'.avi", "Grüße – кадр.avi", "$(echo x);.avi"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.file(name);
        {
            Recording r;
            ASSERT_EQ(r.open(path), 0);
            ASSERT_EQ(r.write(0), 0);
        }
        EXPECT_EQ(packetTimes(path).size(), 1u);
    }
}

TEST(AviFile, BadPathsGiveTheirOwnCodesAndTexts) {
    TempDir dir;
    std::ofstream(dir.file("plain file")) << "x";
    struct Case {
        std::string path;
        HRESULT code;
    };
    const Case cases[] = {
        {dir.file("no such folder/out.avi"), AVIERR_PATHNOTFOUND},
        {dir.path(), AVIERR_ISDIRECTORY},
        {dir.file("plain file/out.avi"), AVIERR_PATHNOTFOUND},
        {"", AVIERR_BADPARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
        EXPECT_EQ(AVIFileOpen(&file, c.path.c_str(), OF_WRITE | OF_CREATE, nullptr), c.code);
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(aviErrorText(c.code).empty());
    }
}

// The last part of the name is never followed, and nothing is opened that could block: a link is refused,
// or with OF_REPLACE replaced itself; pipes and devices are refused; what has the name keeps its bytes
// until the first frame. Each refusal says why.
TEST(AviFile, TheNameItselfIsWrittenNeverWhereALinkLeads) {
    TempDir dir;
    const std::string decoy = dir.file("decoy"), victim = dir.file("victim-new");
    std::ofstream(decoy) << "decoy bytes";
    ASSERT_EQ(::symlink(decoy.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string existing = dir.file("existing.avi");
    std::ofstream(existing) << "old bytes";
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);

    struct Case {
        std::string path;
        bool replace;
        HRESULT code;
        std::string reason;
    };
    const Case cases[] = {
        {dir.file("link"), false, AVIERR_FILEEXISTS, "A file of that name exists; it is left as it is."},
        {dir.file("link"), true, AVIERR_OK, ""},
        {dir.file("dangling"), false, AVIERR_FILEEXISTS, ""},
        {dir.file("dangling"), true, AVIERR_OK, ""},
        {dir.file("fifo"), true, AVIERR_NOTAFILE,
         "The name is that of a pipe (FIFO), not of a regular file; it is left as it is."},
        {"/dev/full", true, AVIERR_NOTAFILE,
         "The name is that of a device, not of a regular file; it is left as it is."},
        {dir.file("loop/out.avi"), true, AVIERR_CANTCREATE,
         "The file could not be created: Too many levels of symbolic links."},
        {dir.file(std::string(256, 'n')), true, AVIERR_CANTCREATE,
         "The file could not be created: File name too long."},
        {dir.file(std::string(255, 'n')), false, AVIERR_OK, ""},
        {existing, false, AVIERR_FILEEXISTS, ""},
        {existing, true, AVIERR_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(c.path.rfind('/') + 1) + (c.replace ? ", replacing" : ""));
        const std::vector<std::string> names = namesIn(dir.path());
        Recording r;
        if (c.replace) r.mode |= OF_REPLACE;
        ASSERT_EQ(r.open(c.path), c.code);
        if (!c.reason.empty()) {
            EXPECT_EQ(aviErrorText(c.code), c.reason);
        }
        if (c.code == AVIERR_OK) {
            if (c.path == existing) {
                EXPECT_EQ(fileBytes(existing), "old bytes");  // until the recording begins
            }
            ASSERT_EQ(r.write(0), 0);
            ASSERT_EQ(r.release(), 0);
            struct stat after {};
            ASSERT_EQ(::lstat(c.path.c_str(), &after), 0);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(packetTimes(c.path).size(), 1u);
            if (c.path == existing) {
                EXPECT_EQ(after.st_mode & 0777, 0640u);
            }
        }
        r.release();
        EXPECT_EQ(fileBytes(decoy), "decoy bytes");
        EXPECT_FALSE(std::filesystem::exists(victim));
        // Nothing else made: no hidden file left beside the name.
        for (const std::string& name : namesIn(dir.path()))
            EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end() ||
                        dir.file(name) == c.path)
                << name;
    }
}

// A link that appears at the name after the open and before the first frame is not followed either:
// the write that would have given the file its name fails, and the link stays.
TEST(AviFile, ALinkPlantedBeforeTheFirstFrameIsNotFollowed) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replacing" : "new file");
        TempDir dir;
        const std::string decoy = dir.file("decoy"), path = dir.file("planted.avi");
        std::ofstream(decoy) << "decoy bytes";
        Recording r;
        if (replace) r.mode |= OF_REPLACE;
        ASSERT_EQ(r.open(path), 0);
        ASSERT_EQ(::symlink(decoy.c_str(), path.c_str()), 0);
        EXPECT_EQ(r.write(0), AVIERR_FILEEXISTS);
        EXPECT_NE(aviErrorText(AVIERR_FILEEXISTS).find("planted.avi"), std::string::npos);
        // Begun, the recording cannot be completed under its name, and says so.
        EXPECT_EQ(r.release(), AVIERR_FILEEXISTS);
        EXPECT_EQ(fileBytes(decoy), "decoy bytes");
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"decoy", "planted.avi"}));
    }
}

// A start that fails (the compressor refuses the frames) leaves what had the name byte for byte, and
// where nothing had it, nothing.
TEST(AviFile, AStartThatFailsLeavesWhatWasThere) {
    struct Case {
        uint32_t code;
        int width, height;
    };
    const Case cases[] = {{makeFourCC('H', '2', '6', '4'), 11, 13},
                          {makeFourCC('c', 'v', 'i', 'd'), 10, 10},
                          {makeFourCC('F', 'F', 'V', '1'), 2, 2}};
    for (const Case& c : cases) {
        if (!avifile::findCompressor(c.code)) continue;
        for (const bool old : {true, false}) {
            SCOPED_TRACE(avifile::fourccText(c.code) + (old ? " over an old file" : " on a new name"));
            TempDir dir;
            const std::string path = dir.file("keep.avi");
            if (old) std::ofstream(path) << "an earlier recording";
            {
                Recording r;
                r.mode |= OF_REPLACE;
                EXPECT_EQ(r.open(path, c.code, true, header32(c.width, c.height)), AVIERR_BADFORMAT);
            }
            if (old) {
                EXPECT_EQ(fileBytes(path), "an earlier recording");
                EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"keep.avi"});
            } else {
                EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

// A second writer, in this process or in another, must not empty or write a file that is being
// recorded: it is refused, and the first recording goes on to a whole file.
TEST(AviFile, AFileBeingWrittenIsRefusedToASecondWriterAndLeftAsItWas) {
    enum class Second { InThisProcess, InAnotherProcess };
    for (Second second : {Second::InThisProcess, Second::InAnotherProcess}) {
        SCOPED_TRACE(second == Second::InThisProcess ? "this process" : "another process");
        TempDir dir;
        const std::string path = dir.file("held.avi");
        {
            Recording first;
            ASSERT_EQ(first.open(path, makeFourCC('Z', 'M', 'B', 'V')), 0);
            for (int32_t p = 0; p < 3; ++p) ASSERT_EQ(first.write(p), 0);
            const std::string before = fileBytes(path);
            ASSERT_FALSE(before.empty());

            if (second == Second::InThisProcess) {
                PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
                EXPECT_EQ(AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE | OF_REPLACE, nullptr),
                          AVIERR_FILEINUSE);
                EXPECT_EQ(file, nullptr);
                EXPECT_EQ(aviErrorText(AVIERR_FILEINUSE), "The file is being recorded by another Vistrel.");
            } else {
                const pid_t child = fork();
                if (child == 0) {
                    PAVIFILE file = nullptr;
                    const HRESULT r =
                        AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE | OF_REPLACE, nullptr);
                    _exit(r == AVIERR_FILEINUSE ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }
            EXPECT_EQ(fileBytes(path), before);
            for (int32_t p = 3; p < 6; ++p) ASSERT_EQ(first.write(p), 0);
        }
        EXPECT_EQ(run({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}).err, "");
        EXPECT_EQ(decodeFrames(path, kWidth, kHeight).size(), 6u);

        // Finished, the file is free again: it can be made anew.
        Recording again;
        again.mode |= OF_REPLACE;
        EXPECT_EQ(again.open(path), 0);
    }
}

TEST(AviFile, AFolderThatMayNotBeWrittenIsRefused) {
    TempDir dir;
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    // Nor one that may not be searched, whose names cannot even be looked at.
    const std::string closed = dir.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0600), 0);
    // Root may write anywhere; the attempt is made as an ordinary user in a child.
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 &&
            (::chown(dir.path().c_str(), 65534, 65534) != 0 || ::chown(closed.c_str(), 65534, 65534) != 0 ||
             setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        int failures = 0;
        for (const std::string& folder : {locked, closed}) {
            PAVIFILE file = nullptr;
            const HRESULT r =
                AVIFileOpen(&file, (folder + "/out.avi").c_str(), OF_WRITE | OF_CREATE | OF_REPLACE, nullptr);
            failures += r != AVIERR_ACCESSDENIED;
        }
        _exit(failures);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The releases then say that the file could not be completed (for H.264, already its compressor's last
// chunks), rather than letting it pass as released well.
TEST(AviFile, ADiskThatFillsUpFailsTheWriteAndTheLastReleaseAndKeepsEarlierFramesPlayable) {
    for (uint32_t code :
         {avifile::kFullFramesCode, makeFourCC('Z', 'M', 'B', 'V'), makeFourCC('H', '2', '6', '4')}) {
        SCOPED_TRACE(avifile::fourccText(code));
        TempDir dir;
        const std::string path = dir.file("full.avi");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        // The file-size limit stands in for a full disk; it applies to the child only.
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{300 * 1024, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
            Recording r;
            if (r.open(path, code) != 0) _exit(2);
            int32_t written = 0;
            HRESULT failed = 0;
            for (int32_t p = 0; p < 10000 && failed == 0; ++p) {
                std::vector<uint8_t> noise(kFrameBytes);
                for (size_t i = 0; i < noise.size(); ++i)
                    noise[i] = static_cast<uint8_t>((i * 7919u + static_cast<size_t>(p) * 104729u) >> 3);
                failed = AVIStreamWrite(r.compressed.get(), p, 1, noise.data(), kFrameBytes, AVIIF_KEYFRAME,
                                        nullptr, nullptr);
                if (failed == 0) ++written;
            }
            const HRESULT again = r.write(20000);
            // No room left even for the final index, whatever the size of the chunk that failed.
            const rlimit full{static_cast<rlim_t>(fileSize(path)), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &full);
            const int32_t message[4] = {written, failed, again, r.release()};
            (void)!::write(report[1], message, sizeof(message));
            _exit(0);
        }
        close(report[1]);
        int32_t message[4] = {};
        const ssize_t got = ::read(report[0], message, sizeof(message));
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof(message)));
        EXPECT_GT(message[0], 0);
        EXPECT_EQ(message[1], AVIERR_DISKFULL);
        // H.264 starts afresh after the failure and still holds the frame given then.
        if (code != makeFourCC('H', '2', '6', '4')) {
            EXPECT_NE(message[2], 0);
        }
        EXPECT_EQ(message[3], AVIERR_DISKFULL);
        EXPECT_LE(fileSize(path), 300 * 1024);
        // What the compressor still held when the disk filled cannot be in the file.
        const std::vector<int64_t> times = packetTimes(path);
        if (code == makeFourCC('H', '2', '6', '4'))
            EXPECT_LE(times.size(), static_cast<size_t>(message[0]));
        else
            EXPECT_EQ(times.size(), static_cast<size_t>(message[0]));
    }
}

TEST(AviFile, AKilledRecordingPlaysUpToAboutASecondBeforeTheKill) {
    TempDir dir;
    const std::string path = dir.file("killed.avi");
    std::optional<Recording> r;  // the child's
    // Frames written more than a second and a bit before the kill must all play, in order.
    const int64_t mustPlay = avitest::lastPositionToPlayAfterKill(
        [&] {
            // Small segments, so the cut falls in a continuation RIFF.
            avifile::writerLimits().segmentBytes = 512 * 1024;
            return r.emplace().open(path, makeFourCC('Z', 'M', 'B', 'V')) == 0;
        },
        [&](int32_t p) { return r->write(p) == 0; });
    ASSERT_GT(mustPlay, 0);
    const std::vector<DecodedFrame> frames = decodeFrames(path, kWidth, kHeight);
    ASSERT_GT(static_cast<int64_t>(frames.size()), mustPlay);
    for (int64_t i = 0; i <= mustPlay; ++i) {
        ASSERT_EQ(frames[static_cast<size_t>(i)].pts, i);
        ASSERT_EQ(compare(frames[static_cast<size_t>(i)].pixels,
                          topDown(testFrame(kWidth, kHeight, static_cast<int>(i)), kWidth, kHeight))
                      .largest,
                  0);
    }
}

TEST(AviFile, FormatsACompressorCannotTakeAreRefusedWithTheReason) {
    struct Case {
        uint32_t code;
        BITMAPINFOHEADER format;
        const char* reason;
    };
    BITMAPINFOHEADER eightBit = header32(64, 48);
    eightBit.biBitCount = 8;
    const Case cases[] = {
        {makeFourCC('H', '2', '6', '4'), header32(321, 200),
         "H.264 (x264) needs a width and height divisible by 2; the frames are 321 x 200."},
        {makeFourCC('F', 'M', 'P', '4'), header32(320, 201),
         "MPEG-4 part 2 needs a width and height divisible by 2; the frames are 320 x 201."},
        {makeFourCC('M', 'S', 'V', 'C'), header32(322, 200),
         "Microsoft Video 1 needs a width and height divisible by 4; the frames are 322 x 200."},
        {makeFourCC('Z', 'M', 'B', 'V'), eightBit,
         "ZMBV (Zip Motion Blocks Video) takes frames of 16, 24 or 32 bits per pixel; these have 8."},
    };
    for (const Case& c : cases) {
        if (!avifile::findCompressor(c.code)) continue;
        SCOPED_TRACE(c.reason);
        TempDir dir;
        Recording r;
        EXPECT_EQ(r.open(dir.file("refused.avi"), c.code, true, c.format), AVIERR_BADFORMAT);
        EXPECT_EQ(aviErrorText(AVIERR_BADFORMAT), c.reason);
        EXPECT_EQ(r.write(0), AVIERR_NOFORMAT);
    }
}

TEST(AviFile, EveryResultCodeIsDistinctWithItsOwnText) {
    const HRESULT codes[] = {
        AVIERR_BADPARAM,     AVIERR_UNSUPPORTED, AVIERR_PATHNOTFOUND, AVIERR_ACCESSDENIED, AVIERR_ISDIRECTORY,
        AVIERR_CANTCREATE,   AVIERR_DISKFULL,    AVIERR_FILEWRITE,    AVIERR_NOCOMPRESSOR, AVIERR_BADFORMAT,
        AVIERR_NOFORMAT,     AVIERR_FORMATFIXED, AVIERR_BADPOSITION,  AVIERR_BADSIZE,      AVIERR_COMPRESSOR,
        AVIERR_FILETOOLARGE, AVIERR_MEMORY,      AVIERR_FILEINUSE,    AVIERR_FILEEXISTS,   AVIERR_NOTAFILE};
    std::set<HRESULT> seen;
    std::set<std::string> texts;
    for (HRESULT code : codes) {
        EXPECT_NE(code, 0);
        seen.insert(code);
        texts.insert(aviErrorText(code));
    }
    EXPECT_EQ(seen.size(), std::size(codes));
    EXPECT_EQ(texts.size(), std::size(codes));
}

TEST(AviFile, AnUnknownCompressorCodeCannotMakeACompressingStream) {
    TempDir dir;
    Recording r;
    EXPECT_EQ(r.open(dir.file("unknown.avi"), makeFourCC('A', 'B', 'C', 'D')), AVIERR_NOCOMPRESSOR);
    EXPECT_FALSE(r.compressed);
    EXPECT_EQ(aviErrorText(AVIERR_NOCOMPRESSOR), "No compressor for the code \"ABCD\" is available.");
}

// Frames written once are never read back: once on disk they leave the page cache at the next
// refreshes, while the header, patched at every refresh, stays. What was let go reads back whole.
TEST(AviFile, FramesOnDiskLeaveThePageCacheAndStillReadBack) {
    TempDir dir;
    // A memory file system keeps its pages whatever the writer asks: nothing there is ever on disk.
    struct statfs where {};
    if (::statfs(dir.path().c_str(), &where) == 0 && where.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the temporary folder is in memory";
    const std::string path = dir.file("released.avi");
    std::unique_ptr<avifile::RiffAviWriter> writer;
    ASSERT_EQ(avifile::RiffAviWriter::create(path, writer), 0);
    AVISTREAMINFO info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 30;
    info.rcFrame = {0, 0, kWidth, kHeight};
    ASSERT_EQ(writer->addVideoStream(info), 0);
    constexpr int32_t frames = 200;
    for (int32_t p = 0; p < frames; ++p)
        ASSERT_EQ(writer->writeFrame(p, testFrame(kWidth, kHeight, p).data(), kFrameBytes, true), 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Everything on disk before each refresh; the second lets go of what the first found written.
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(writer->refresh(), 0);
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(writer->refresh(), 0);

    const auto length = static_cast<size_t>(fileSize(path));
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::vector<unsigned char> resident((length + page - 1) / page);
    ASSERT_EQ(::mincore(mapped, length, resident.data()), 0);
    ::munmap(mapped, length);
    ::close(fd);
    EXPECT_TRUE(resident.front() & 1) << "the header page";
    // The pages that hold frames only: from the one after the header's to a whole frame before the end.
    const size_t framesFrom = fileBytes(path).find("movi") + 4;
    size_t cached = 0, frameOnlyPages = 0;
    for (size_t i = framesFrom / page + 1; (i + 1) * page + kFrameBytes < length; ++i, ++frameOnlyPages)
        cached += resident[i] & 1;
    ASSERT_GT(frameOnlyPages, resident.size() / 2);
    EXPECT_EQ(cached, 0u) << "of " << frameOnlyPages << " pages";

    ASSERT_EQ(writer->finish(), 0);
    const std::vector<DecodedFrame> decoded = decodeFrames(path, kWidth, kHeight);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(frames));
    for (int32_t p = 0; p < frames; ++p)
        EXPECT_EQ(compare(decoded[static_cast<size_t>(p)].pixels,
                          topDown(testFrame(kWidth, kHeight, p), kWidth, kHeight))
                      .largest,
                  0)
            << p;
}

}  // namespace
