// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The desktop's top-level windows as a user would recognise them (the windows applications put up, not
// the frames a window manager draws around them nor menus and tooltips), and their rectangles in screen
// coordinates. A window's outer rectangle includes the frame a window manager put around it (title bar
// and borders); without a window manager it is the window itself. A window may close at any moment:
// every answer about one that has gone is empty.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/WindowId.h"

namespace platform {

// A window's outer rectangle read frame after frame at the cost of one request: what the frame adds is
// looked up once, and again only when the frame has gone.
class OuterRectTracker {
  public:
    virtual ~OuterRectTracker() = default;
    // As WindowList::outerRect: nothing when the window has gone.
    virtual std::optional<Rect> current() = 0;
};

class WindowList {
  public:
    virtual ~WindowList() = default;

    // Top-level windows from the top of the stacking order down. Hidden windows are included; visible
    // tells them apart.
    virtual std::vector<WindowId> topLevelWindows() = 0;

    // The title as UTF-8; empty when the window has none or is gone.
    virtual std::string title(WindowId window) = 0;
    // The window's class name as UTF-8; empty when the window has none or is gone.
    virtual std::string className(WindowId window) = 0;

    // The outer rectangle (frame included).
    virtual std::optional<Rect> outerRect(WindowId window) = 0;
    virtual std::unique_ptr<OuterRectTracker> trackOuterRect(WindowId window) = 0;
    // The client area: its top-left pixel on the screen, its width and height.
    virtual std::optional<Rect> clientRect(WindowId window) = 0;

    // Whether the window still exists and is shown.
    virtual bool visible(WindowId window) = 0;
    // Whether the window or the frame a window manager put around it is still on the screen: after the
    // window is hidden, its frame stays until the window manager lets it go.
    virtual bool visibleWithFrame(WindowId window) = 0;

    // Whether the desktop's own dialog picks the window when it is first measured or raised (a Wayland
    // portal's window source): a list shows it without measuring it, which would open the dialog.
    virtual bool chosenInDialog(WindowId /*window*/) { return false; }

    // Brings the window to the top of the stacking order (of its layer, under a window manager) without
    // activating it, so the keyboard focus stays where it is. A window manager may act after this
    // returns. A window that is gone is ignored.
    virtual void raise(WindowId window) = 0;
};

}  // namespace platform
