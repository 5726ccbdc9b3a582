// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Half transparency, place and stacking of a window that bypasses the window manager (the region
// preview), for both kinds of display:
//  - with a compositing manager the whole window is composed at an opacity, which the toolkit sets;
//    nothing else is needed;
//  - without one nothing is blended, so only every other row of the window is shown (a shape of
//    stripes) and what lies below shows through the rows between.
// The requests go out on the toolkit's own connection, so they reach the display after the toolkit's
// own requests for the window: made by toolkitOverlayTranslucency (OverlayNativeHook.h).

#include <functional>

#include "platform/Geometry.h"
#include "platform/WindowId.h"

namespace platform {

class OverlayTranslucency {
  public:
    virtual ~OverlayTranslucency() = default;

    // Whether a compositing manager runs on the display.
    virtual bool compositingManagerRunning() = 0;

    // Lets only every other row of the window's width x height area be seen and take the pointer,
    // starting with the top row. Rows rather than single pixels: a display keeps a shape as rectangles
    // and exposes what lies below rectangle by rectangle whenever the window moves, so a pixel
    // checkerboard of a 320 x 200 window costs 32000 of them per pointer event where rows cost 100.
    // False when the display cannot shape windows or the size is empty.
    virtual bool setAlternateRowShape(WindowId window, int width, int height) = 0;

    // The whole window is seen again.
    virtual void clearShape(WindowId window) = 0;

    // Lets every pointer event pass through the window to whatever lies below it, however the window
    // is shaped. False when the display cannot shape windows.
    virtual bool setEmptyInputShape(WindowId window) = 0;

    // Moves and sizes the window to bounds, in device pixels, exactly (the toolkit's own coordinates
    // may not reach every device pixel); it takes effect at once, as nothing redirects it.
    virtual void placeWindow(WindowId window, const Rect& bounds) = 0;

    // Puts window directly below the top-level window that holds above: the frame a window manager put
    // around it, or above itself. Nothing happens while above is not shown.
    virtual void stackDirectlyBelow(WindowId window, WindowId above) = 0;

    // Calls changed, on the toolkit's thread, each time the window manager has changed the stacking
    // order of its windows, for as long as this object lives. A later call replaces the function.
    virtual void watchStackingChanges(std::function<void()> changed) = 0;
};

}  // namespace platform
