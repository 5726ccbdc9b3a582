// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/X11WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/X11Display.h"
#include "platform/X11Errors.h"
#include "platform/X11Property.h"

namespace platform {

namespace {

std::string latin1ToUtf8(const unsigned char* text, size_t length) {
    std::string utf8;
    for (size_t i = 0; i < length && text[i]; ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// The window manager's check window, or 0 when no EWMH window manager runs. A window manager that died
// leaves its property behind, so the check window must still exist and point to itself.
Window supportingWindowManager(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<unsigned long> onRoot = x11::windowList(display, DefaultRootWindow(display), check);
    if (onRoot.size() != 1 || !onRoot[0]) return 0;
    const std::vector<unsigned long> onSelf = x11::windowList(display, onRoot[0], check);
    return onSelf.size() == 1 && onSelf[0] == onRoot[0] ? onRoot[0] : 0;
}

bool hasWmState(Display* display, Window window) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    return x11::readProperty(display, window, wmState, AnyPropertyType).type != None;
}

// The application's window inside a frame of a window manager without EWMH lists: the one that
// carries WM_STATE, searched a few levels down; the window itself when there is none.
Window clientWindowOf(Display* display, Window top, int depth = 3) {
    if (hasWmState(display, top) || depth == 0) return top;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return top;
    const x11::XPtr<Window> owned(children);
    for (unsigned i = 0; i < count; ++i) {
        const Window found = clientWindowOf(display, children[i], depth - 1);
        if (found != children[i] || hasWmState(display, found)) return found;
    }
    return top;
}

std::vector<WindowId> rootChildrenTopFirst(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<WindowId> windows;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return windows;
    const x11::XPtr<Window> owned(children);
    // XQueryTree lists the children bottom first.
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.override_redirect || attributes.c_class == InputOnly) continue;
        windows.push_back(clientWindowOf(display, children[i]));
    }
    return windows;
}

}  // namespace

bool windowManagerRunning() {
    Display* display = x11Display();
    if (!display) return false;
    IgnoreX11Errors ignore(display);
    return supportingWindowManager(display) != 0;
}

std::vector<WindowId> topLevelWindows() {
    Display* display = x11Display();
    if (!display) return {};
    IgnoreX11Errors ignore(display);
    if (supportingWindowManager(display)) {
        const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
        std::vector<unsigned long> windows = x11::windowList(display, DefaultRootWindow(display), stacking);
        // The list runs bottom to top.
        std::reverse(windows.begin(), windows.end());
        if (!windows.empty()) return {windows.begin(), windows.end()};
    }
    return rootChildrenTopFirst(display);
}

std::string windowTitle(WindowId window) {
    Display* display = x11Display();
    if (!display || !window) return {};
    IgnoreX11Errors ignore(display);
    const Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const x11::Property name = x11::readProperty(display, window, netWmName, utf8String);
    if (name.type == utf8String && name.format == 8 && name.count > 0) {
        const char* text = reinterpret_cast<const char*>(name.data.get());
        return std::string(text, strnlen(text, name.count));
    }

    XTextProperty wmName{};
    if (!XGetWMName(display, window, &wmName) || !wmName.value) return {};
    const x11::XPtr<unsigned char> owned(wmName.value);
    if (wmName.format != 8) return {};
    if (wmName.encoding == utf8String) {
        const char* text = reinterpret_cast<const char*>(wmName.value);
        return std::string(text, strnlen(text, wmName.nitems));
    }
    if (wmName.encoding != XA_STRING) {
        // COMPOUND_TEXT and the like: let Xlib convert.
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display, &wmName, &list, &count) >= Success && list) {
            std::string text = count > 0 && list[0] ? list[0] : "";
            XFreeStringList(list);
            return text;
        }
    }
    return latin1ToUtf8(wmName.value, wmName.nitems);
}

std::string windowClassName(WindowId window) {
    Display* display = x11Display();
    if (!display || !window) return {};
    IgnoreX11Errors ignore(display);
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return {};
    const x11::XPtr<char> name(hint.res_name);
    const x11::XPtr<char> className(hint.res_class);
    if (!hint.res_class) return {};
    const auto* text = reinterpret_cast<const unsigned char*>(hint.res_class);
    return latin1ToUtf8(text, std::char_traits<char>::length(hint.res_class));
}

void raiseWindow(WindowId window) {
    Display* display = x11Display();
    if (!display || !window) return;
    IgnoreX11Errors ignore(display);
    const Atom restack = XInternAtom(display, "_NET_RESTACK_WINDOW", False);
    const std::vector<unsigned long> supported =
        supportingWindowManager(display)
            ? x11::longList(display, DefaultRootWindow(display),
                            XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM)
            : std::vector<unsigned long>{};
    if (std::ranges::find(supported, restack) != supported.end()) {
        // Raised as a pager raises it, without the activation that would take the keyboard focus
        // away from the program.
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = restack;
        request.xclient.format = 32;
        request.xclient.data.l[0] = 2;     // on the user's behalf
        request.xclient.data.l[1] = None;  // no sibling: the top of its layer
        request.xclient.data.l[2] = Above;
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &request);
    } else {
        // Without a window manager this takes effect at once; with one it asks the manager to raise it.
        XRaiseWindow(display, window);
    }
    // The request reaches the server before anything the program stacks against it afterwards.
    XSync(display, False);
}

}  // namespace platform
