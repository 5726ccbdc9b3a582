// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel --record --audio on a sound server of the test's own: a white flash on the screen and a tone
// into the default output at the same moment, twice, must land together in the file (read back by
// ffmpeg); a missing server or source stops the start with the reason; a server that goes away leaves
// silence and is reported.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/support/Command.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

// Last: Xlib's macros (None, Status) would clash with the names above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using testsupport::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string valueOf(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& variable : environment)
        if (variable.rfind(name + "=", 0) == 0) return variable.substr(name.size() + 1);
    return {};
}

// A window over the whole screen, black until it flashes white.
class FlashWindow {
  public:
    FlashWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, screen);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                                static_cast<unsigned>(DisplayWidth(display_, screen)),
                                static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~FlashWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    FlashWindow(const FlashWindow&) = delete;
    FlashWindow& operator=(const FlashWindow&) = delete;

    bool shown() {
        XWindowAttributes attributes{};
        return display_ && XGetWindowAttributes(display_, window_, &attributes) &&
               attributes.map_state == IsViewable;
    }
    void paint(bool white) {
        const int screen = DefaultScreen(display_);
        XSetWindowBackground(display_, window_,
                             white ? WhitePixel(display_, screen) : BlackPixel(display_, screen));
        XClearWindow(display_, window_);
        XSync(display_, False);
    }

  private:
    Display* display_;
    Window window_ = 0;
};

// Plays into the server's default output without a break: silence, and a 1 kHz tone when asked. The
// stream's buffer is kept short, and the player says when the tone's first sample will be heard.
class TonePlayer {
  public:
    explicit TonePlayer(const std::string& server) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<uint32_t>(-1);
        buffer.tlength = kChunkFrames * 4 * 2;  // two chunks
        buffer.prebuf = static_cast<uint32_t>(-1);
        buffer.minreq = static_cast<uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(server.c_str(), "sound test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec,
                                nullptr, &buffer, &error);
        if (!stream_) return;
        thread_ = std::thread([this] { play(); });
    }
    ~TonePlayer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool playing() const { return stream_ != nullptr; }
    // Starts the tone; returns when its first sample will be heard, and how far that may be off.
    std::pair<Clock::time_point, Clock::duration> tone() {
        heardAt_ = {};
        toneAsked_ = true;
        waitUntil([this] { return heardAtKnown_.load(); }, std::chrono::seconds(5));
        heardAtKnown_ = false;
        return {heardAt_, heardUncertainty_};
    }

  private:
    static constexpr uint32_t kChunkFrames = 480;  // 10 ms
    static constexpr uint32_t kToneChunks = 10;    // 100 ms

    void play() {
        std::vector<int16_t> silence(kChunkFrames * 2, 0), tone(kChunkFrames * 2);
        uint32_t toneLeft = 0;
        uint64_t toneSample = 0;
        while (!stop_) {
            const bool starting = toneAsked_.exchange(false);
            if (starting) toneLeft = kToneChunks;
            const std::vector<int16_t>* chunk = &silence;
            if (toneLeft > 0) {
                for (uint32_t i = 0; i < kChunkFrames; ++i, ++toneSample) {
                    const auto v =
                        static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * toneSample / 48000.0));
                    tone[2 * i] = tone[2 * i + 1] = v;
                }
                chunk = &tone;
                --toneLeft;
            }
            int error = 0;
            if (pa_simple_write(stream_, chunk->data(), chunk->size() * 2, &error) < 0) return;
            if (starting) {
                // What was written last is heard after the latency; the chunk's first sample a chunk
                // earlier. The latency holds for a moment inside the call, which waits for the server:
                // a wake-up delayed on a loaded machine would make the time read after it late, so the
                // moment is taken as the middle of the call, and a call that took long is not trusted.
                const Clock::time_point asked = Clock::now();
                const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
                const Clock::time_point answered = Clock::now();
                heardAt_ = asked + (answered - asked) / 2 + std::chrono::microseconds(latency) -
                           std::chrono::milliseconds(10);
                heardUncertainty_ = answered - asked;
                heardAtKnown_ = true;
            }
        }
    }

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false}, toneAsked_{false}, heardAtKnown_{false};
    Clock::time_point heardAt_;
    Clock::duration heardUncertainty_{};
};

// What the program's placement trace (VISTREL_SOUND_TRACE) shows: the steps it made after the first
// block, and the largest error it estimated, for the message of a failed sync check.
std::string placementSummary(const fs::path& trace) {
    std::istringstream lines(readFile(trace));
    int blocks = 0, steps = 0;
    double largestErrorMs = 0;
    for (std::string line; std::getline(lines, line);) {
        long long at = 0, landed = 0, was = 0;
        unsigned frames = 0, input = 0;
        double error = 0;
        if (std::sscanf(line.c_str(), "place input=%u at=%lld frames=%u landed=%lld was=%lld error=%lf",
                        &input, &at, &frames, &landed, &was, &error) != 6)
            continue;
        if (blocks++ > 0 && landed != was) ++steps;
        largestErrorMs = std::max(largestErrorMs, std::abs(error) / 48.0);
    }
    return std::to_string(blocks) + " blocks placed, " + std::to_string(steps) + " steps after the first, " +
           "largest estimated error " + std::to_string(largestErrorMs) + " ms";
}

