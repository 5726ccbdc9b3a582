// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel --record, the real program and library on a display of its own with a window manager: each
// kind of capture, each way a recording stops (the limit, Esc, SIGINT, SIGTERM, the tray icon's click),
// and the refusals, with every file read back by ffprobe and decoded whole by ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/e2e/TimePattern.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace {

using testsupport::readFile;

namespace fs = std::filesystem;
using testsupport::waitUntil;
constexpr int kScreenWidth = e2e::kSmallScreenWidth, kScreenHeight = e2e::kSmallScreenHeight;

// Index entries that carry a picture.
int picturePackets(const fs::path& file) {
    return static_cast<int>(e2e::picturePositions(file.string()).size());
}

// What ffmpeg says when it decodes the whole file: nothing for a whole file.
std::string decodeErrors(const fs::path& file) {
    return e2e::decodeErrors(file.string());
}

std::string probeValue(const std::string& probe, const std::string& key) {
    const size_t at = probe.find(key + "=");
    if (at == std::string::npos) return {};
    return probe.substr(at + key.size() + 1, probe.find('\n', at) - at - key.size() - 1);
}

class CommandLineRecording : public testing::Test {
  protected:
    void SetUp() override {
        e2e::useSmallDisplay();
        temporary = std::make_unique<testsupport::TemporaryFolder>("command-line-recording-");
        ASSERT_FALSE(temporary->path().empty());
        folder = temporary->path();
        file = folder / "take.avi";
        if (!e2e::findWindow("Time pattern")) {
            pattern = e2e::showTimePattern();
            ASSERT_TRUE(pattern);
        }
    }
    void TearDown() override {
        program.reset();
        temporary.reset();
    }

    // Starts grabreel with arguments, its output going to files read by output() and errors(); on the
    // test's display, or on the one named.
    void start(std::vector<std::string> arguments, const std::string& display = {}) {
        std::vector<std::string> environment;
        if (!display.empty()) environment.push_back("DISPLAY=" + display);
        program = std::make_unique<testsupport::ChildProcess>(VISTREL_BIN_DIR "/grabreel", arguments,
                                                              testsupport::ChildOptions()
                                                                  .environment(environment)
                                                                  .outputTo(folder / "out")
                                                                  .errorsTo(folder / "err"));
    }
    int finish(std::chrono::seconds bound = std::chrono::seconds(30)) { return program->waitForExit(bound); }
    int runToEnd(const std::vector<std::string>& arguments) {
        start(arguments);
        return finish();
    }
    static testsupport::CommandResult stopCommand() {
        return testsupport::run({VISTREL_BIN_DIR "/grabreel", "--stop"});
    }
    std::string output() const { return readFile(folder / "out"); }
    std::string errors() const { return readFile(folder / "err"); }
    std::string report(int frames) const {
        return "AVI file captured to \"" + file.string() + "\".\n" + std::to_string(frames) +
               " frames written\n";
    }
    int framesReported() const {
        const std::string out = output();
        const size_t line = out.find(".\n");
        return line == std::string::npos ? -1 : std::atoi(out.c_str() + line + 2);
    }
    // Under way once a reader finds a picture in the unfinished file. Its size says nothing: a reader can
    // see the header's write half done, and the file growing again before any frame.
    bool recordingUnderWay() {
        return waitUntil([&] { return !e2e::picturePositions(file.string()).empty(); });
    }
    // A finished file: it decodes whole, its pictures are the frames reported, and its size is as expected.
    void expectFinishedFile(int width, int height) {
        const int frames = framesReported();
        EXPECT_GT(frames, 0) << output() << errors();
        EXPECT_EQ(output(), report(frames));
        EXPECT_EQ(decodeErrors(file), "");
        EXPECT_EQ(picturePackets(file), frames);
        const std::string probe = e2e::probe(file.string());
        EXPECT_EQ(probeValue(probe, "width"), std::to_string(width)) << probe;
        EXPECT_EQ(probeValue(probe, "height"), std::to_string(height)) << probe;
    }

