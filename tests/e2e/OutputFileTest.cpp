// SPDX-License-Identifier: GPL-2.0-or-later
// The output file's life through the real grabreel --record on a display of its own: names that are
// links, pipes or devices, or that cannot be looked at, are refused with one line and everything is left
// as it was; a start that fails leaves the old file (or nothing); SIGHUP and closed standard descriptors
// still give a finished file, and so does a file-size limit; a killed recording's header is never more than
// half a second behind the chunks in the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::waitUntil;

std::optional<std::string> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class OutputFile : public testing::Test {
  protected:
    void SetUp() override {
        e2e::useSmallDisplay();
        temporary = std::make_unique<testsupport::TemporaryFolder>("output-file-");
        ASSERT_FALSE(temporary->path().empty());
        // The program's output beside the folder the cases look at, which holds only what they made.
        logs = fs::path(temporary->path()) / "logs";
        folder = fs::path(temporary->path()) / "files";
        fs::create_directory(logs);
        fs::create_directory(folder);
    }
    void TearDown() override {
        program.reset();
        temporary.reset();
    }

    // grabreel with arguments, or runner with runnerArguments before grabreel's path and arguments.
    void start(const std::vector<std::string>& arguments, const std::string& runner = "",
               const std::vector<std::string>& runnerArguments = {},
               std::vector<std::string> environment = {}) {
        std::vector<std::string> all = arguments;
        std::string path = VISTREL_BIN_DIR "/grabreel";
        if (!runner.empty()) {
            all.insert(all.begin(), path);
            all.insert(all.begin(), runnerArguments.begin(), runnerArguments.end());
            path = runner;
        }
        program = std::make_unique<testsupport::ChildProcess>(path, all,
                                                              testsupport::ChildOptions()
                                                                  .environment(std::move(environment))
                                                                  .outputTo(logs / "out")
                                                                  .errorsTo(logs / "err"));
    }
    int runToEnd(const std::vector<std::string>& arguments) {
        start(arguments);
        return program->waitForExit(std::chrono::seconds(30));
    }
    std::string output() const { return fileBytes(logs / "out").value_or(""); }
    std::string errors() const { return fileBytes(logs / "err").value_or(""); }
    // One line on stderr, the program's own.
    void expectOneErrorLine(const std::string& reason) const {
        const std::string text = errors();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(text.rfind("grabreel: ", 0), 0u) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        EXPECT_EQ(text.find(" @ 0x"), std::string::npos) << text;  // no raw libav log line
    }
    // The header counts every chunk, the empty ones of positions skipped under load included.
    void expectFinishedFile(const fs::path& file) const {
        const e2e::Completeness c = e2e::completeness(file.string());
        EXPECT_GT(c.packets, 0) << c.details;
        EXPECT_EQ(c.headerFrames, c.chunks) << c.details;
        EXPECT_EQ(c.decodeErrors, "");
        EXPECT_NE(fileBytes(file).value_or("").find("idx1"), std::string::npos);
    }

    std::unique_ptr<testsupport::TemporaryFolder> temporary;
    fs::path logs, folder;
    std::unique_ptr<testsupport::ChildProcess> program;
};