// Positions in the video stream, as its header counts them.
int64_t videoLength(const std::string& file) {
    const testsupport::CommandResult r =
        testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_frames", "-of", "csv=p=0", file});
    return std::atoll(r.out.c_str());
}

// m:ss.mmm, as the report gives a length.
std::string lengthText(int64_t frames) {
    const int64_t ms = frames * 1000 / 48000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// Where the pictures turn from dark to bright, in order: the first bright picture's time and the time of
// the picture before it (further back when pictures were lost for load), in milliseconds into the file.
struct Onset {
    double at = 0;
    double previous = 0;
};
std::vector<Onset> flashTimes(const std::string& file) {
    const testsupport::CommandResult times =
        testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp", "-of", "csv=p=0", file});
    const testsupport::CommandResult pixels =
        testsupport::run({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough",
                          "-vf", "scale=4:4", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<Onset> onsets;
    std::istringstream lines(times.out);
    std::string line;
    bool bright = false;
    double previous = 0;
    for (size_t frame = 0; std::getline(lines, line) && (frame + 1) * 16 <= pixels.out.size(); ++frame) {
        int sum = 0;
        for (size_t i = 0; i < 16; ++i) sum += static_cast<uint8_t>(pixels.out[frame * 16 + i]);
        const bool now = sum / 16 > 128;
        const double at = std::atof(line.c_str()) * 1000.0 / kFps;
        if (now && !bright) onsets.push_back({at, previous});
        bright = now;
        previous = at;
    }
    return onsets;
}

// The file's sound, decoded: left channel samples.
std::vector<int16_t> soundOf(const std::string& file) {
    const testsupport::CommandResult r = testsupport::run(
        {"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    std::vector<int16_t> samples(r.out.size() / 2);
    std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
    return samples;
}

// Milliseconds into the sound where a tone starts after at least 200 ms of quiet.
std::vector<double> toneTimes(const std::vector<int16_t>& sound) {
    std::vector<double> onsets;
    int64_t quiet = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
        if (std::abs(sound[i]) > 4000) {
            if (quiet >= 48000 / 5) onsets.push_back(static_cast<double>(i) / 48.0);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

class SoundRecording : public testing::Test {
  protected:
    void SetUp() override {
        e2e::useSmallDisplay();
        temporary = std::make_unique<testsupport::TemporaryFolder>("sound-recording-");
        ASSERT_FALSE(temporary->path().empty());
        folder = temporary->path();
        file = (folder / "take.avi").string();
    }
    void TearDown() override {
        program.reset();
        temporary.reset();
    }
    void start(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
        program = std::make_unique<testsupport::ChildProcess>(VISTREL_BIN_DIR "/grabreel", arguments,
                                                              testsupport::ChildOptions()
                                                                  .environment(environment)
                                                                  .outputTo(folder / "out")
                                                                  .errorsTo(folder / "err"));
    }
    bool underWay() {
        return waitUntil([&] { return !e2e::picturePositions(file).empty(); }, std::chrono::seconds(20));
    }

    std::unique_ptr<testsupport::TemporaryFolder> temporary;
    fs::path folder;
    std::string file;
    std::unique_ptr<testsupport::ChildProcess> program;
};

// The screen turns white and a tone starts at the same moment, twice, three seconds apart, from 2.5 s on.
// In the file the tone starts within the broadcast bound of the flash (at most 40 ms early and 60 ms
// late), give or take the picture's period, and the sound's offset moves by less than 20 ms between the
// two. A failure says what the program's placement did (its trace), to tell its faults from the test
// player's.
TEST_F(SoundRecording, AToneAndAFlashAtTheSameMomentLandTogether) {
    testsupport::SoundServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    FlashWindow flash;
    ASSERT_TRUE(waitUntil([&] { return flash.shown(); }));
    TonePlayer player(valueOf(server.clientEnvironment(), "PULSE_SERVER"));
    ASSERT_TRUE(player.playing());

    std::vector<std::string> environment = server.clientEnvironment();
    const char* traceAsked = std::getenv("VISTREL_SOUND_TRACE");  // kept where the caller wants it
    const fs::path trace = traceAsked && *traceAsked ? fs::path(traceAsked) : folder / "placement";
    environment.push_back("VISTREL_SOUND_TRACE=" + trace.string());
    start({"--record", file, "--seconds", "8", "--audio", "system"}, environment);
    ASSERT_TRUE(underWay()) << readFile(folder / "err");
    const Clock::time_point begun = Clock::now();
    std::vector<Clock::time_point> heard;
    // How far each tone's time may be off (the player's reading), and how late its flash was asked for
    // (this thread woken late on a loaded machine), in ms.
    std::vector<double> uncertain, flashLate;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (const auto at : {std::chrono::milliseconds(2500), std::chrono::milliseconds(5500)}) {
        std::this_thread::sleep_until(begun + at);  // when the stimulus is given, not a wait for a result
        const auto [when, uncertainty] = player.tone();
        heard.push_back(when);
        uncertain.push_back(ms(uncertainty) / 2);
        std::this_thread::sleep_until(heard.back());
        flashLate.push_back(std::max(0.0, ms(Clock::now() - heard.back())));
        flash.paint(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // how long the flash lasts
        flash.paint(false);
    }
    ASSERT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << readFile(folder / "err");
    const auto soundFrames = static_cast<int64_t>(soundOf(file).size());
    EXPECT_NEAR(static_cast<double>(soundFrames), static_cast<double>(videoLength(file) * 1600), 1600);
    EXPECT_NE(readFile(folder / "out").find(", sound " + lengthText(soundFrames) + " long"),
              std::string::npos)
        << readFile(folder / "out");

    const std::vector<Onset> flashes = flashTimes(file);
    const std::vector<double> tones = toneTimes(soundOf(file));
    std::string found = "flashes at";
    for (const Onset& f : flashes) found += " " + std::to_string(f.at);
    found += " ms, tones at";
    for (const double t : tones) found += " " + std::to_string(t);
    SCOPED_TRACE(found + " ms; " + placementSummary(trace));
    ASSERT_EQ(flashes.size(), 2u);
    ASSERT_EQ(tones.size(), 2u);
    constexpr double kFrameMs = 1000.0 / kFps;
    // The flash came after the picture before the bright one was copied and before the end of the
    // bright one's period: a picture's period, or more where pictures were lost for load. The tone must
    // be within the bound of some moment in there.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("flash " + std::to_string(i) + " between " + std::to_string(flashes[i].previous) +
                     " and " + std::to_string(flashes[i].at + kFrameMs) + " ms, tone at " +
                     std::to_string(tones[i]) + " ms, tone's time within " + std::to_string(uncertain[i]) +
                     " ms, flash asked " + std::to_string(flashLate[i]) + " ms late");
        EXPECT_GT(tones[i], flashes[i].previous - 40 - flashLate[i] - uncertain[i]);
        EXPECT_LT(tones[i], flashes[i].at + kFrameMs + 60 + uncertain[i]);
    }
    // The sound keeps its place: the tones lie as far apart in the file as they were played, within 20 ms
    // and what the player's own estimates of when its tones were heard may be off (its stream's latency,
    // read once for each tone, jitters by a few milliseconds on a loaded machine).
    const double played = std::chrono::duration<double, std::milli>(heard[1] - heard[0]).count();
    constexpr double kPlayerEstimateMs = 10;
    EXPECT_NEAR(tones[1] - tones[0], played, 20.0 + kPlayerEstimateMs + uncertain[0] + uncertain[1]);
    std::printf(
        "flashes at %.1f and %.1f ms, tones at %.1f and %.1f ms, played %.1f ms apart, tone times within "
        "%.1f and %.1f ms, flashes asked %.1f and %.1f ms late\n",
        flashes[0].at, flashes[1].at, tones[0], tones[1], played, uncertain[0], uncertain[1], flashLate[0],
        flashLate[1]);
}

// Nothing is made when the sound cannot be had: the reason, exit status 1.
TEST_F(SoundRecording, NoServerOrNoSuchSourceStopsTheStartWithTheReason) {
    testsupport::SoundServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    struct Case {
        const char* what;
        std::string audio;
        std::vector<std::string> environment;
        const char* reason;
    };
    const Case cases[] = {
        {"no server", "system", {"PULSE_SERVER=unix:" + (folder / "no-server").string()}, "no sound server"},
        {"no such source", "no_such_source", server.clientEnvironment(),
         "no source named \"no_such_source\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start({"--record", file, "--seconds", "3", "--audio", c.audio}, c.environment);
        EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 1);
        EXPECT_NE(readFile(folder / "err").find(c.reason), std::string::npos) << readFile(folder / "err");
        EXPECT_FALSE(fs::exists(file));
    }
}

// The pictures go on when the server goes away; the sound keeps silence and lasts as long as they do.
TEST_F(SoundRecording, AServerThatGoesAwayLeavesSilenceAndIsReported) {
    testsupport::SoundServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    start({"--record", file, "--seconds", "4", "--audio", "system"}, server.clientEnvironment());
    ASSERT_TRUE(underWay()) << readFile(folder / "err");
    server.stopPulseServer();
    EXPECT_EQ(program->waitForExit(std::chrono::seconds(30)), 3) << readFile(folder / "err");
    EXPECT_NE(readFile(folder / "err").find("The sound stopped during the recording"), std::string::npos)
        << readFile(folder / "err");
    // As long as the pictures, to within a frame (the last period may have gone without a copy).
    const auto soundFrames = static_cast<int64_t>(soundOf(file).size());
    EXPECT_NEAR(static_cast<double>(soundFrames), static_cast<double>(videoLength(file) * 1600), 1600);
    EXPECT_GT(soundFrames, 3 * 48000);
    EXPECT_NE(readFile(folder / "out").find(", sound " + lengthText(soundFrames) + " long"),
              std::string::npos)
        << readFile(folder / "out");
    EXPECT_EQ(e2e::decodeErrors(file), "");
}

// Killed (SIGKILL) while it records with sound, the file plays its pictures and its sound up to the last
// refresh of its header and indexes: ffmpeg decodes both without an error, and the sound it finds
// reaches as far as the pictures the header counts, give or take the half second between refreshes.
TEST_F(SoundRecording, AKilledRecordingPlaysItsSoundAndPicturesUpToTheLastRefresh) {
    testsupport::SoundServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    start({"--record", file, "--fps", "30", "--region", "0,0,160,120", "--audio", "system"},
          server.clientEnvironment());
    constexpr int64_t kPicturesBeforeKill = 60;  // two seconds
    ASSERT_TRUE(waitUntil([&] { return e2e::headerAndChunks(file).headerFrames >= kPicturesBeforeKill; },
                          std::chrono::seconds(60)))
        << readFile(folder / "err");
    ::kill(program->pid(), SIGKILL);
    program->waitForExit(std::chrono::seconds(10));

    const e2e::HeaderAndChunks found = e2e::headerAndChunks(file);
    EXPECT_GE(found.headerFrames, kPicturesBeforeKill);
    EXPECT_EQ(e2e::decodeErrors(file), "");
    const double picturesMs = static_cast<double>(videoLength(file)) * 1000.0 / kFps;
    const double soundMs = static_cast<double>(soundOf(file).size()) / 48.0;
    EXPECT_GE(picturesMs, kPicturesBeforeKill * 1000.0 / kFps);
    EXPECT_NEAR(soundMs, picturesMs, 500.0);
}

// A finished recording with sound is read whole by the players people use beside ffmpeg: mediainfo
// names both streams and the sound's format, mpv and VLC play it to its end without an error. VLC will
// not run as root: there it runs as the unprivileged user, which the file is made readable for.
TEST_F(SoundRecording, AFinishedRecordingWithSoundIsReadByMediainfoMpvAndVlc) {
    testsupport::SoundServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    start({"--record", file, "--seconds", "2", "--fps", "10", "--region", "0,0,160,120", "--audio", "system"},
          server.clientEnvironment());
    ASSERT_EQ(program->waitForExit(std::chrono::seconds(30)), 0) << readFile(folder / "err");

    const testsupport::CommandResult info = testsupport::run({"mediainfo", file});
    EXPECT_EQ(info.exitCode, 0);
    for (const char* expected : {"Video", "Audio", "PCM", "48.0 kHz", "2 channels", "16 bits"})
        EXPECT_NE(info.out.find(expected), std::string::npos) << expected << "\n" << info.out;

    const testsupport::CommandResult mpv = testsupport::run(
        {"mpv", "--no-config", "--vo=null", "--ao=null", file},
        testsupport::CommandOptions().mergeErrors().environment({"HOME=" + folder.string()}));
    EXPECT_EQ(mpv.exitCode, 0) << mpv.out;
    EXPECT_NE(mpv.out.find("pcm_s16le"), std::string::npos) << mpv.out;
    EXPECT_NE(mpv.out.find("Exiting... (End of file)"), std::string::npos) << mpv.out;

    std::vector<std::string> vlc = {
        "cvlc", "--play-and-exit", "--ignore-config", "--no-dbus", "-vv", "-V", "dummy", "-A", "dummy", file};
    if (::geteuid() == 0) {
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
        vlc.insert(vlc.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    const testsupport::CommandResult played =
        testsupport::run(vlc, testsupport::CommandOptions().mergeErrors().environment({"HOME=/tmp"}));
    EXPECT_EQ(played.exitCode, 0) << played.out;
    for (const char* expected : {"using audio decoder module \"araw\"", "using video decoder module"})
        EXPECT_NE(played.out.find(expected), std::string::npos) << expected << "\n" << played.out;
    EXPECT_EQ(played.out.find("decoder error"), std::string::npos) << played.out;
    EXPECT_EQ(played.out.find("demux error"), std::string::npos) << played.out;
}

}  // namespace
