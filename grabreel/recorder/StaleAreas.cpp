// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/StaleAreas.h"

#include <algorithm>
#include <cstdint>

namespace recording {

namespace {

using platform::Rect;

// Keeps for each pooled frame either a short list of rectangles to copy again or a flag that
// stands for the whole of it. Reports from the screen are clipped to the captured area, shifted
// into frame coordinates and merged into the record of every frame. planFor reads a frame's record
// and updated clears it, so drawnInto has to follow updated, or the area drawn would be forgotten.
bool empty(const Rect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

bool contains(const Rect& outer, const Rect& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

Rect bounds(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

int64_t areaOf(const Rect& r) {
    return int64_t{r.width()} * int64_t{r.height()};
}

}  // namespace

size_t StaleAreas::addFrame() {
    frames_.push_back({});
    return frames_.size() - 1;
}

void StaleAreas::add(Frame& frame, const Rect& area) const {
    if (frame.whole) return;
    for (const Rect& held : frame.areas)
        if (contains(held, area)) return;
    // The new area replaces those it covers, so repeated drawing in one place does not use up the
    // list.
    std::erase_if(frame.areas, [&](const Rect& held) { return contains(area, held); });
    frame.areas.push_back(area);
    // The 17th area turns the list into one box, which may take in pixels that are not stale but
    // misses none that are.
    if (frame.areas.size() > kMaxAreas) {
        Rect box = frame.areas.front();
        for (const Rect& held : frame.areas) box = bounds(box, held);
        frame.areas = {box};
    }
    // Overlaps count twice, which only errs towards one whole copy.
    int64_t stale = 0;
    for (const Rect& held : frame.areas) stale += areaOf(held);
    // Half the frame is enough: at 100 by 100, areas adding up to 5000 pixels make it whole. From
    // then on the flag alone counts, and add returns early until updated clears it.
    if (2 * stale >= int64_t{area_.width()} * int64_t{area_.height()}) {
        frame.whole = true;
        frame.areas.clear();
    }
}

bool StaleAreas::changed(const std::vector<Rect>& screenAreas) {
    bool any = false;
    for (const Rect& drawn : screenAreas) {
        const Rect cut{std::max(drawn.left, area_.left), std::max(drawn.top, area_.top),
                       std::min(drawn.right, area_.right), std::min(drawn.bottom, area_.bottom)};
        if (empty(cut)) continue;
        any = true;
        // With the captured area starting at left 100, an area drawn from 90 to 150 is cut to 100
        // to 150 and becomes 0 to 50 in the frame.
        const Rect inFrame{cut.left - area_.left, cut.top - area_.top, cut.right - area_.left,
                           cut.bottom - area_.top};
        for (Frame& frame : frames_) add(frame, inFrame);
    }
    return any;
}

bool StaleAreas::mostlyDrawn(const std::vector<Rect>& screenAreas) const {
    // Overlaps count twice, as for a frame's stale areas.
    int64_t drawn = 0;
    for (const Rect& area : screenAreas) {
        const Rect cut{std::max(area.left, area_.left), std::max(area.top, area_.top),
                       std::min(area.right, area_.right), std::min(area.bottom, area_.bottom)};
        if (!empty(cut)) drawn += areaOf(cut);
    }
    // Without the first test, a captured area of no size would count as mostly drawn, since 0 >= 0
    // holds.
    return drawn > 0 && 2 * drawn >= int64_t{area_.width()} * int64_t{area_.height()};
}

void StaleAreas::everything() {
    for (Frame& frame : frames_) {
        frame.whole = true;
        frame.areas.clear();
    }
}

CopyPlan StaleAreas::planFor(size_t frame) const {
    if (frame >= frames_.size()) return {true, {}};
    return {frames_[frame].whole, frames_[frame].areas};
}

void StaleAreas::updated(size_t frame) {
    if (frame >= frames_.size()) return;
    frames_[frame].whole = false;
    frames_[frame].areas.clear();
}

void StaleAreas::drawnInto(size_t frame, Rect area) {
    if (frame >= frames_.size()) return;
    const Rect cut{std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, area_.width()),
                   std::min(area.bottom, area_.height())};
    if (!empty(cut)) add(frames_[frame], cut);
}

}  // namespace recording
