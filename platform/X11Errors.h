// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// While alive, X protocol errors on the display (a window that closed meanwhile, say) are swallowed
// instead of ending the program; failed calls report through their own results.
// Errors of requests still in flight are collected by the XSync in the destructor.

typedef struct _XDisplay Display;

namespace platform {

class IgnoreX11Errors {
public:
    explicit IgnoreX11Errors(Display* display);
    ~IgnoreX11Errors();
    IgnoreX11Errors(const IgnoreX11Errors&) = delete;
    IgnoreX11Errors& operator=(const IgnoreX11Errors&) = delete;

    // Whether an error arrived since construction (syncs with the server first).
    bool failed();

private:
    Display* display_;
    int (*previous_)(Display*, void*) = nullptr;
};

}  // namespace platform
