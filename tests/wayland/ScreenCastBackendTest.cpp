// SPDX-License-Identifier: GPL-2.0-or-later
// The tests' own ScreenCast back end through the real portal front end: the portal offers windows beside
// the monitor, a session of either kind streams a picture of the kind's size to the program's own
// consumer (ScreenCastSession, PipeWireStream), each painted colour reaches it, the newest of a quick
// run of them too, and the desktop ending its sessions closes the session and ends the stream. The
// portal answers only its desktop's user, so the test runs itself again as that user on the desktop
// (the test named OnTheDesktop).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/portal/PipeWireStream.h"
#include "platform/portal/ScreenCastPortal.h"
#include "tests/support/Command.h"
#include "tests/support/WaylandDesktop.h"

namespace {

using namespace std::chrono_literals;
using platform::portal::PipeWireStream;
using platform::portal::ScreenCastSession;
using testsupport::WaylandDesktop;

constexpr const char* kOnDesktop = "VISTREL_SCREENCAST_TEST_ON_DESKTOP";

bool onDesktop() {
    return std::getenv(kOnDesktop) != nullptr;
}

std::string portalProperty(const WaylandDesktop& desktop, const std::string& interface,
                           const std::string& name) {
    return desktop
        .run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
              "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get", "string:" + interface,
              "string:" + name})
        .out;
}

TEST(ScreenCastBackend, StreamsWindowsAndMonitorsThroughThePortal) {
    if (onDesktop()) GTEST_SKIP() << "the desktop's side runs OnTheDesktop";
    WaylandDesktop::Options options;
    options.width = 320;
    options.height = 240;
    options.shortcutsBackend = {VISTREL_SHORTCUTS_BACKEND};
    options.screenCastBackend = {VISTREL_SCREENCAST_BACKEND};
    WaylandDesktop desktop(options);
    ASSERT_TRUE(desktop.running()) << desktop.failure();
    // The front end took ours for ScreenCast (wlroots' offers monitors only) and the shortcuts one beside.
    const std::string types =
        portalProperty(desktop, "org.freedesktop.portal.ScreenCast", "AvailableSourceTypes");
    EXPECT_NE(types.find("uint32 3"), std::string::npos) << types;
    const std::string shortcuts =
        portalProperty(desktop, "org.freedesktop.portal.GlobalShortcuts", "version");
    EXPECT_NE(shortcuts.find("uint32 1"), std::string::npos) << shortcuts;

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const testsupport::CommandResult child = desktop.run(
        {self, "--gtest_filter=ScreenCastBackend.OnTheDesktop"},
        testsupport::CommandOptions().mergeErrors().environment({std::string(kOnDesktop) + "=1"}));
    EXPECT_EQ(child.exitCode, 0) << child.out << "\nback end: " << desktop.log("screencast-backend");
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    // The window was asked for through the front end, as the program asks.
    const std::string last = desktop.callScreenCastBackend("LastSourceTypes").out;
    EXPECT_NE(last.find("uint32 2"), std::string::npos) << last;
}

// What a call of the back end's test interface answered (a count), -1 when it failed.
int callBackend(const std::string& method, const std::string& argument = {}) {
    const testsupport::CommandResult reply =
        testsupport::run(WaylandDesktop::screenCastBackendCall(method, argument));
    const size_t at = reply.out.find("uint32 ");
    return reply.exitCode == 0 && at != std::string::npos ? std::atoi(reply.out.c_str() + at + 7) : -1;
}

struct Colour {
    uint8_t red, green, blue;
    std::string hex() const {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", red, green, blue);
        return text;
    }
};

// Paints the colours in order as fast as the bus takes them, each call sent before the one before is
// answered (one connection keeps them in order); true once all were answered.
bool paintAtOnce(const std::vector<Colour>& colours) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return false;
    }
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Answers {
        size_t answered = 0, failed = 0;
    } answers;
    for (const Colour& colour : colours)
        g_dbus_connection_call(
            bus, WaylandDesktop::kScreenCastBackendName, "/org/freedesktop/portal/desktop",
            "org.vistrel.test.ScreenCast", "Paint", g_variant_new("(s)", colour.hex().c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                ++(reply ? static_cast<Answers*>(data)->answered : static_cast<Answers*>(data)->failed);
                if (reply) g_variant_unref(reply);
            },
            &answers);
    testsupport::waitUntil(
        [&] {
            while (g_main_context_iteration(context, FALSE)) {
            }
            return answers.answered + answers.failed == colours.size();
        },
        30s);
    const bool allAnswered = answers.answered == colours.size();
    // Replies still on their way are dropped with the context.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    return allAnswered;
}

