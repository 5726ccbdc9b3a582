// SPDX-License-Identifier: GPL-2.0-or-later
// time-pattern [TITLE]: a window that shows the milliseconds since it started as bars (TimePattern.h),
// redrawn every few milliseconds, each picture put on screen in one copy so no frame sees half of one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdint>
#include <cstring>

#include "tests/e2e/TimePattern.h"

namespace {

uint64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "Time pattern";
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const unsigned long white = WhitePixel(display, screen);
    const unsigned long black = BlackPixel(display, screen);

    const Window window =
        XCreateSimpleWindow(display, root, 0, 0, timepattern::kWidth, timepattern::kHeight, 0, black, black);
    // The server keeps the picture while something covers it, as a compositing desktop does: a
    // window taken away from over it shows the time at once, not black until this loop runs again on
    // a busy machine.
    XSetWindowAttributes keep{};
    keep.backing_store = WhenMapped;
    XChangeWindowAttributes(display, window, CWBackingStore, &keep);
    XStoreName(display, window, title);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
    XSizeHints hints{};
    hints.flags = PPosition | PMinSize | PMaxSize;
    hints.min_width = hints.max_width = timepattern::kWidth;
    hints.min_height = hints.max_height = timepattern::kHeight;
    XSetWMNormalHints(display, window, &hints);
    XSelectInput(display, window, KeyPressMask);  // takes the focus, as an application would
    XMapWindow(display, window);

    const Pixmap picture = XCreatePixmap(display, window, timepattern::kWidth, timepattern::kHeight,
                                         static_cast<unsigned>(DefaultDepth(display, screen)));
    const GC gc = XCreateGC(display, window, 0, nullptr);
    const uint64_t start = monotonicMs();
    while (true) {
        const uint32_t value =
            static_cast<uint32_t>(monotonicMs() - start) & ((1u << timepattern::kBits) - 1);
        XSetForeground(display, gc, black);
        XFillRectangle(display, picture, gc, 0, 0, timepattern::kWidth, timepattern::kHeight);
        XSetForeground(display, gc, white);
        for (int bit = 0; bit < timepattern::kBits; ++bit) {
            const bool one = (value >> (timepattern::kBits - 1 - bit)) & 1u;
            const int row = one ? 0 : 1;
            XFillRectangle(display, picture, gc, timepattern::kMargin + bit * timepattern::kBarWidth,
                           timepattern::kMargin + row * timepattern::kRowHeight, timepattern::kBarWidth,
                           timepattern::kRowHeight);
        }
        XCopyArea(display, picture, window, gc, 0, 0, timepattern::kWidth, timepattern::kHeight, 0, 0);
        XSync(display, False);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        const timespec pause{0, 4'000'000};
        nanosleep(&pause, nullptr);
    }
}
