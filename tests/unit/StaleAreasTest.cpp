// SPDX-License-Identifier: GPL-2.0-or-later
// Which parts of each pooled frame a copy must fetch: frames brought up to date at different times owe
// different areas, and a frame that is fetched in parts must end up holding every change since its
// last copy.
#include <gtest/gtest.h>

#include <vector>

#include "grabreel/recorder/StaleAreas.h"

using platform::Rect;
using recording::CopyPlan;
using recording::StaleAreas;

namespace {

// The capture area is 100 x 100 at (200, 100) on the screen.
const Rect kArea{200, 100, 300, 200};

bool clean(const CopyPlan& plan) {
    return !plan.whole && plan.areas.empty();
}

}  // namespace

TEST(StaleAreas, EachFrameOwesWhatWasDrawnSinceItsOwnLastCopyInFrameCoordinates) {
    StaleAreas stale(kArea);
    const size_t a = stale.addFrame(), b = stale.addFrame();
    EXPECT_TRUE(stale.planFor(a).whole) << "a new frame holds nothing yet";
    stale.updated(a);
    EXPECT_TRUE(clean(stale.planFor(a)));

    // Drawn on the screen: one area inside, one half outside, one wholly outside the capture area.
    EXPECT_TRUE(stale.changed({{210, 110, 220, 120}, {290, 190, 320, 230}, {0, 0, 50, 50}}));
    stale.updated(b);
    EXPECT_FALSE(stale.changed({{0, 0, 199, 99}})) << "nothing drawn inside the area";
    EXPECT_TRUE(stale.changed({{250, 150, 260, 160}}));

    EXPECT_EQ(stale.planFor(a).areas,
              (std::vector<Rect>{{10, 10, 20, 20}, {90, 90, 100, 100}, {50, 50, 60, 60}}));
    EXPECT_FALSE(stale.planFor(a).whole);
    EXPECT_EQ(stale.planFor(b).areas, (std::vector<Rect>{{50, 50, 60, 60}}));

    // The cursor drawn into b after its copy is fetched again next time, in b only.
    stale.updated(b);
    stale.drawnInto(b, {95, -5, 110, 8});
    EXPECT_EQ(stale.planFor(b).areas, (std::vector<Rect>{{95, 0, 100, 8}}));
    EXPECT_EQ(stale.planFor(a).areas.size(), 3u);
}

TEST(StaleAreas, ManyAreasBecomeTheirBoundsAndMostOfTheFrameAWholeCopy) {
    struct Case {
        const char* what;
        std::vector<Rect> drawn;  // screen coordinates, one report each
        CopyPlan expected;
    };
    std::vector<Rect> dots;
    for (int i = 0; i <= static_cast<int>(StaleAreas::kMaxAreas); ++i)
        dots.push_back({200 + 2 * i, 100, 201 + 2 * i, 101});
    const std::vector<Case> cases = {
        {"an area inside one held is not added",
         {{200, 100, 240, 140}, {210, 110, 220, 120}},
         {false, {{0, 0, 40, 40}}}},
        {"an area that holds earlier ones replaces them",
         {{210, 110, 220, 120}, {200, 100, 240, 140}},
         {false, {{0, 0, 40, 40}}}},
        {"past the most areas: their bounding box", dots, {false, {{0, 0, 2 * 16 + 1, 1}}}},
        {"half of the frame: whole", {{200, 100, 300, 150}}, {true, {}}},
        {"halves that add up: whole", {{200, 100, 300, 125}, {200, 175, 300, 200}}, {true, {}}},
    };
    for (const Case& c : cases) {
        StaleAreas stale(kArea);
        const size_t frame = stale.addFrame();
        stale.updated(frame);
        for (const Rect& drawn : c.drawn) stale.changed({drawn});
        const CopyPlan plan = stale.planFor(frame);
        EXPECT_EQ(plan.whole, c.expected.whole) << c.what;
        EXPECT_EQ(plan.areas, c.expected.areas) << c.what;
    }

    StaleAreas stale(kArea);
    const size_t frame = stale.addFrame();
    stale.updated(frame);
    stale.everything();
    EXPECT_TRUE(stale.planFor(frame).whole) << "the screen could not say what changed";
}

// Full motion is judged on what was drawn between two copies alone, inside the captured area only.
TEST(StaleAreas, MostlyDrawnWhenHalfTheCapturedAreaWasDrawnSinceTheLastCopy) {
    const StaleAreas stale(kArea);
    struct Case {
        const char* what;
        std::vector<Rect> drawn;
        bool mostly;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"the whole screen", {{0, 0, 1920, 1080}}, true},
        {"exactly half", {{200, 100, 300, 150}}, true},
        {"just under half", {{200, 100, 300, 149}}, false},
        {"two quarters", {{200, 100, 250, 150}, {250, 150, 300, 200}}, true},
        {"most of it outside the area", {{0, 0, 1000, 120}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(stale.mostlyDrawn(c.drawn), c.mostly) << c.what;
}