// The whole frame, every pixel of it one colour.
class Frame {
  public:
    Frame(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 4) {}

    bool isAll(PipeWireStream& stream, const Colour& colour) {
        const platform::PixelView view{pixels_.data(), width_, height_, width_ * 4,
                                       platform::PixelLayout{24, 32, 0xff0000, 0x00ff00, 0x0000ff, false}};
        if (!stream.copyNewest(view, 0, 0)) return false;
        seen_ = Colour{pixels_[2], pixels_[1], pixels_[0]};
        const size_t last = pixels_.size() - 4;
        seenLast_ = Colour{pixels_[last + 2], pixels_[last + 1], pixels_[last]};
        for (size_t i = 0; i < pixels_.size(); i += 4)
            if (pixels_[i] != colour.blue || pixels_[i + 1] != colour.green || pixels_[i + 2] != colour.red)
                return false;
        return true;
    }

    // The first and the last pixel's colours when last copied, for the failure's report.
    std::string seen() const { return seen_.hex() + " .. " + seenLast_.hex(); }

  private:
    Colour seen_{0, 0, 0}, seenLast_{0, 0, 0};
    int width_, height_;
    std::vector<uint8_t> pixels_;
};

TEST(ScreenCastBackend, OnTheDesktop) {
    if (!onDesktop())
        GTEST_SKIP() << "run by StreamsWindowsAndMonitorsThroughThePortal as the desktop's user";
    // Painted with no stream running: each new stream's first picture.
    Colour current{0x20, 0x30, 0x40};
    ASSERT_EQ(callBackend("Paint", "string:" + current.hex()), 0);

    const struct {
        platform::portal::SourceType type;
        int width, height;
        const char* name;
    } sources[] = {{platform::portal::kMonitor, 1280, 720, "monitor"},
                   {platform::portal::kWindow, 640, 400, "window"}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        std::string why;
        std::unique_ptr<ScreenCastSession> session =
            ScreenCastSession::start({source.type, platform::portal::kHidden, ""}, why);
        ASSERT_TRUE(session) << why;
        EXPECT_TRUE(session->restoreToken().empty()) << "the back end keeps no choice";
        // The stream opens on its first picture, which a still desktop sends at once.
        std::unique_ptr<PipeWireStream> stream =
            PipeWireStream::open(session->takeRemote(), session->node(), why);
        ASSERT_TRUE(stream) << why;
        ASSERT_EQ(stream->size().width, source.width);
        ASSERT_EQ(stream->size().height, source.height);
        Frame frame(source.width, source.height);
        EXPECT_TRUE(frame.isAll(*stream, current)) << "the first picture is the one on the screen";

        // Each change reaches the copies; of a quick run of changes the newest does and stays.
        for (const Colour colour : {Colour{0xff, 0x00, 0x00}, Colour{0x12, 0xa4, 0xf0}}) {
            SCOPED_TRACE(colour.hex());
            ASSERT_EQ(callBackend("Paint", "string:" + colour.hex()), 1);
            EXPECT_TRUE(testsupport::waitUntil([&] { return frame.isAll(*stream, colour); }, 10s))
                << "seen " << frame.seen();
        }
        std::vector<Colour> run;
        for (uint8_t shade = 1; shade <= 24; ++shade)
            run.push_back({shade, static_cast<uint8_t>(255 - shade), 0x80});
        ASSERT_TRUE(paintAtOnce(run));
        current = run.back();
        EXPECT_TRUE(testsupport::waitUntil([&] { return frame.isAll(*stream, current); }, 10s))
            << "the newest change was lost: seen " << frame.seen();
        EXPECT_TRUE(frame.isAll(*stream, current));

        // Sharing stopped from the desktop: the session is closed and the stream ends.
        ASSERT_EQ(callBackend("EndSessions"), 1);
        EXPECT_TRUE(testsupport::waitUntil([&] { return session->closed(); }, 10s));
        EXPECT_TRUE(testsupport::waitUntil([&] { return !stream->ended().empty(); }, 10s));
        EXPECT_FALSE(frame.isAll(*stream, current)) << "an ended stream copies nothing";
    }
}

}  // namespace
