// SPDX-License-Identifier: GPL-2.0-or-later
// Time from an injected XTest event to the watch's callback, on a private Xvfb server, beside the time
// a plain X client takes to receive the same event. Prints medians and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include "hookling/hookling.h"
#include "tests/support/XServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Samples = 1000;

int escapes = 0;
int movesSeen = 0;
void onEscape() {
    ++escapes;
}
void onMove(int32_t, int32_t) {
    ++movesSeen;
}

struct Figures {
    double medianUs = 0, p90Us = 0;
};

Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

// Times inject() until done() holds, once per sample; wait() blocks for the next event.
Figures measure(const std::function<void(int)>& inject, const std::function<bool(int)>& done,
                const std::function<void()>& wait) {
    std::vector<double> us;
    for (int i = 0; i < Samples; ++i) {
        const auto start = Clock::now();
        inject(i);
        while (!done(i)) wait();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return figures(us);
}

}  // namespace

int main() {
    testsupport::XvfbServer server;
    server.makeDefault();
    Display* injector = XOpenDisplay(nullptr);
    if (!injector) return 1;
    const auto moveTo = [&](int i) {
        XTestFakeMotionEvent(injector, 0, 100 + i % 2, 100, CurrentTime);
        XFlush(injector);
    };
    const auto iterate = [] { g_main_context_iteration(nullptr, TRUE); };

    // A focused window under the pointer that takes the events, as on a desktop. The server sends a
    // recording's data out together with other output, so an event no client takes would wait for
    // the next one.
    Display* client = XOpenDisplay(nullptr);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PointerMotionMask | KeyPressMask;
    const Window window = XCreateWindow(client, DefaultRootWindow(client), 0, 0, 400, 400, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWEventMask, &attributes);
    XMapWindow(client, window);
    XSync(client, False);
    XSetInputFocus(client, window, RevertToPointerRoot, CurrentTime);
    XSync(client, False);

    if (!StartMoveHook(nullptr, onMove)) return 1;
    const Figures move = measure(
        moveTo, [](int i) { return movesSeen > i; }, iterate);
    EndMouseHook();

    const KeyCode escape = XKeysymToKeycode(injector, XK_Escape);
    if (!StartKBHook(nullptr, onEscape)) return 1;
    const Figures esc = measure(
        [&](int) {
            XTestFakeKeyEvent(injector, escape, True, CurrentTime);
            XTestFakeKeyEvent(injector, escape, False, CurrentTime);
            XFlush(injector);
        },
        [](int i) { return escapes > i; }, iterate);
    EndKBHook();

    // The same motion delivered to the plain client's window.
    XSync(client, True);  // drops what it was sent meanwhile
    int motions = 0;
    const Figures direct = measure(
        moveTo, [&](int i) { return motions > i; },
        [&] {
            XEvent event;
            XNextEvent(client, &event);
            if (event.type == MotionNotify) ++motions;
        });
    XCloseDisplay(client);
    XCloseDisplay(injector);

    std::printf("hookling: injected XTest event to callback, %d samples each, on Xvfb\n", Samples);
    std::printf("  move watch (motion)        median %7.1f us   p90 %7.1f us   %.2fx a plain client\n",
                move.medianUs, move.p90Us, move.medianUs / direct.medianUs);
    std::printf("  Esc watch (key down)       median %7.1f us   p90 %7.1f us   %.2fx a plain client\n",
                esc.medianUs, esc.p90Us, esc.medianUs / direct.medianUs);
    std::printf("  plain client MotionNotify  median %7.1f us   p90 %7.1f us\n", direct.medianUs,
                direct.p90Us);
    return 0;
}
