// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// While alive, X protocol errors on the display (a window that closed meanwhile, say) are swallowed
// instead of ending the program; failed calls report through their own results.

typedef struct _XDisplay Display;

namespace platform {

class IgnoreX11Errors {
public:
    // Sync: errors of earlier requests are collected before the guard starts, and those of its own
    // requests still in flight when it ends, at one round trip each.
    // RepliedOnly: for requests that wait for their reply, whose errors have arrived when they return;
    // no round trip is added, which keeps a request made every frame at one.
    enum class Collect { Sync, RepliedOnly };
    explicit IgnoreX11Errors(Display* display, Collect collect = Collect::Sync);
    ~IgnoreX11Errors();
    IgnoreX11Errors(const IgnoreX11Errors&) = delete;
    IgnoreX11Errors& operator=(const IgnoreX11Errors&) = delete;

    // Whether an error arrived since construction (with Sync, after syncing with the server).
    bool failed();

private:
    Display* display_;
    Collect collect_;
    int (*previous_)(Display*, void*) = nullptr;
};

}  // namespace platform
