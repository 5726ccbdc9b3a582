// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Property.h"

namespace platform::x11 {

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
    const std::vector<unsigned long> onRoot = windowList(display, DefaultRootWindow(display), check);
    if (onRoot.size() != 1 || !onRoot[0]) return 0;
    const std::vector<unsigned long> onSelf = windowList(display, onRoot[0], check);
    return onSelf.size() == 1 && onSelf[0] == onRoot[0] ? onRoot[0] : 0;
}

bool hasWmState(Display* display, Window window) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    return readProperty(display, window, wmState, AnyPropertyType).type != None;
}

// The application's window inside a frame of a window manager without EWMH lists: the one that
// carries WM_STATE, searched a few levels down; the window itself when there is none.
Window clientWindowOf(Display* display, Window top, int depth = 3) {
    if (hasWmState(display, top) || depth == 0) return top;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, top, &root, &parent, &children, &count)) return top;
    const XPtr<Window> owned(children);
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
    const XPtr<Window> owned(children);
    // XQueryTree lists the children bottom first.
    for (unsigned i = count; i-- > 0;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.override_redirect || attributes.c_class == InputOnly) continue;
        windows.push_back(clientWindowOf(display, children[i]));
    }
    return windows;
}

std::optional<Rect> rootRect(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, x + attributes.width, y + attributes.height};
}

class X11OuterRectTracker final : public OuterRectTracker {
  public:
    X11OuterRectTracker(Display* display, WindowId window) : display_(display), window_(window) {}
    std::optional<Rect> current() override;

  private:
    bool lookUp();
    Display* display_;
    Window window_;
    Window frame_ = 0;  // the window, or its frame window
    Rect extents_;      // what the frame adds on each side when it is not a window of its own
};

}  // namespace

std::vector<WindowId> X11WindowList::topLevelWindows() {
    X11ErrorTrap trap(display_);
    if (supportingWindowManager(display_)) {
        const Atom stacking = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
        std::vector<unsigned long> windows = windowList(display_, DefaultRootWindow(display_), stacking);
        // The list runs bottom to top.
        std::reverse(windows.begin(), windows.end());
        if (!windows.empty()) return {windows.begin(), windows.end()};
    }
    return rootChildrenTopFirst(display_);
}

std::string X11WindowList::title(WindowId window) {
    if (!window) return {};
    X11ErrorTrap trap(display_);
    const Atom utf8String = XInternAtom(display_, "UTF8_STRING", False);
    const Atom netWmName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Property name = readProperty(display_, window, netWmName, utf8String);
    if (name.type == utf8String && name.format == 8 && name.count > 0) {
        const char* text = reinterpret_cast<const char*>(name.data.get());
        return std::string(text, strnlen(text, name.count));
    }

    XTextProperty wmName{};
    if (!XGetWMName(display_, window, &wmName) || !wmName.value) return {};
    const XPtr<unsigned char> owned(wmName.value);
    if (wmName.format != 8) return {};
    if (wmName.encoding == utf8String) {
        const char* text = reinterpret_cast<const char*>(wmName.value);
        return std::string(text, strnlen(text, wmName.nitems));
    }
    if (wmName.encoding != XA_STRING) {
        // COMPOUND_TEXT and the like: let Xlib convert.
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display_, &wmName, &list, &count) >= Success && list) {
            std::string text = count > 0 && list[0] ? list[0] : "";
            XFreeStringList(list);
            return text;
        }
    }
    return latin1ToUtf8(wmName.value, wmName.nitems);
}

std::string X11WindowList::className(WindowId window) {
    if (!window) return {};
    X11ErrorTrap trap(display_);
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return {};
    const XPtr<char> name(hint.res_name);
    const XPtr<char> className(hint.res_class);
    if (!hint.res_class) return {};
    const auto* text = reinterpret_cast<const unsigned char*>(hint.res_class);
    return latin1ToUtf8(text, std::char_traits<char>::length(hint.res_class));
}

