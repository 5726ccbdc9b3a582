// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/X11ErrorTrap.h"

namespace platform::x11 {

namespace {
// Counts X errors for the trap this points to; each trap saves the previous pointer and handler
// and puts both back, so traps must end in reverse order of creation.
X11ErrorTrap* innermost = nullptr;
}

int X11ErrorTrap::countError(Display*, XErrorEvent*) {
    if (innermost) ++innermost->errors_;
    return 0;
}

X11ErrorTrap::X11ErrorTrap(Display* display, Collect collect)
    : display_(display), collect_(collect), outer_(innermost) {
    if (collect_ == Collect::Sync) XSync(display_, False);
    previous_ = XSetErrorHandler(countError);
    innermost = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    // Errors still in flight must arrive before innermost moves back, or the outer trap would
    // count them.
    if (collect_ == Collect::Sync) XSync(display_, False);
    innermost = outer_;
    XSetErrorHandler(previous_);
}

bool X11ErrorTrap::failed() {
    if (collect_ == Collect::Sync) XSync(display_, False);
    return errors_ != 0;
}

}  // namespace platform::x11
