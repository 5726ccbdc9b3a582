// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Screen copies, the pointer and the cursor image (XFixes) over X11.
// Internal to platform/.

#include <X11/Xlib.h>

#include "platform/ScreenCapture.h"
#include "platform/x11/X11CaptureBitmap.h"

namespace platform::x11 {

class X11ScreenCapture final : public ScreenCapture {
  public:
    explicit X11ScreenCapture(Display* display) : display_(display) {}

    // The default screen's root window, asked of the server each time: the screen may have been resized
    // since the connection opened, which DisplayWidth/DisplayHeight would not show.
    Size displaySize() override;
    std::unique_ptr<CaptureBitmap> createBitmap(int width, int height,
                                                CaptureBitmap::Transfer transfer) override;
    // Nothing while the pointer is on another screen of the display.
    std::optional<Point> pointerPosition() override;
    std::optional<CursorImage> cursorImage() override;
    // Through DAMAGE on the root window (drawing in every window on the screen); null without it.
    std::unique_ptr<ScreenChanges> watchChanges() override;

  private:
    Display* display_;
    std::weak_ptr<StagingSegment> staging_;  // for the copies of parts, while bitmaps hold it
};

}  // namespace platform::x11
