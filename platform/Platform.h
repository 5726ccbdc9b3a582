// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The windowing system as the program sees it: one back end's services, or a null back end that says
// why the program cannot run here. Chosen by loadPlatform (PlatformLoader.h).

#include <string>

#include "platform/ScreenCapture.h"
#include "platform/WindowList.h"

namespace platform {

// What can be recorded here besides the entire screen: each reason is empty where the choice works, else
// why it does not, in words for the user (the wizard disables the choice and shows the reason).
struct CaptureChoices {
    std::string noWindow;   // a single window and a region within it
    std::string noPointer;  // a rectangle that follows the pointer
    std::string noPreview;  // the region preview, a window placed over the screen
};

class Platform {
  public:
    virtual ~Platform() = default;

    // Empty when the services work; else why they cannot, in words for the user.
    virtual const std::string& unavailableReason() const = 0;
    bool available() const { return unavailableReason().empty(); }

    virtual WindowList& windows() = 0;
    virtual ScreenCapture& screen() = 0;

    virtual CaptureChoices captureChoices() const { return {}; }

    // The toolkit's plugin for this windowing system (Qt's platform name).
    virtual const char* toolkitPlugin() const { return "xcb"; }
};

}  // namespace platform
