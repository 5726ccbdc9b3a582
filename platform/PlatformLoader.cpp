// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/PlatformLoader.h"

#include <cstdlib>
#include <string>

#include "platform/NullPlatform.h"
#include "platform/portal/PortalPlatform.h"
#include "platform/x11/X11Platform.h"

namespace platform {

namespace {
// Not destroyed at exit: by then the server may be gone (a test's own), and closing a connection to a
// server that has gone ends the process with an I/O error. The program unloads it itself.
std::unique_ptr<Platform>& loaded() {
    static auto* platform = new std::unique_ptr<Platform>;
    return *platform;
}
}  // namespace

std::unique_ptr<Platform> loadPlatform() {
    const char* forced = std::getenv(kPlatformVariable);
    const std::string chosen = forced ? forced : "";
    if (chosen == "null")
        return std::make_unique<NullPlatform>(std::string(kPlatformVariable) + " is \"null\".");
    if (!chosen.empty() && chosen != "x11" && chosen != "portal")
        return std::make_unique<NullPlatform>(std::string(kPlatformVariable) + " names no back end: \"" +
                                              chosen + "\" (x11, portal or null).");
    std::string why;
    if (chosen == "portal" || (chosen.empty() && waylandSession())) {
        if (std::unique_ptr<Platform> portal = portal::PortalPlatform::open(why)) return portal;
        return std::make_unique<NullPlatform>(
            "This is a Wayland session, and recording it needs the desktop's ScreenCast portal. " + why +
            " Install xdg-desktop-portal and your desktop's portal back end (xdg-desktop-portal-gnome, "
            "xdg-desktop-portal-kde or xdg-desktop-portal-wlr) and log in again.");
    }
    if (std::unique_ptr<Platform> x11 = x11::X11Platform::open(why)) return x11;
    return std::make_unique<NullPlatform>(why);
}

bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

Platform& currentPlatform() {
    std::unique_ptr<Platform>& platform = loaded();
    if (!platform) platform = loadPlatform();
    return *platform;
}

void unloadPlatform() {
    loaded().reset();
}

}  // namespace platform
