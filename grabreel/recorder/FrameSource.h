// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a recording's frames come from. The source says what it makes (FrameFormat), the recorder asks
// for a fixed set of frames once, before the recording, and then has the source copy the screen into
// one of them per frame period; a frame is handed to the writing side between two copies, so the source
// never sees it while it is read.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/PixelLayout.h"

namespace recording {

// What every frame of a source holds: its size, the pixel layout, and how its rows lie in memory. The
// sink's stream format is built from this, not from any other description of the screen.
struct FrameFormat {
    int32_t width = 0;
    int32_t height = 0;
    platform::PixelLayout layout;
    int32_t bytesPerLine = 0;  // from one row's start to the next
    bool topRowFirst = true;   // the first row in memory is the picture's top row
};

// One frame's pixels, in the source's FrameFormat.
class CapturedFrame {
  public:
    virtual ~CapturedFrame() = default;
    virtual const platform::PixelView& pixels() const = 0;
};

// How a copy's picture compares with the one the source copied before it.
enum class CopyChange {
    Unknown,    // the source cannot tell
    Changed,    // something in the capture area was drawn since
    Unchanged,  // the same picture: nothing in the capture area was drawn since
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // What the frames hold; fixed for the source's life.
    virtual FrameFormat format() const = 0;
    // A frame the copies can land in, of the capture area's size; null when memory ran out.
    // Called before the recording starts, on the recording control's thread.
    virtual std::unique_ptr<CapturedFrame> makeFrame() = 0;
    // Copies the capture area as it is now into frame (a frame made by makeFrame), the cursor drawn in
    // when asked. False when the screen can no longer be copied, which ends the recording.
    // Called on the recording control's thread only.
    virtual bool copy(CapturedFrame& frame) = 0;
    // Why the last copy failed, in the words the user is shown; empty when the source cannot say.
    virtual std::string failureReason() const { return {}; }
    // Where it can, what changed between the last successful copy and the one before it.
    virtual CopyChange lastCopyChange() const { return CopyChange::Unknown; }
};

}  // namespace recording
