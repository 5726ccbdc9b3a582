// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Geometry of top-level windows on X11, in root (screen) coordinates.
// A top-level window's outer rectangle includes the frame a reparenting window manager put around it
// (title bar and borders); without a window manager it is the window itself.

#include <optional>

#include "platform/Geometry.h"
#include "platform/WindowId.h"

namespace platform {

// The outer rectangle (frame included), or nothing when the window is gone.
std::optional<Rect> windowOuterRect(WindowId window);

// A window's outer rectangle read frame after frame at the cost of one request: the window manager's
// frame window and the frame's widths are looked up once, and again only when the frame has gone.
class OuterRectTracker {
  public:
    explicit OuterRectTracker(WindowId window) : window_(window) {}
    // As windowOuterRect: nothing when the window has gone.
    std::optional<Rect> current();

  private:
    bool lookUp();
    WindowId window_;
    WindowId frame_ = 0;  // the window, or its frame window
    Rect extents_;        // what the frame adds on each side when it is not a window of its own
};

// The client area: left and top of its top-left pixel on the screen, its width and height.
std::optional<Rect> windowClientRect(WindowId window);

// Whether the window still exists and is mapped (viewable).
bool windowVisible(WindowId window);

// Whether the window or the frame a window manager put around it is still on the screen: after the
// window is unmapped, its frame stays until the window manager lets it go.
bool windowOrFrameVisible(WindowId window);

}  // namespace platform
