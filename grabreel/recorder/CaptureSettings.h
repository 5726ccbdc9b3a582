// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What one recording captures and how it ends, as a value: built once from the wizard's controls when
// Start is pressed (captureSettingsFromControls), or by any other front end (a command line) on its own.
// Nothing here reads a widget.

#include <cstdint>
#include <string>

#include "avifile/AVIFile.h"
#include "grabreel/recorder/CaptureMode.h"
#include "grabreel/recorder/FrameTiming.h"
#include "platform/Geometry.h"
#include "platform/WindowId.h"

struct CaptureSettings {
    CaptureMode mode = CaptureMode::EntireScreen;
    platform::WindowId targetWindow = 0;  // window mode: the window; 0 means the whole screen
    // CaptureRect: the area copied, measured from the source's top-left corner (the window's frame or the
    // screen); in follow-mouse mode (0, 0, width, height), placed around the pointer at every frame.
    platform::Rect area{0, 0, 320, 200};
    bool includeCursor = false;
    int32_t framesPerSecond = 30;  // 10, 15, 20, 25 or 30
    std::string outputFile;
    AVICOMPRESSOPTIONS compressOptions{};  // fccHandler 0: Full Frames
    uint32_t timeLimitSeconds = 0;         // 0: no limit
    recording::WriteFailureAction onWriteFailure = recording::WriteFailureAction::DropFrame;
};
