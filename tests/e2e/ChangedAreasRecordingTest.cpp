// SPDX-License-Identifier: GPL-2.0-or-later
// grabreel --record copies only what was drawn since each pooled frame was last filled, and stores a
// picture equal to the one before as the same chunk again. Whatever it skips, every picture in the file
// must be the whole screen as it was at one moment, and those moments must only move forward. The test
// draws numbered steps, so that the screen after step k is known: first the whole screen in each step's
// colour (full motion, where the watch on drawing pauses), then each step in the next of a ring of small
// patches (where it starts again); every decoded frame is matched pixel for pixel against the screen
// after the latest step it shows. A patch left over from an older frame of the pool would match no step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

// Last: Xlib's macros (None, Bool) would break the test framework's names.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 240;
constexpr int kColumns = 4, kRows = 3, kPatches = kColumns * kRows, kPatchSide = 24;
// Steps 1 to this fill the whole screen: about a second, several times the run of whole copies that
// pauses the watch.
constexpr int kWholeSteps = 15;

int patchLeft(int patch) {
    return 20 + 80 * (patch % kColumns);
}
int patchTop(int patch) {
    return 20 + 80 * (patch / kColumns);
}

// Step s (from 1) paints patch s % kPatches in a colour that names s; never black.
uint32_t colourOf(int step) {
    return (static_cast<uint32_t>(step & 0xff) << 16) |
           (static_cast<uint32_t>(0x80 | ((step >> 8) & 0x7f)) << 8) | 0x5a;
}
int stepOf(const uint8_t* bgr0) {
    if (bgr0[0] != 0x5a || !(bgr0[1] & 0x80)) return 0;  // still black, or not a step's colour
    return bgr0[2] | ((bgr0[1] & 0x7f) << 8);
}

// The screen after step k, as BGR0 rows, top row first.
std::vector<uint8_t> screenAfter(int k) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    if (const int whole = std::min(k, kWholeSteps); whole >= 1) {
        const uint32_t colour = colourOf(whole);
        for (size_t p = 0; p < pixels.size(); p += 4) {
            pixels[p] = colour & 0xff;
            pixels[p + 1] = (colour >> 8) & 0xff;
            pixels[p + 2] = (colour >> 16) & 0xff;
        }
    }
    for (int step = std::max(kWholeSteps + 1, k - kPatches + 1); step <= k; ++step) {
        const int patch = step % kPatches;
        const uint32_t colour = colourOf(step);
        for (int y = patchTop(patch); y < patchTop(patch) + kPatchSide; ++y)
            for (int x = patchLeft(patch); x < patchLeft(patch) + kPatchSide; ++x) {
                uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
                p[0] = colour & 0xff;
                p[1] = (colour >> 8) & 0xff;
                p[2] = (colour >> 16) & 0xff;
            }
    }
    return pixels;
}

// A window over the whole screen, drawn into step by step from this process's own connection.
class Painter {
  public:
    explicit Painter(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
        if (!display_) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        window_ =
            XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, window_);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XSync(display_, False);
    }
    ~Painter() {
        if (!display_) return;
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    bool ready() const { return display_ != nullptr; }

    // Paints step s and waits until the server has drawn it.
    void paint(int step) {
        XSetForeground(display_, gc_, colourOf(step));
        if (step <= kWholeSteps) {
            XFillRectangle(display_, window_, gc_, 0, 0, kWidth, kHeight);
        } else {
            const int patch = step % kPatches;
            XFillRectangle(display_, window_, gc_, patchLeft(patch), patchTop(patch), kPatchSide, kPatchSide);
        }
        XSync(display_, False);
    }

  private:
    Display* display_;
    Window window_ = 0;
    GC gc_ = nullptr;
};

struct Case {
    const char* what;
    std::vector<std::string> serverArguments;
    const char* codec;  // lossless
};

class ChangedAreasRecording : public testing::TestWithParam<Case> {};

TEST_P(ChangedAreasRecording, EveryPictureIsTheWholeScreenAtOneMomentInOrder) {
    const Case& c = GetParam();
    testsupport::XvfbServer server(kWidth, kHeight, 24, c.serverArguments);
    Painter painter(server.name());
    ASSERT_TRUE(painter.ready());
    testsupport::TemporaryFolder folder("changed-areas-");
    const fs::path file = fs::path(folder.path()) / "steps.avi";

    // Steps come every 70 ms, slower than the frames: some pictures repeat the one before, and each step
    // changes a small part of the screen only.
    int step = 0;
    painter.paint(++step);
    testsupport::ChildProcess program(
        VISTREL_BIN_DIR "/grabreel",
        {"--record", file.string(), "--codec", c.codec, "--fps", "30", "--seconds", "3"},
        {"DISPLAY=" + server.name()});
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (program.running() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        painter.paint(++step);
    }
    ASSERT_EQ(program.waitForExit(std::chrono::seconds(20)), 0);

    const testsupport::CommandResult decoded =
        testsupport::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                          "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr0", "-"});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
    ASSERT_EQ(decoded.out.size() % frameBytes, 0u);
    const size_t frames = decoded.out.size() / frameBytes;
    ASSERT_GE(frames, 30u) << "three seconds at 30 fps";

    int latest = 0, distinct = 0;
    for (size_t i = 0; i < frames; ++i) {
        const auto* picture = reinterpret_cast<const uint8_t*>(decoded.out.data() + i * frameBytes);
        int shown = 0;
        for (int patch = 0; patch < kPatches; ++patch)
            shown = std::max(shown, stepOf(picture + (static_cast<size_t>(patchTop(patch)) * kWidth +
                                                      static_cast<size_t>(patchLeft(patch))) *
                                                         4));
        ASSERT_GE(shown, latest) << "frame " << i << " shows an earlier screen than the frame before it";
        distinct += shown != latest ? 1 : 0;
        latest = shown;
        const std::vector<uint8_t> expected = screenAfter(shown);
        size_t wrong = 0, first = frameBytes;
        for (size_t b = 0; b < frameBytes; ++b)
            if (b % 4 != 3 && picture[b] != expected[b]) {
                ++wrong;
                first = std::min(first, b);
            }
        ASSERT_EQ(wrong, 0u) << "frame " << i << " is not the screen after step " << shown
                             << ": first wrong pixel at (" << (first / 4) % kWidth << ", "
                             << (first / 4) / kWidth << ")";
    }
    EXPECT_GE(distinct, 10) << "the steps drawn meanwhile: " << step;
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChangedAreasRecording,
                         testing::Values(Case{"ffv1_damage", {}, "ffv1"}, Case{"zmbv_damage", {}, "zmbv"},
                                         Case{"raw_without_damage", {"-extension", "DAMAGE"}, "raw"}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
