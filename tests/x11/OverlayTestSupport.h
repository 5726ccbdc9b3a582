// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the region preview tests look at on the test's own connection to the display: window
// geometry and stacking, the input focus, and the colours on the screen.

#include <QApplication>
#include <QTest>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "platform/Geometry.h"
#include "tests/support/ProgramWindows.h"

// Xlib's macros (None, Bool, Status) last, after every Qt header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/X11TopLevel.h"

namespace overlaytest {

using platform::Rect;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

inline DisplayPtr openTestDisplay() {
    return DisplayPtr(XOpenDisplay(nullptr));
}

// Waits for condition with a bound, handling the program's events meanwhile.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMs = 10000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// A plain top-level window filled with one colour by the server itself, asking to be placed at
// bounds' top-left corner (its frame's corner under a window manager).
class Backdrop {
  public:
    // unmanaged: out of the window manager's hands, mapped on top of everything else.
    Backdrop(Display* display, const Rect& bounds, unsigned long rgb, bool unmanaged = false)
        : display_(display) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), bounds.left, bounds.top,
                                      static_cast<unsigned>(bounds.width()),
                                      static_cast<unsigned>(bounds.height()), 0, 0, rgb);
        if (unmanaged) {
            XSetWindowAttributes attributes{};
            attributes.override_redirect = True;
            XChangeWindowAttributes(display, window_, CWOverrideRedirect, &attributes);
        }
        XSizeHints hints{};
        hints.flags = USPosition | USSize | PWinGravity;
        hints.x = bounds.left;
        hints.y = bounds.top;
        hints.width = bounds.width();
        hints.height = bounds.height();
        hints.win_gravity = NorthWestGravity;
        XSetWMNormalHints(display, window_, &hints);
        XStoreName(display, window_, "backdrop");
        XMapWindow(display, window_);
        XSync(display, False);
    }
    ~Backdrop() { destroy(); }
    Backdrop(const Backdrop&) = delete;
    Backdrop& operator=(const Backdrop&) = delete;

    Window window() const { return window_; }
    void destroy() {
        if (window_) XDestroyWindow(display_, window_);
        XSync(display_, False);
        window_ = 0;
    }

  private:
    Display* display_;
    Window window_ = 0;
};

// The window's place on the screen while it is mapped; nothing while it is unmapped or gone.
inline std::optional<Rect> mappedRect(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    return Rect{x, y, x + attributes.width, y + attributes.height};
}

using testsupport::topLevelOf;

// The outer rectangle of the window's top-level ancestor (its frame under a window manager).
inline std::optional<Rect> frameRect(Display* display, Window window) {
    const Window top = topLevelOf(display, window);
    if (!top) return std::nullopt;
    return mappedRect(display, top);
}

// The top-level window shown uppermost at the point, or 0.
inline Window topmostAt(Display* display, int x, int y) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = count; i-- > 0 && !found;) {  // top of the stack first
        const std::optional<Rect> r = mappedRect(display, children[i]);
        if (r && x >= r->left && x < r->right && y >= r->top && y < r->bottom) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

inline Window inputFocus(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

struct Rgb {
    double red = 0, green = 0, blue = 0;
};

inline Rgb rgbOf(TColor color) {
    return {static_cast<double>(color & 0xFF), static_cast<double>((color >> 8) & 0xFF),
            static_cast<double>((color >> 16) & 0xFF)};
}

// Half of each: what a half-transparent colour over another looks like on average.
inline Rgb halfway(Rgb a, Rgb b) {
    return {(a.red + b.red) / 2, (a.green + b.green) / 2, (a.blue + b.blue) / 2};
}

inline bool near(Rgb a, Rgb b, double tolerance = 16) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

inline std::string describe(Rgb c) {
    return "(" + std::to_string(static_cast<int>(c.red)) + ", " + std::to_string(static_cast<int>(c.green)) +
           ", " + std::to_string(static_cast<int>(c.blue)) + ")";
}

// The mean colour of a block of the screen as it is shown (read back from the root window).
inline Rgb screenMean(Display* display, const Rect& block) {
    struct ImageDestroyer {
        void operator()(XImage* image) const { XDestroyImage(image); }
    };
    const std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(
        display, DefaultRootWindow(display), block.left, block.top, static_cast<unsigned>(block.width()),
        static_cast<unsigned>(block.height()), AllPlanes, ZPixmap));
    Rgb sum;
    if (!image) return sum;
    for (int y = 0; y < block.height(); ++y)
        for (int x = 0; x < block.width(); ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            sum.red += static_cast<double>((pixel & image->red_mask) >> 16);
            sum.green += static_cast<double>((pixel & image->green_mask) >> 8);
            sum.blue += static_cast<double>(pixel & image->blue_mask);
        }
    const double count = block.width() * block.height();
    return {sum.red / count, sum.green / count, sum.blue / count};
}

}  // namespace overlaytest

namespace overlaytest {

// The two windows of the program as it runs them: the main window, shown and active on demand, and the
// overlay created hidden after it.
class Forms : public testsupport::ProgramWindows {
  public:
    Forms() : ProgramWindows(Options{.overlay = true, .show = false, .prepare = {}}), main(form) {}

    // Shows the main window and waits until it has the focus.
    bool showMain() {
        main->show();
        main->activateWindow();
        return waitFor([&] { return main->isActiveWindow(); });
    }
    // The follow-mouse step with a 320 x 200 rectangle, its preview shown by the program's own handler
    // (which starts the pointer watch).
    bool showFollowPreview() {
        StepPos = 3;
        CaptureRect = {0, 0, 320, 200};
        if (!showMain()) return false;
        overlay->resize(320, 200);
        main->ShowRegCBox->click();
        return overlay->isVisible();
    }

    std::unique_ptr<TCaptureForm>& main;
};

}  // namespace overlaytest
