// SPDX-License-Identifier: GPL-2.0-or-later
// The portal's session and the PipeWire stream's thread in the test's own process, for
// ThreadSanitizer (the build-tsan tree builds this test too): frames arrive on the stream's thread while
// this one copies the newest again and again, each change of the screen's colour is seen, and the
// stream ends under the copies when the session is closed. The portal answers only its desktop's user,
// so the test runs itself again as that user on the desktop (the part named OnTheDesktop).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/portal/PipeWireStream.h"
#include "platform/portal/ScreenCastPortal.h"
#include "tests/support/Command.h"
#include "tests/support/WaylandDesktop.h"

namespace {

using namespace std::chrono_literals;
using platform::portal::PipeWireStream;
using platform::portal::ScreenCastSession;

constexpr const char* kOnDesktop = "VISTREL_STREAM_TEST_ON_DESKTOP";

bool onDesktop() {
    return std::getenv(kOnDesktop) != nullptr;
}

bool setBackground(const std::string& colour) {
    return testsupport::run(
               {"swaymsg", "output", testsupport::WaylandDesktop::kOutput, "bg", colour, "solid_color"})
               .exitCode == 0;
}

struct Colour {
    const char* hex;
    uint8_t red, green, blue;
};

TEST(PipeWireStreamThreads, CopiesWhileTheStreamThreadStoresFrames) {
    if (onDesktop()) GTEST_SKIP() << "the desktop's side runs OnTheDesktop";
    testsupport::WaylandDesktop desktop(320, 240);
    ASSERT_TRUE(desktop.running()) << desktop.failure();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const testsupport::CommandResult child = desktop.run(
        {self, "--gtest_filter=PipeWireStreamThreads.OnTheDesktop"},
        testsupport::CommandOptions().mergeErrors().environment({std::string(kOnDesktop) + "=1"}));
    EXPECT_EQ(child.exitCode, 0) << child.out << "\nportal: " << desktop.log("xdg-desktop-portal-wlr");
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(PipeWireStreamThreads, OnTheDesktop) {
    if (!onDesktop()) GTEST_SKIP() << "run by CopiesWhileTheStreamThreadStoresFrames as the desktop's user";
    std::string why;
    std::unique_ptr<ScreenCastSession> session = ScreenCastSession::start({}, why);
    ASSERT_TRUE(session) << why;

    // The stream waits for its first picture, which comes only when the screen changes.
    std::atomic<bool> opened{false};
    std::thread shading([&] {
        for (int shade = 0; !opened; ++shade) {
            setBackground(shade % 2 ? "#000000" : "#010000");
            std::this_thread::sleep_for(100ms);
        }
    });
    std::unique_ptr<PipeWireStream> stream =
        PipeWireStream::open(session->takeRemote(), session->node(), why);
    opened = true;
    shading.join();
    ASSERT_TRUE(stream) << why;
    const platform::Size size = stream->size();
    ASSERT_EQ(size.width, 320);
    ASSERT_EQ(size.height, 240);

    // A view a little larger than the frame and off its corner: what lies outside is black.
    constexpr int kWidth = 100, kHeight = 60, kX = 260, kY = 200;
    std::vector<uint8_t> storage(static_cast<size_t>(kWidth) * 4 * kHeight, 0x55);
    const platform::PixelView view{storage.data(), kWidth, kHeight, kWidth * 4,
                                   platform::PixelLayout{24, 32, 0xff0000, 0x00ff00, 0x0000ff, false}};
    const auto pixel = [&](int x, int y) {
        return storage.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
    };

    const Colour colours[] = {
        {"#ff0000", 255, 0, 0}, {"#00ff00", 0, 255, 0}, {"#0000ff", 0, 0, 255}, {"#ffffff", 255, 255, 255}};
    for (const Colour& colour : colours) {
        SCOPED_TRACE(colour.hex);
        // The colour is painted again and again while the copies wait, every other time a shade apart
        // (blue one step off), either counting as seen. On a loaded machine the desktop's portal now and
        // then keeps a frame back until it sends the next one (it hands a frame on only as it sends one,
        // and the stream had not yet taken the one before), and a still screen sends no next one; a
        // desktop's screen goes on changing.
        const uint8_t nearBlue = colour.blue ^ 1;
        char near[8];
        std::snprintf(near, sizeof near, "#%02x%02x%02x", colour.red, colour.green, nearBlue);
        // Copies as fast as they go while the stream's thread stores the frames the changes bring.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        auto nextPaint = std::chrono::steady_clock::now();
        bool seen = false;
        for (int paint = 0; !seen && std::chrono::steady_clock::now() < deadline;) {
            if (std::chrono::steady_clock::now() >= nextPaint) {
                ASSERT_TRUE(setBackground(paint++ % 2 ? near : colour.hex));
                nextPaint = std::chrono::steady_clock::now() + 250ms;
            }
            ASSERT_TRUE(stream->copyNewest(view, kX, kY)) << stream->ended();
            const uint8_t* inside = pixel(10, 10);
            seen = inside[2] == colour.red && inside[1] == colour.green &&
                   (inside[0] == colour.blue || inside[0] == nearBlue);
        }
        ASSERT_TRUE(seen) << "the change never reached the copies";
        const uint8_t* outside = pixel(kWidth - 1, kHeight - 1);
        EXPECT_EQ(outside[0] | outside[1] | outside[2], 0) << "beyond the frame is black";
    }

    // The session closed under the copies: the stream ends, with a reason, and the copies say so. The
    // portal ends a closed session's stream when it takes its next frame, which a still screen never
    // brings, so the screen goes on changing as a desktop's does.
    session.reset();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto nextShade = std::chrono::steady_clock::now();
    bool copied = true;
    for (int shade = 0; copied && std::chrono::steady_clock::now() < deadline;) {
        if (std::chrono::steady_clock::now() >= nextShade) {
            setBackground(shade++ % 2 ? "#000000" : "#010000");
            nextShade = std::chrono::steady_clock::now() + 100ms;
        }
        copied = stream->copyNewest(view, kX, kY);
    }
    EXPECT_FALSE(copied) << "the stream went on after its session closed";
    EXPECT_FALSE(stream->ended().empty());
}

}  // namespace
