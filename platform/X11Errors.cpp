// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/X11Errors.h"

#include <X11/Xlib.h>

namespace platform {

namespace {
// Xlib's handler is process-wide; the UI thread is the only one using the program's connection.
int errorsSeen = 0;
int countError(Display*, XErrorEvent*) {
    ++errorsSeen;
    return 0;
}
using Handler = int (*)(Display*, XErrorEvent*);
}  // namespace

IgnoreX11Errors::IgnoreX11Errors(Display* display, Collect collect) : display_(display), collect_(collect) {
    if (collect_ == Collect::Sync) XSync(display_, False);
    errorsSeen = 0;
    previous_ = reinterpret_cast<int (*)(Display*, void*)>(XSetErrorHandler(countError));
}

IgnoreX11Errors::~IgnoreX11Errors() {
    if (collect_ == Collect::Sync) XSync(display_, False);
    XSetErrorHandler(reinterpret_cast<Handler>(previous_));
}

bool IgnoreX11Errors::failed() {
    if (collect_ == Collect::Sync) XSync(display_, False);
    return errorsSeen != 0;
}

}  // namespace platform
