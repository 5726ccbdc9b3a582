// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a recording's frames come from. The recorder asks for a fixed set of frames once, before the
// recording, and then has the source copy the screen into one of them per frame period; a frame is
// handed to the writing side between two copies, so the source never sees it while it is read.

#include <memory>

#include "platform/PixelLayout.h"

namespace recording {

// One frame's pixels, top row first, in the source's own layout.
class CapturedFrame {
  public:
    virtual ~CapturedFrame() = default;
    virtual const platform::PixelView& pixels() const = 0;
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // A frame the copies can land in, of the capture area's size; null when memory ran out.
    // Called before the recording starts, on the recording control's thread.
    virtual std::unique_ptr<CapturedFrame> makeFrame() = 0;
    // Copies the capture area as it is now into frame (a frame made by makeFrame), the cursor drawn in
    // when asked. False when the screen can no longer be copied, which ends the recording.
    // Called on the recording control's thread only.
    virtual bool copy(CapturedFrame& frame) = 0;
};

}  // namespace recording
