// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What one recording captures and how it ends, as a value: built once from the wizard's controls when
// Start is pressed, or by the command line from its options. Nothing here reads a widget or names a
// container format.

#include <cstdint>
#include <string>

#include "grabreel/recorder/CaptureMode.h"
#include "grabreel/recorder/FrameTiming.h"
#include "platform/Geometry.h"
#include "platform/SoundCapture.h"
#include "platform/WindowId.h"

// The compressor, by the codec table's own key (its AVI code; 0 is Full Frames), and its settings.
struct CompressionChoice {
    uint32_t codec = 0;
    uint32_t quality = 0;        // 1 to 10000; 0: the compressor's default
    uint32_t keyFrameEvery = 0;  // 0: the compressor's default
};

struct CaptureSettings {
    CaptureMode mode = CaptureMode::EntireScreen;
    platform::WindowId targetWindow = 0;  // window mode: the window; 0 means the whole screen
    // CaptureRect: the area copied, measured from the source's top-left corner (the window's frame or the
    // screen); in follow-mouse mode (0, 0, width, height), placed around the pointer at every frame.
    platform::Rect area{0, 0, 320, 200};
    bool includeCursor = false;
    int32_t framesPerSecond = 30;
    std::string outputFile;
    bool replaceExisting = false;  // an existing file of that name is replaced (never written through)
    CompressionChoice compression;
    uint32_t timeLimitSeconds = 0;  // 0: no limit
    recording::WriteFailureAction onWriteFailure = recording::WriteFailureAction::DropFrame;
    platform::SoundChoice sound;  // no sound unless chosen
};
