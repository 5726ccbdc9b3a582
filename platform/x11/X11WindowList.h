// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The window list over X11. With an EWMH window manager the top-level windows are its managed client
// windows (_NET_CLIENT_LIST_STACKING); without one, the root's children apart from override-redirect and
// input-only windows. Titles from _NET_WM_NAME, else WM_NAME converted from its encoding; the class from
// WM_CLASS. A frame is the window manager's frame window, or _NET_FRAME_EXTENTS where it draws the frame
// without a window of its own.
// Internal to platform/.

#include <X11/Xlib.h>

#include "platform/WindowList.h"

namespace platform::x11 {

class X11WindowList final : public WindowList {
  public:
    explicit X11WindowList(Display* display) : display_(display) {}

    std::vector<WindowId> topLevelWindows() override;
    std::string title(WindowId window) override;
    std::string className(WindowId window) override;
    std::optional<Rect> outerRect(WindowId window) override;
    std::unique_ptr<OuterRectTracker> trackOuterRect(WindowId window) override;
    std::optional<Rect> clientRect(WindowId window) override;
    bool visible(WindowId window) override;
    bool visibleWithFrame(WindowId window) override;
    // Through the window manager when one runs (it owns the stacking order then), directly otherwise.
    void raise(WindowId window) override;

  private:
    Display* display_;
};

}  // namespace platform::x11