void X11WindowList::raise(WindowId window) {
    if (!window) return;
    X11ErrorTrap trap(display_);
    const Atom restack = XInternAtom(display_, "_NET_RESTACK_WINDOW", False);
    const std::vector<unsigned long> supported =
        supportingWindowManager(display_) ? longList(display_, DefaultRootWindow(display_),
                                                     XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM)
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
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &request);
    } else {
        // Without a window manager this takes effect at once; with one it asks the manager to raise it.
        XRaiseWindow(display_, window);
    }
    // The request reaches the server before anything the program stacks against it afterwards.
    XSync(display_, False);
}

bool X11OuterRectTracker::lookUp() {
    if (!window_) return false;
    X11ErrorTrap trap(display_);
    const Window frame = topLevelAncestor(display_, window_);
    if (!frame) return false;
    frame_ = frame;
    extents_ = {};
    if (frame == window_) {
        const Atom extentsAtom = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
        const std::vector<unsigned long> extents = longList(display_, window_, extentsAtom, XA_CARDINAL);
        if (extents.size() == 4)
            extents_ = {static_cast<int32_t>(extents[0]), static_cast<int32_t>(extents[2]),
                        static_cast<int32_t>(extents[1]), static_cast<int32_t>(extents[3])};
    }
    return true;
}

std::optional<Rect> X11OuterRectTracker::current() {
    if (!window_) return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!frame_ && !lookUp()) return std::nullopt;
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        bool read = false;
        {
            X11ErrorTrap trap(display_, X11ErrorTrap::Collect::RepliedOnly);
            read = XGetGeometry(display_, frame_, &root, &x, &y, &width, &height, &border, &depth) &&
                   !trap.failed();
        }
        if (read) {
            const auto b = static_cast<int32_t>(border);
            return Rect{x - extents_.left, y - extents_.top,
                        x + static_cast<int32_t>(width) + 2 * b + extents_.right,
                        y + static_cast<int32_t>(height) + 2 * b + extents_.bottom};
        }
        frame_ = 0;  // the frame has gone: the window may have a new one, or be gone itself
    }
    return std::nullopt;
}

std::optional<Rect> X11WindowList::outerRect(WindowId window) {
    if (!window) return std::nullopt;
    X11ErrorTrap trap(display_);  // the window may close at any moment
    const Window frame = topLevelAncestor(display_, window);
    if (!frame) return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, frame, &attributes)) return std::nullopt;
    // The outer edge includes the frame's own border width.
    const int border = attributes.border_width;
    Rect outer{attributes.x, attributes.y, attributes.x + attributes.width + 2 * border,
               attributes.y + attributes.height + 2 * border};
    if (frame == window) {
        // Not reparented: a window manager that draws its frame without a frame window announces the
        // frame's widths (left, right, top, bottom) instead.
        const Atom extentsAtom = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
        const std::vector<unsigned long> extents = longList(display_, window, extentsAtom, XA_CARDINAL);
        if (extents.size() == 4) {
            outer.left -= static_cast<int32_t>(extents[0]);
            outer.right += static_cast<int32_t>(extents[1]);
            outer.top -= static_cast<int32_t>(extents[2]);
            outer.bottom += static_cast<int32_t>(extents[3]);
        }
    }
    return outer;
}

std::optional<Rect> X11WindowList::clientRect(WindowId window) {
    if (!window) return std::nullopt;
    X11ErrorTrap trap(display_);
    return rootRect(display_, window);
}

bool X11WindowList::visible(WindowId window) {
    if (!window) return false;
    X11ErrorTrap trap(display_);
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool X11WindowList::visibleWithFrame(WindowId window) {
    if (!window) return false;
    X11ErrorTrap trap(display_);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable)
        return true;
    const Window frame = topLevelAncestor(display_, window);
    return frame && frame != window && XGetWindowAttributes(display_, frame, &attributes) &&
           attributes.map_state == IsViewable;
}

std::unique_ptr<OuterRectTracker> X11WindowList::trackOuterRect(WindowId window) {
    return std::make_unique<X11OuterRectTracker>(display_, window);
}

}  // namespace platform::x11
