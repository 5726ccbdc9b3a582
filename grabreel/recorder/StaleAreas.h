// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which parts of each pooled frame no longer show the screen. A frame keeps what it was last given, so
// a copy into it only needs the areas drawn on the screen since then: every change the screen reports
// is added to every frame, and a frame brought up to date starts clean. Too many small areas, or most
// of the frame, and the frame is copied whole.
//
// Used on the copying thread only.

#include <cstddef>
#include <vector>

#include "platform/Geometry.h"

namespace recording {

struct CopyPlan {
    bool whole = false;                 // copy the frame whole
    std::vector<platform::Rect> areas;  // else these areas, in frame coordinates (none: nothing to copy)
};

class StaleAreas {
  public:
    // Past this many separate areas a frame's areas become their bounding box.
    static constexpr size_t kMaxAreas = 16;

    // area: the captured part of the screen, in screen coordinates.
    explicit StaleAreas(platform::Rect area) : area_(area) {}

    // Frames are numbered from 0 in the order added; a new frame holds nothing yet, so it is wholly stale.
    size_t addFrame();
    // Areas drawn on the screen (screen coordinates) since the last report. True when any of them lies
    // in the captured area, that is when the picture differs from the last one copied.
    bool changed(const std::vector<platform::Rect>& screenAreas);
    // Whether areas drawn on the screen (screen coordinates) cover by themselves the share of the
    // captured area at which a frame is copied whole: full motion.
    bool mostlyDrawn(const std::vector<platform::Rect>& screenAreas) const;
    // Everything may have changed (the screen could not say): every frame is wholly stale.
    void everything();
    // What a copy into frame must fetch.
    CopyPlan planFor(size_t frame) const;
    // The frame was brought up to date by the plan's copy.
    void updated(size_t frame);
    // After the copy something was drawn into the frame itself (the cursor, in frame coordinates): the
    // next copy into it fetches that area again.
    void drawnInto(size_t frame, platform::Rect area);

  private:
    struct Frame {
        bool whole = true;
        std::vector<platform::Rect> areas;
    };
    void add(Frame& frame, const platform::Rect& area) const;

    platform::Rect area_;
    std::vector<Frame> frames_;
};

}  // namespace recording
