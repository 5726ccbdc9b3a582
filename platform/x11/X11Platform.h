// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The X11 back end: the program's own Xlib connection to the display Qt runs on (DISPLAY), held for the
// platform's life and shared by its services.
// Internal to platform/.

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/x11/X11ScreenCapture.h"
#include "platform/x11/X11WindowList.h"

namespace platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

class X11Platform final : public Platform {
  public:
    // Null when no X server answers at DISPLAY; why then says so ("DISPLAY is not set", or which
    // display could not be opened).
    static std::unique_ptr<X11Platform> open(std::string& why);

    const std::string& unavailableReason() const override { return noReason_; }
    WindowList& windows() override { return windows_; }
    ScreenCapture& screen() override { return screen_; }

  private:
    explicit X11Platform(DisplayHandle display);
    DisplayHandle display_;
    X11WindowList windows_;
    X11ScreenCapture screen_;
    std::string noReason_;
};

}  // namespace platform::x11
