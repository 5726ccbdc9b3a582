// SPDX-License-Identifier: GPL-2.0-or-later
// The five watch functions: the Esc watch, and one pointer watch of either kind (snap or move).
#include "hookling.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <utility>

#include "RecordWatch.h"

using hookling::InputEvent;
using hookling::RecordWatch;

namespace {

// The library's whole state. Every export and every watch runs on the thread that started the
// watches, so there is nothing to lock.
RecordWatch* KBHook = nullptr;
HooklingEscapeCallback KBCallback = nullptr;
RecordWatch* MouseHook = nullptr;  // the snap or the move watch
HooklingWindow SnapWindow = 0;
HooklingMoveCallback MoveCallback = nullptr;

void KBHookProc(RecordWatch& watch, const InputEvent& event) {
    // Held keys repeat as further key-downs. With Alt held, Esc is a system key and does not count.
    if (event.type == KeyPress && watch.baseKeysym(event.detail) == XK_Escape && !(event.state & Mod1Mask) &&
        KBCallback)
        KBCallback();
}

void MoveHookProc(RecordWatch&, const InputEvent& event) {
    if (MoveCallback) MoveCallback(event.rootX, event.rootY);
}

struct WindowArea {
    Window window = None;
    int x = 0;  // of the inside (client) area, in root coordinates
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// The innermost window at a root position. None over the bare root window, over the window skip or
// over anything inside it.
WindowArea innermostWindowAt(Display* display, Window root, int rootX, int rootY, Window skip) {
    Window window = root;
    int x = rootX, y = rootY;
    while (true) {
        if (window == skip) return {};
        Window child = None;
        if (!XTranslateCoordinates(display, root, window, rootX, rootY, &x, &y, &child)) return {};
        if (child == None) break;
        window = child;
    }
    if (window == root) return {};
    Window geometryRoot = None;
    int left = 0, top = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, window, &geometryRoot, &left, &top, &width, &height, &border, &depth))
        return {};
    return {window, rootX - x, rootY - y, width, height};
}

// Moves window onto area, in the window manager's topmost band where there is one, shown and raised.
void placeOver(Display* display, Window root, Window window, const WindowArea& area) {
    XMoveResizeWindow(display, window, area.x, area.y, area.width, area.height);
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsUnmapped) {
        // A window manager reads the state of a window as it is mapped, and is asked to change it after.
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<unsigned char*>(&above), 1);
    } else {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = state;
        message.xclient.format = 32;
        message.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
        message.xclient.data.l[1] = static_cast<long>(above);
        message.xclient.data.l[3] = 1;  // from an application
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    }
    XMapRaised(display, window);
}

void SnapHookProc(RecordWatch& watch, const InputEvent& event) {
    Display* display = watch.display();
    if (event.type != ButtonPress || event.detail != Button1 || !display) return;
    hookling::IgnoreXErrors guard(display);          // the windows may close at any moment
    const Window root = DefaultRootWindow(display);  // recorded events leave their root window out
    const WindowArea area = innermostWindowAt(display, root, event.rootX, event.rootY, SnapWindow);
    if (area.window != None) placeOver(display, root, SnapWindow, area);
}

}  // namespace

extern "C" {

HooklingHook StartKBHook(HooklingModule, HooklingEscapeCallback callback) {
    KBCallback = callback;  // before the watch exists, so that its first event finds it
    // A second Start replaces the first watch rather than leave it running with no way to end it.
    EndKBHook();
    KBHook = RecordWatch::open(KeyPress, KeyPress, KBHookProc);
    return KBHook;
}

HooklingHook StartMouseHook(HooklingModule, HooklingWindow window) {
    EndMouseHook();
    SnapWindow = window;
    MouseHook = RecordWatch::open(ButtonPress, ButtonPress, SnapHookProc);
    return MouseHook;
}

HooklingHook StartMoveHook(HooklingModule, HooklingMoveCallback callback) {
    EndMouseHook();
    MoveCallback = callback;
    MouseHook = RecordWatch::open(ButtonPress, MotionNotify, MoveHookProc);
    return MouseHook;
}

int32_t EndKBHook(void) {
    if (!KBHook) return 0;
    RecordWatch::end(std::exchange(KBHook, nullptr));
    return 1;
}

int32_t EndMouseHook(void) {
    if (!MouseHook) return 1;
    RecordWatch::end(std::exchange(MouseHook, nullptr));
    return 1;
}

}  // extern "C"

// A watch left installed at unload would have the main loop call into unmapped code.
__attribute__((destructor)) static void endWatchesOnUnload() {
    EndKBHook();
    EndMouseHook();
}
