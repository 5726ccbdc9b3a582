// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/e2e/WizardDriver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>

#include "tests/support/XServer.h"

namespace wizarde2e {

namespace {

// Acts as the user of another process over a separate X connection: it searches the root's
// children for that process's main window, keeps the id in window_, and from then on takes client
// coordinates relative to it. So findMainWindow has to succeed before clicks, height checks or
// hashes mean anything. Injected input ends with XSync, which waits for the server but not for the
// program to react, hence the polling with waitUntil for whatever the input should bring about.
long cardinal(Display* display, Window window, const char* property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long value = -1;
    // Xlib returns 32-bit property items as an array of long, so the value is read as a long even
    // where that is 64 bits wide. A missing property gives a count of 0 and leaves -1, which
    // matches no process id.
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        count == 1)
        value = *reinterpret_cast<const long*>(data);
    if (data) XFree(data);
    return value;
}

}  // namespace

namespace {
// The program's windows come and go while the driver looks at them; that is no failure of the test.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

// The handler applies to the whole process. Xlib's default one would end the test on a BadWindow,
// for instance when a child is destroyed between XQueryTree and the query of its attributes.
Driver::Driver() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreXError); }
Driver::~Driver() { XCloseDisplay(display_); }

bool Driver::findMainWindow(pid_t pid) {
    // The main window is the program's one shown top-level window of the wizard's width (the overlay
    // stays hidden). No window manager runs: top-level windows are the root's children.
    return testsupport::waitUntil([&] {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        // Cleared on every attempt, so a timeout leaves 0 and not an id from an earlier search.
        window_ = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (cardinal(display_, children[i], "_NET_WM_PID") == pid &&
                    XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
                    !attributes.override_redirect && attributes.width == 290)
                    window_ = children[i];
            }
        }
        if (children) XFree(children);
        return window_ != 0;
    });
}

int Driver::clientHeight() {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window_, &attributes) ? attributes.height : -1;
}

bool Driver::waitForClientHeight(int height) {
    return testsupport::waitUntil([&] { return clientHeight() == height; });
}

// XTest motion takes root coordinates: with the window's origin at (100, 50), a click at (10, 20)
// lands on (110, 70).
void Driver::click(int x, int y) {
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void Driver::movePointerAway() {
    XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, 1, 1);
    XSync(display_, False);
}

void Driver::key(const char* keysymName) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

bool Driver::popupShown() {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !shown; ++i) {
            XWindowAttributes attributes;
            // Menus and lists bypass the window manager through override_redirect; the size test
            // passes over 1x1 windows. The owner is not checked, so another client's popup counts
            // too.
            shown = XGetWindowAttributes(display_, children[i], &attributes) && attributes.override_redirect &&
                    attributes.map_state == IsViewable && attributes.width > 1 && attributes.height > 1;
        }
    }
    if (children) XFree(children);
    return shown;
}

bool Driver::pickFromDropDown(int x, int y, const char* keys) {
    click(x, y);
    // Keys typed before the list is up would go to whatever has the focus then.
    if (!testsupport::waitUntil([&] { return popupShown(); })) return false;
    for (const char* k = keys; *k; ++k) {
        // The character itself serves as the keysym name, which works for letters and digits but
        // not for a space, whose keysym is called "space".
        const char name[2] = {*k, 0};
        key(name);
    }
    key("Return");
    return testsupport::waitUntil([&] { return !popupShown(); });
}

unsigned long long Driver::pixelHash(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, window_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // A rectangle reaching outside the window makes XGetImage fail; the error handler swallows the
    // error and the result is 0.
    if (!image) return 0;
    unsigned long long hash = 1469598103934665603ull;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) hash = (hash ^ XGetPixel(image, column, row)) * 1099511628211ull;
    XDestroyImage(image);
    return hash;
}

}  // namespace wizarde2e