    std::unique_ptr<testsupport::TemporaryFolder> temporary;
    fs::path folder, file;
    std::unique_ptr<testsupport::ChildProcess> pattern, program;
};

TEST_F(CommandLineRecording, EachKindOfCaptureRecordsItsArea) {
    const std::optional<e2e::WindowInfo> window = e2e::findWindow("Time pattern");
    ASSERT_TRUE(window);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window->id);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int width, height;
        const char* codec;
    };
    const Case cases[] = {
        {"entire screen", {"--screen"}, kScreenWidth, kScreenHeight, "zmbv"},
        {"screen region",
         {"--region", "10,20,300,200", "--codec", "mjpeg", "--quality", "9000"},
         300,
         200,
         "mjpeg"},
        {"window by title",
         {"--window", "Time pattern", "--cursor"},
         timepattern::kWidth,
         timepattern::kHeight,
         "zmbv"},
        {"window by part of its title",
         {"--window", "pattern", "--codec", "raw"},
         timepattern::kWidth,
         timepattern::kHeight,
         "rawvideo"},
        {"window by id", {"--window", id, "--region", "0,0,100,50"}, 100, 50, "zmbv"},
        {"rectangle following the pointer", {"--follow", "200x100", "--codec", "ffv1"}, 200, 100, "ffv1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--record",  file.string(), "--fps",  "10",
                                              "--seconds", "1",           "--force"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_EQ(runToEnd(arguments), 0) << errors();
        expectFinishedFile(c.width, c.height);
        EXPECT_EQ(probeValue(e2e::probe(file.string()), "codec_name"), c.codec);
        EXPECT_GE(framesReported(), 8);  // a second at 10 frames per second, the first at the start
        EXPECT_EQ(errors(), "");
    }
}

// --seconds ends the recording on time: four seconds at 30 fps hold positions 0 to 119, never the one at
// 4 s, and at most two fewer when the event loop is late. A coarse timer (Qt's default, 5 % slack) ended
// 10 s recordings 0.27 s early or 0.5 s late.
// N seconds at F frames per second hold samples 0 to N*F-1: sample 0 always, never the one at the limit.
TEST_F(CommandLineRecording, TheTimeLimitEndsOnTime) {
    const std::pair<int, int> cases[] = {{4, 15}, {10, 30}};
    for (const auto& [seconds, fps] : cases) {
        SCOPED_TRACE(testing::Message() << seconds << " s at " << fps << " fps");
        fs::remove(file);
        ASSERT_EQ(runToEnd({"--record", file.string(), "--fps", std::to_string(fps), "--seconds",
                            std::to_string(seconds), "--region", "0,0,64,48"}),
                  0)
            << errors();
        const std::vector<int64_t> positions = e2e::picturePositions(file.string());
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.front(), 0);
        const int64_t last = int64_t{seconds} * fps - 1;
        EXPECT_LE(positions.back(), last);
        EXPECT_GE(positions.back(), last - 2) << "a late last tick may miss the end, no more";
    }
}

