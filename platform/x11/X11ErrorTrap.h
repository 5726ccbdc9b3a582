// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// While a trap is alive, X protocol errors (a window that closed meanwhile, a segment a remote server
// cannot reach) are counted instead of ending the program; failed calls report through their own
// results. Traps nest: each counts the errors that arrive while it is the innermost one, so an inner
// trap neither clears nor adds to the count of the trap around it.
// Internal to platform/. Xlib's handler is process-wide: traps are set on one thread only.

#include <X11/Xlib.h>

namespace platform::x11 {

class X11ErrorTrap {
  public:
    // Sync: errors of earlier requests are collected before the trap starts (they belong to the trap
    // around it), and those of its own requests still in flight when it ends, at one round trip each.
    // RepliedOnly: for requests that wait for their reply, whose errors have arrived when they return;
    // no round trip is added, which keeps a request made every frame at one.
    enum class Collect { Sync, RepliedOnly };
    explicit X11ErrorTrap(Display* display, Collect collect = Collect::Sync);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Whether an error arrived while this trap was the innermost (with Sync, after a round trip).
    bool failed();

  private:
    static int countError(Display* display, XErrorEvent* event);

    Display* display_;
    Collect collect_;
    int errors_ = 0;
    X11ErrorTrap* outer_;
    XErrorHandler previous_;
};

}  // namespace platform::x11
