// SPDX-License-Identifier: GPL-2.0-or-later
// The frame tick's arithmetic: sample positions from elapsed time, elapsed time across the clock's
// wrap, and what a tick does.
#include <gtest/gtest.h>

#include "grabreel/recorder/FrameTiming.h"

namespace {

using namespace recording;

TEST(FrameTiming, SampleIsTheNumberOfWholeFramePeriodsElapsed) {
    struct Case {
        int32_t fps;
        uint32_t elapsedMs;
        uint32_t sample;
    };
    const Case cases[] = {
        {30, 0, 0},
        {30, 33, 0},
        {30, 34, 1},
        {30, 999, 29},
        {30, 1000, 30},
        {10, 99, 0},
        {10, 100, 1},
        {10, 350, 3},
        {15, 66, 0},
        {15, 67, 1},
        {25, 40, 1},
        {20, 86'400'000, 1'728'000},
        // 30 * 2^32 overflows 32 bits; the product is taken in 64.
        {30, 0xFFFFFFFFu, 128'849'018},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sampleNumber(c.fps, c.elapsedMs), c.sample) << c.fps << " fps, " << c.elapsedMs << " ms";
}

TEST(FrameTiming, ElapsedTimeIsCorrectAcrossTheClocksWrap) {
    struct Case {
        uint32_t start;
        uint32_t now;
        uint32_t elapsed;
    };
    const Case cases[] = {
        {1000, 1033, 33},
        {0xFFFFFFF0u, 0xFFFFFFFFu, 15},
        {0xFFFFFFF0u, 0x00000010u, 32},  // the clock wrapped between start and now
        {0xFFFFFC18u, 0x00000000u, 1000},
        {5, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(elapsedMilliseconds(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
}

TEST(FrameTiming, ASamplePositionIsWrittenOnce) {
    EXPECT_FALSE(sampleAlreadyWritten(std::nullopt, 0));
    EXPECT_TRUE(sampleAlreadyWritten(0u, 0));
    EXPECT_FALSE(sampleAlreadyWritten(0u, 1));
    EXPECT_FALSE(sampleAlreadyWritten(29u, 31));  // a late tick leaves 30 empty and writes 31
}

TEST(FrameTiming, OnlyTheSecondToleranceEndsTheProgramOnAFailedWrite) {
    EXPECT_EQ(writeFailureAction(0), WriteFailureAction::DropFrame);
    EXPECT_EQ(writeFailureAction(1), WriteFailureAction::EndProgram);
    EXPECT_EQ(writeFailureAction(-1), WriteFailureAction::DropFrame);
}

}  // namespace