// Esc anywhere, grabreel --stop, SIGINT and SIGTERM each end the recording with the file finished and
// reported.
TEST_F(CommandLineRecording, EachStopLeavesAFinishedFile) {
    const std::pair<const char*, std::function<void(pid_t)>> stops[] = {
        {"Esc", [](pid_t) { e2e::pressKeys("Escape"); }},
        {"grabreel --stop",
         [&](pid_t) {
             const testsupport::CommandResult asked = stopCommand();
             EXPECT_EQ(asked.exitCode, 0) << asked.err;
             EXPECT_EQ(asked.out + asked.err, "");
             // It returns once the file is finished, before the program has ended.
             EXPECT_EQ(decodeErrors(file), "");
         }},
        {"SIGINT", [](pid_t pid) { kill(pid, SIGINT); }},
        {"SIGTERM", [](pid_t pid) { kill(pid, SIGTERM); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        fs::remove(file);
        start({"--record", file.string(), "--fps", "10", "--region", "0,0,320,240"});
        ASSERT_TRUE(recordingUnderWay()) << errors();
        stop(program->pid());
        ASSERT_EQ(finish(), 0) << errors();
        expectFinishedFile(320, 240);
    }
}

// grabreel --stop with no recording of this user to stop, with one killed before it could remove its
// socket, and with a runtime folder others could reach; a recording after the killed one takes the socket
// over.
TEST_F(CommandLineRecording, StopSaysWhenItCannotStopARecording) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    const fs::path socketFolder = fs::path(runtime) / "grabreel";
    const std::string nothing = "grabreel: Nothing is being recorded.\n";

    testsupport::CommandResult asked = stopCommand();
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_EQ(asked.err, nothing);

    start({"--record", file.string(), "--fps", "10", "--region", "0,0,320,240"});
    ASSERT_TRUE(recordingUnderWay()) << errors();
    kill(program->pid(), SIGKILL);
    program->waitForExit();
    ASSERT_TRUE(fs::is_socket(socketFolder / "stop"));
    asked = stopCommand();
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_EQ(asked.err, nothing);

    fs::remove(file);
    start({"--record", file.string(), "--fps", "10", "--region", "0,0,320,240"});
    ASSERT_TRUE(recordingUnderWay()) << errors();
    EXPECT_EQ(errors().find("will not reach"), std::string::npos) << errors();
    asked = stopCommand();
    EXPECT_EQ(asked.exitCode, 0) << asked.err;
    ASSERT_EQ(finish(), 0) << errors();
    expectFinishedFile(320, 240);
    EXPECT_FALSE(fs::exists(socketFolder / "stop")) << "the socket outlived its recording";

    // A folder others may enter: neither side trusts it, and the recording goes on without it.
    fs::permissions(
        socketFolder,
        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
        fs::perm_options::add);
    asked = stopCommand();
    EXPECT_EQ(asked.exitCode, 1);
    EXPECT_NE(asked.err.find("closed to others (mode 0700)"), std::string::npos) << asked.err;
    fs::remove(file);
    ASSERT_EQ(
        runToEnd({"--record", file.string(), "--fps", "10", "--region", "0,0,320,240", "--seconds", "1"}), 0)
        << errors();
    EXPECT_NE(errors().find("grabreel --stop will not reach this recording"), std::string::npos) << errors();
    fs::permissions(socketFolder, fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(CommandLineRecording, AnExistingFileIsReplacedOnlyWithForce) {
    std::ofstream(file) << "keep me";
    ASSERT_EQ(runToEnd({"--record", file.string(), "--seconds", "1"}), 1);
    EXPECT_EQ(errors(), "grabreel: \"" + file.string() + "\" exists; add --force to replace it.\n");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(readFile(file), "keep me");

    ASSERT_EQ(runToEnd({"--record", file.string(), "--seconds", "1", "--fps", "10", "--force"}), 0)
        << errors();
    expectFinishedFile(kScreenWidth, kScreenHeight);
}

// A file another grabreel is recording is refused even with --force, and that recording goes on whole.
TEST_F(CommandLineRecording, AFileBeingRecordedIsRefusedEvenWithForce) {
    start({"--record", file.string(), "--fps", "10", "--region", "0,0,320,240"});
    ASSERT_TRUE(recordingUnderWay()) << errors();
    const std::unique_ptr<testsupport::ChildProcess> first = std::move(program);
    const fs::path firstOutput = folder / "first-out";
    fs::rename(folder / "out", firstOutput);

    ASSERT_EQ(runToEnd({"--record", file.string(), "--seconds", "1", "--force"}), 1);
    EXPECT_EQ(output(), "");
    EXPECT_NE(errors().find("The file is being recorded by another Vistrel."), std::string::npos) << errors();

    const uintmax_t sizeAfterRefusal = fs::file_size(file);
    ASSERT_TRUE(waitUntil([&] { return fs::file_size(file) > sizeAfterRefusal; }))
        << "the first stopped writing";
    kill(first->pid(), SIGINT);
    ASSERT_EQ(first->waitForExit(std::chrono::seconds(30)), 0);
    fs::rename(firstOutput, folder / "out");
    expectFinishedFile(320, 240);
}

TEST_F(CommandLineRecording, WhatCannotBeRecordedFailsWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"no such window",
         {"--window", "No such window"},
         1,
         "grabreel: No window has \"No such window\" in its title.\n"},
        {"no window with that id",
         {"--window", "0x7ffffff0"},
         1,
         "grabreel: There is no window with the id 0x7ffffff0.\n"},
        {"a folder that does not exist", {}, 1, ""},
        {"a value out of range", {"--fps", "61"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = c.arguments.empty() ? folder / "missing" / "take.avi" : file;
        std::vector<std::string> arguments = {"--record", target.string(), "--seconds", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_EQ(runToEnd(arguments), c.status);
        EXPECT_EQ(output(), "");
        if (!c.error.empty()) {
            EXPECT_EQ(errors(), c.error);
        }
        EXPECT_NE(errors().find("grabreel: "), std::string::npos) << errors();
        EXPECT_FALSE(fs::exists(target));
    }
}

// Under a system tray the recording shows an icon; a click on it stops the recording as Esc does.
TEST_F(CommandLineRecording, TheTrayIconShowsTheRecordingAndItsClickStopsIt) {
    if (!testsupport::haveProgram("trayer"))
        GTEST_SKIP() << "trayer (an XEmbed system tray) is not installed";
    testsupport::ChildProcess tray("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                              "--width", "64", "--heighttype", "pixel", "--height", "32"});
    ASSERT_TRUE(waitUntil(e2e::systemTrayRunning));

    start({"--record", file.string(), "--fps", "10", "--region", "0,0,160,120"});
    unsigned long icon = 0;
    ASSERT_TRUE(waitUntil([&] { return (icon = e2e::findWindowOfClass("vistrel")) != 0; })) << errors();
    ASSERT_TRUE(recordingUnderWay());
    ASSERT_TRUE(e2e::clickAt(icon, 4, 4));
    ASSERT_EQ(finish(), 0) << errors();
    expectFinishedFile(160, 120);
}

// The X server going away mid-recording: the toolkit ends the program, but the file is finished first
// and the program says why the recording ended.
TEST_F(CommandLineRecording, TheDisplayGoingAwayLeavesAFinishedFile) {
    auto server = std::make_unique<testsupport::XvfbServer>(320, 240);
    start({"--record", file.string(), "--fps", "10", "--region", "0,0,64,48"}, server->name());
    ASSERT_TRUE(recordingUnderWay()) << errors();
    server.reset();
    EXPECT_NE(finish(), 0) << "the program cannot go on without its display";
    EXPECT_NE(errors().find("The display went away; the recording ended there and its file was finished."),
              std::string::npos)
        << errors();
    const int frames = framesReported();
    EXPECT_GT(frames, 0) << output();
    const e2e::Completeness whole = e2e::completeness(file.string());
    EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
    EXPECT_EQ(whole.packets, frames) << whole.details;
    EXPECT_EQ(whole.decodeErrors, "") << whole.details;
}

// What cannot work as asked is said before or as the recording starts.
TEST_F(CommandLineRecording, WhatCannotWorkIsSaid) {
    const testsupport::XvfbServer withoutRecord(320, 240, 24, {"-extension", "RECORD"});
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string display;
        int status;
        std::string error;
        bool fileMade;
    };
    const Case cases[] = {
        {"a region wholly off the screen",
         {"--region", "5000,5000,10,10"},
         {},
         1,
         "grabreel: The region 5000,5000,10,10 lies wholly outside the screen of ",
         false},
        {"a server that cannot report Esc",
         {"--region", "0,0,32,32", "--seconds", "1"},
         withoutRecord.name(),
         0,
         "grabreel: Esc will not stop this recording: the X server cannot report key presses (it has no "
         "RECORD extension). Stop it with grabreel --stop, Ctrl+C or the time limit.\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        std::vector<std::string> arguments = {"--record", file.string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        start(arguments, c.display);
        EXPECT_EQ(finish(), c.status) << errors();
        EXPECT_NE(errors().find(c.error), std::string::npos) << errors();
        EXPECT_EQ(fs::exists(file), c.fileMade);
    }
}

}  // namespace
