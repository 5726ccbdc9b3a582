// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one place the overlay reaches the toolkit's native connection to the display.

#include <memory>

#include "platform/OverlayTranslucency.h"

namespace platform {

// Translucency on the connection the toolkit created its windows on: the X11 one while Qt runs on X11,
// else one that does nothing (the offscreen platform of the widget tests). Needs the application object.
std::unique_ptr<OverlayTranslucency> toolkitOverlayTranslucency();

}  // namespace platform
