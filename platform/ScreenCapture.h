// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Copies of the screen, the pointer and the cursor's image.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CaptureBitmap.h"
#include "platform/Cursor.h"
#include "platform/Geometry.h"
#include "platform/WindowId.h"

namespace platform {

// The areas drawn on the screen, as the display reports them, so that copies can fetch only those.
class ScreenChanges {
  public:
    virtual ~ScreenChanges() = default;
    // The areas drawn since the last call (the first: since the watch began), in screen coordinates;
    // nothing when the display could not say, and then anything may have changed.
    virtual std::optional<std::vector<Rect>> take() = 0;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;

    // The size of the screen in pixels, read afresh (it may have changed since); 0 x 0 without one.
    virtual Size displaySize() = 0;

    // A black bitmap of the given size, or null when it cannot be made (no display, no memory). A
    // width or height below 1 gives a 1 x 1 bitmap, so that an empty area still makes frames. It must
    // not outlive the platform that made it.
    virtual std::unique_ptr<CaptureBitmap> createBitmap(
        int width, int height, CaptureBitmap::Transfer transfer = CaptureBitmap::Transfer::Automatic) = 0;

    // The pointer's position on the screen, or nothing when it cannot be read.
    virtual std::optional<Point> pointerPosition() = 0;

    // The cursor the display shows now, or nothing when the display gives no image.
    virtual std::optional<CursorImage> cursorImage() = 0;

    // A watch on the areas drawn on the screen from now on; null when the display cannot report them.
    // It must not outlive the platform that made it.
    virtual std::unique_ptr<ScreenChanges> watchChanges() { return nullptr; }

    // Where a window has a picture of its own apart from the screen's (a Wayland portal's window
    // source), the size and the copies are from then on that window's picture, its corner at (0, 0); 0
    // goes back to the screen. Back ends that copy a window from its place on the screen ignore it.
    virtual void selectSource(WindowId /*window*/) {}

    // Why the screen cannot be copied (no size, a failed copy), in words for the user; empty when the
    // back end cannot say more than that it failed.
    virtual std::string failureReason() { return {}; }
};

}  // namespace platform
