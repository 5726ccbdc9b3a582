// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one place that picks the back end.

#include <memory>

#include "platform/Platform.h"

namespace platform {

// Names the back end to use whatever the session offers: "x11", "portal" or "null" (tests force one
// with it).
inline constexpr const char* kPlatformVariable = "VISTREL_PLATFORM";

// The back end VISTREL_PLATFORM forces; else in a Wayland session (WAYLAND_DISPLAY set) the ScreenCast
// portal, or the null platform saying what is missing (never XWayland, which shows only X clients);
// else X11 when a server answers at DISPLAY (its connection held by the platform), else the null
// platform with the reason.
std::unique_ptr<Platform> loadPlatform();

// Whether the program runs in a Wayland session.
bool waylandSession();

// The program's platform, loaded on first use. Used from the UI thread only.
Platform& currentPlatform();
inline WindowList& windowList() {
    return currentPlatform().windows();
}
inline ScreenCapture& screenCapture() {
    return currentPlatform().screen();
}

// Drops the program's platform and closes its connection (at the end of the program, or between tests
// on different servers); the next use loads it again. Nothing it made may be alive.
void unloadPlatform();

}  // namespace platform