TEST_F(OutputFile, ANameThatCannotBeWrittenSafelyIsRefusedWithOneLineAndEverythingStaysAsItWas) {
    const fs::path decoy = folder / "decoy", victim = folder / "victim-new";
    std::ofstream(decoy) << "decoy bytes";
    fs::create_symlink(decoy, folder / "link");
    fs::create_symlink(victim, folder / "dangling");
    fs::create_symlink("loop", folder / "loop");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::ofstream(folder / "plain") << "a file";
    // A folder that may not be searched: root searches any, so that case runs as nobody.
    const fs::path closed = folder / "closed";
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write);
    const bool root = ::geteuid() == 0;
    const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    if (root) {
        ASSERT_EQ(::chown(closed.c_str(), 65534, 65534), 0);
        fs::permissions(temporary->path(), fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(logs, fs::perms::all);
        // Its own runtime folder, or Qt says it cannot make one.
        fs::create_directory(logs / "runtime");
        ASSERT_EQ(::chown((logs / "runtime").c_str(), 65534, 65534), 0);
        fs::permissions(logs / "runtime", fs::perms::owner_all);
    }

    struct Case {
        const char* name;
        fs::path path;
        bool force;
        int status;
        std::string reason;
        bool unprivileged = false;
    };
    const Case cases[] = {
        {"dangling link", folder / "dangling", false, 1, "exists; add --force to replace it."},
        {"link with --force: the link itself is replaced", folder / "link", true, 0, ""},
        {"name over 255 bytes", folder / std::string(256, 'n'), true, 1, "File name too long."},
        {"loop of links in the folder", folder / "loop" / "take.avi", true, 1,
         "Too many levels of symbolic links."},
        {"a file where a folder should be", folder / "plain" / "take.avi", true, 1, "Not a directory."},
        {"folder that may not be searched", closed / "take.avi", true, 1, "Permission denied.", true},
        {"FIFO with --force", folder / "fifo", true, 1, "a pipe (FIFO), not of a regular file"},
        {"/dev/full with --force", "/dev/full", true, 1, "a device, not of a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unprivileged && root && !testsupport::haveProgram("setpriv")) {
            ADD_FAILURE() << "setpriv is needed to try a folder that may not be searched as root";
            continue;
        }
        const std::vector<std::string> before = namesIn(folder);
        std::vector<std::string> arguments = {"--record", c.path.string(), "--seconds", "1", "--fps",
                                              "10",       "--region",      "0,0,64,48"};
        if (c.force) arguments.push_back("--force");
        if (c.unprivileged && root) {
            start(arguments, "setpriv", asNobody, {"XDG_RUNTIME_DIR=" + (logs / "runtime").string()});
        } else {
            start(arguments);
        }
        ASSERT_EQ(program->waitForExit(std::chrono::seconds(30)), c.status) << errors();
        if (c.status == 0) {
            EXPECT_EQ(errors(), "");
            struct stat st {};
            ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            expectFinishedFile(c.path);
        } else {
            expectOneErrorLine(c.reason);
            EXPECT_EQ(output(), "");
            EXPECT_EQ(namesIn(folder), before);
        }
        EXPECT_EQ(fileBytes(decoy), "decoy bytes");
        EXPECT_FALSE(fs::exists(victim));
        struct stat fifo {};
        ASSERT_EQ(::lstat((folder / "fifo").c_str(), &fifo), 0);
        EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// --force with a start that fails (the compressor refuses the frames) leaves the old file byte for byte,
// and without one leaves nothing.
TEST_F(OutputFile, AStartThatFailsLeavesTheOldFileOrNothing) {
    struct Case {
        const char* codec;
        const char* region;
        const char* reason;
    };
    const Case cases[] = {
        {"h264", "0,0,11,13", "needs a width and height divisible by 2"},
        {"cinepak", "0,0,10,10", "needs a width and height divisible by 4"},
        {"ffv1", "0,0,2,2", "FFV1 (lossless) needs frames of at least 5 x 5 pixels; the frames are 2 x 2."},
    };
    const fs::path file = folder / "keep.avi";
    for (const Case& c : cases) {
        for (const bool old : {true, false}) {
            SCOPED_TRACE(std::string(c.codec) + (old ? " over an old file" : " on a new name"));
            fs::remove(file);
            const std::string earlier = "an earlier recording, kept";
            if (old) std::ofstream(file) << earlier;
            ASSERT_EQ(runToEnd({"--record", file.string(), "--force", "--codec", c.codec, "--region",
                                c.region, "--seconds", "1"}),
                      1);
            expectOneErrorLine(c.reason);
            EXPECT_EQ(output(), "");
            if (old) {
                EXPECT_EQ(fileBytes(file), earlier);
                EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep.avi"});
            } else {
                EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
            }
        }
    }
}

// SIGHUP (a terminal closing) ends the recording as SIGTERM does, and with 0 to 2 closed at the start
// (and no runtime folder, so Qt warns) the program still records and stops: a warning never reaches the
// X connection.
TEST_F(OutputFile, SighupAndClosedStandardDescriptorsStillGiveAFinishedFile) {
    const fs::path file = folder / "take.avi";
    struct Case {
        const char* name;
        int stop;
        bool closedDescriptors;
    };
    for (const Case& c :
         {Case{"SIGHUP", SIGHUP, false}, Case{"closed descriptors, SIGTERM", SIGTERM, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        const std::vector<std::string> arguments = {"--record", file.string(), "--fps",
                                                    "10",       "--region",    "0,0,160,120"};
        if (c.closedDescriptors) {
            start(arguments, "/bin/sh", {"-c", "exec \"$0\" \"$@\" 0<&- 1>&- 2>&-"}, {"XDG_RUNTIME_DIR"});
        } else {
            start(arguments);
        }
        ASSERT_TRUE(waitUntil([&] { return !e2e::picturePositions(file.string()).empty(); })) << errors();
        ::kill(program->pid(), c.stop);
        ASSERT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << errors();
        expectFinishedFile(file);
    }
}

// Under a file-size limit (ulimit -f) the writes that would pass it fail, the recording goes on dropping
// them, and the file is still finished: room for its index was kept. The exit status says it is partial.
TEST_F(OutputFile, AFileSizeLimitStillGivesAFinishedFileAndSaysTheWritesFailed) {
    const fs::path file = folder / "limited.avi";
    // Full frames of 160x120 take 57,600 bytes: a handful fit.
    start({"--record", file.string(), "--codec", "raw", "--fps", "10", "--seconds", "3", "--region",
           "0,0,160,120"},
          "prlimit", {"--fsize=400000"});
    ASSERT_EQ(program->waitForExit(std::chrono::seconds(60)), 3) << errors();
    EXPECT_NE(errors().find("could not be written"), std::string::npos) << errors();
    EXPECT_NE(errors().find("File too large"), std::string::npos) << errors();
    EXPECT_EQ(errors().find("could not be finished"), std::string::npos) << errors();
    EXPECT_LE(fs::file_size(file), 400000u);
    expectFinishedFile(file);
}

// A screen shrunk under a recording of all of it (its mode changed through RandR) ends the recording:
// the file is finished, and the exit status and a line say that it was cut short and why.
TEST_F(OutputFile, AScreenShrunkWhileRecordingEndsInAFinishedFileAndSaysWhy) {
    const testsupport::XvfbServer host(640, 480);
    testsupport::NestedXServer nested(host.name(), 320, 240);
    const fs::path file = folder / "shrunk.avi";
    start({"--record", file.string(), "--fps", "10", "--seconds", "60", "--screen"}, "", {},
          {"DISPLAY=" + nested.name()});
    ASSERT_TRUE(
        waitUntil([&] { return e2e::picturePositions(file.string()).size() >= 3; }, std::chrono::seconds(60)))
        << errors();
    ASSERT_TRUE(nested.resize(200, 150));
    ASSERT_EQ(program->waitForExit(std::chrono::seconds(30)), 3) << errors();
    EXPECT_NE(errors().find("The screen could no longer be copied. The recording ended there."),
              std::string::npos)
        << errors();
    expectFinishedFile(file);
}

// Killed at any moment, the file's header counts all but at most half a second of the chunks in it
// (15 at 30 frames per second).
TEST_F(OutputFile, AKilledRecordingsHeaderIsAtMostHalfASecondBehindItsChunks) {
    const fs::path file = folder / "killed.avi";
    for (const int64_t chunksBeforeKill : {1, 8, 15, 16, 23, 31, 44, 61}) {
        SCOPED_TRACE("killed after " + std::to_string(chunksBeforeKill) + " chunks");
        fs::remove(file);
        start({"--record", file.string(), "--fps", "30", "--region", "0,0,160,120"});
        // A bound, not a wait: a sanitized program beside other sanitized tests on two cores can take
        // several seconds to start.
        e2e::HeaderAndChunks seen;
        ASSERT_TRUE(waitUntil(
            [&] {
                seen = e2e::headerAndChunks(file.string());
                return seen.chunks >= chunksBeforeKill;
            },
            std::chrono::seconds(60)))
            << seen.chunks << " chunks, header " << seen.headerFrames << "; " << errors();
        ::kill(program->pid(), SIGKILL);
        program->waitForExit(std::chrono::seconds(10));
        const e2e::HeaderAndChunks found = e2e::headerAndChunks(file.string());
        EXPECT_GE(found.chunks, chunksBeforeKill);
        EXPECT_LE(found.headerFrames, found.chunks);
        EXPECT_LE(found.chunks - found.headerFrames, 15) << found.headerFrames << " of " << found.chunks;
    }
}

}  // namespace
