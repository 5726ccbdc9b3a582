// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The overlay's translucency and stacking over X11, on the connection its window was created on. A
// compositing manager owns _NET_WM_CM_S<screen>; the stripes are a SHAPE bounding mask; stacking
// changes are PropertyNotify events for the root's _NET_CLIENT_LIST_STACKING, which the connection's
// owner hands to noticeEvent.
// Internal to platform/.

#include <X11/Xlib.h>

#include "platform/OverlayTranslucency.h"

namespace platform::x11 {

class X11OverlayTranslucency : public OverlayTranslucency {
  public:
    explicit X11OverlayTranslucency(Display* display) : display_(display) {}

    bool compositingManagerRunning() override;
    bool setAlternateRowShape(WindowId window, int width, int height) override;
    void clearShape(WindowId window) override;
    bool setEmptyInputShape(WindowId window) override;
    void placeWindow(WindowId window, const Rect& bounds) override;
    void stackDirectlyBelow(WindowId window, WindowId above) override;
    // Has the root report changes of its properties on this connection, added to what the connection
    // already asked of it.
    void watchStackingChanges(std::function<void()> changed) override;

    // An event read from the connection (an xcb_generic_event_t): calls the watch's function when it
    // tells that the stacking order has changed.
    void noticeEvent(const void* xcbEvent);
    bool isStackingChange(const void* xcbEvent);

  private:
    Display* display_;
    Atom stackingAtom_ = None;
    std::function<void()> stackingChanged_;
};

}  // namespace platform::x11
