// SPDX-License-Identifier: GPL-2.0-or-later
// The test desktop the Wayland tests record: it comes up, its portal offers a monitor to screencast,
// sway takes commands, and nothing of it is left running once it is gone.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/WaylandDesktop.h"

namespace {

using testsupport::WaylandDesktop;

std::string portalProperty(const WaylandDesktop& desktop, const std::string& name) {
    return desktop
        .run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
              "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get",
              "string:org.freedesktop.portal.ScreenCast", "string:" + name})
        .out;
}

TEST(WaylandDesktop, PortalOffersMonitorsAndTheDesktopStops) {
    std::vector<std::pair<std::string, pid_t>> processes;
    {
        WaylandDesktop desktop;
        ASSERT_TRUE(desktop.running()) << desktop.failure();
        // Monitors are bit 1 of the source types; the version must carry persist_mode (4).
        EXPECT_NE(portalProperty(desktop, "AvailableSourceTypes").find("uint32 1"), std::string::npos);
        const std::string version = portalProperty(desktop, "version");
        EXPECT_NE(version.find("uint32 4"), std::string::npos) << version;
        EXPECT_TRUE(desktop.setBackground("#ff0000"));
        // The tests' colour window, each colour drawn before paint returns.
        EXPECT_TRUE(desktop.paint("#00ff00")) << desktop.log("wayland-colour");
        EXPECT_TRUE(desktop.paint("#0000ff"));
        EXPECT_FALSE(desktop.swaymsg({"no-such-command"}));
        processes = desktop.processes();
        for (const auto& [name, pid] : processes) EXPECT_EQ(kill(pid, 0), 0) << name << " is not running";
    }
    // Each was waited for: a process still running, or a zombie, would still answer.
    for (const auto& [name, pid] : processes) EXPECT_NE(kill(pid, 0), 0) << name << " still runs";
}

}  // namespace
