// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder's pipeline on its own: a clock the test sets, a source that stamps each copy with the
// time it was taken, and a sink that records what reaches it, can be held up, slowed down at random and
// made to fail. Nothing global: each test builds its own recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "grabreel/recorder/CaptureSession.h"
#include "grabreel/recorder/Recorder.h"

using namespace recording;

namespace {

// Eight pixels of four bytes make a 32-byte frame: cheap enough to make by the pool, yet with room
// for the four-byte stamp that identifies each copy.
constexpr int kWidth = 4, kHeight = 2;

// A frame that owns its bytes and a view into them. The view holds a raw pointer to the vector's
// storage, so the vector is sized once in the constructor and must not be resized afterwards; a
// member-wise copy would carry a view of the original's bytes.
class VectorFrame final : public CapturedFrame {
  public:
    VectorFrame() : bytes_(kWidth * kHeight * 4) {
        view_.data = bytes_.data();
        view_.width = kWidth;
        view_.height = kHeight;
        view_.bytesPerLine = kWidth * 4;
        // Repeats the layout FakeSource::format() announces. The two are kept equal by hand, so
        // change them together.
        view_.layout = {24, 32, 0xff0000, 0x00ff00, 0x0000ff, false};
    }
    const platform::PixelView& pixels() const override { return view_; }
    // Overwrites the first four bytes with the clock value. memcpy is used because a byte buffer
    // may not be read or written through a uint32_t pointer; stampOf() reads the value back the
    // same way, so byte order does not matter.
    void stamp(uint32_t value) { std::memcpy(bytes_.data(), &value, sizeof value); }

  private:
    std::vector<uint8_t> bytes_;
    platform::PixelView view_;
};

// The reverse of VectorFrame::stamp(). Because the stamp travels inside the pixels, a test can
// tell which copy's picture ended up at a position, even when one picture is written twice.
uint32_t stampOf(const platform::PixelView& view) {
    uint32_t value = 0;
    std::memcpy(&value, view.data, sizeof value);
    return value;
}

// What the fakes share with the test; the sink's side is read under the lock.
struct Shared {
    // The clock in milliseconds. It is atomic because the recorder's and the session's clock
    // callbacks read it without taking the lock.
    std::atomic<uint32_t> now{0};
    // source
    int framesMade = 0;
    // The counter is compared before it goes up, so 3 makes the fourth call fail, and -1 matches
    // no call.
    int failMakeAt = -1;  // makeFrame number (0-based) that finds no memory
    int copies = 0;
    // The number of the copy that fails, 0-based. A failed copy uses up its number too, so setting
    // this to the current value of copies makes the very next one fail.
    int failCopyAt = -1;
    // Added after the frame is stamped: the stamp is the time at which the copy began, while the
    // recorder's next look at the clock sees the time at which it ended.
    uint32_t copyTakesMs = 0;         // the clock moves on by this much during a copy
    std::vector<CopyChange> changes;  // what each copy (by number) says; past the end: Unknown
    // sink
    std::mutex lock;
    // Signalled both when held changes and when a write has been answered, so it wakes a held-up
    // sink as well as a test waiting for a number of written positions. Both waits check their own
    // condition again.
    std::condition_variable changed;
    std::vector<uint32_t> positions;  // written
    std::vector<uint32_t> stamps;     // the clock at each written frame's copy
    // Noted before the write is answered, so a position is listed here even if its write then
    // fails.
    std::vector<uint32_t> same;       // positions handed over as the picture before them
    std::deque<SinkResult> results;   // front answers the next write; empty: success
    int inFile = 0;
    // Only picture writes wait on this; writeSound() goes through while pictures are held up.
    bool held = false;   // writes wait while set
    int maxDelayMs = 0;  // each write takes up to this long, at random
    SinkResult finishResult;
    std::vector<int16_t> sound;  // written sound, interleaved
    std::deque<SinkResult> soundResults;
    int finishes = 0;
    // Counts picture and sound writes that come after the first finish(). It has to stay 0, since
    // a finished file can take nothing more.
    int writesAfterFinish = 0;
};

// Plays the screen. All its state but the last change lives in Shared, so a test can script
// failures, timing and change reports after the recorder has taken ownership of the source.
class FakeSource final : public FrameSource {
  public:
    explicit FakeSource(Shared& s) : s_(s) {}
    FrameFormat format() const override {
        return {kWidth, kHeight, {24, 32, 0xff0000, 0x00ff00, 0x0000ff, false}, kWidth * 4};
    }
    std::unique_ptr<CapturedFrame> makeFrame() override {
        if (s_.framesMade++ == s_.failMakeAt) return nullptr;
        return std::make_unique<VectorFrame>();
    }
    // Stamps first and moves the clock second. With copyTakesMs at 150 and the clock at 0, the
    // frame carries 0 and the clock then reads 150. A failed copy returns early and leaves the
    // frame, the clock and the last change report as they were.
    bool copy(CapturedFrame& frame) override {
        const int number = s_.copies++;
        if (number == s_.failCopyAt) return false;
        static_cast<VectorFrame&>(frame).stamp(s_.now);
        s_.now += s_.copyTakesMs;
        // With seven entries in changes, copy 6 gets the last one and copy 7 falls back to
        // Unknown, so an empty list makes every copy Unknown.
        change_ = static_cast<size_t>(number) < s_.changes.size() ? s_.changes[static_cast<size_t>(number)]
                                                                  : CopyChange::Unknown;
        return true;
    }
    CopyChange lastCopyChange() const override { return change_; }

  private:
    Shared& s_;
    CopyChange change_ = CopyChange::Unknown;
};

// Plays the file. The recorder's worker calls it while the test looks on, so whatever it shares
// goes through the lock. The generator has a fixed seed, which makes the sequence of delays the
// same in each run even though thread timing is not.
class FakeSink final : public FrameSink {
  public:
    explicit FakeSink(Shared& s) : s_(s), random_(7) {}
    SinkResult write(uint32_t position, const platform::PixelView& frame) override {
        std::unique_lock lock(s_.lock);
        // The wait gives the lock up while it sleeps, so hold() can get in to release it and the
        // test can still read positions during a held write.
        s_.changed.wait(lock, [this] { return !s_.held; });
        if (s_.finishes) ++s_.writesAfterFinish;
        const int delay = s_.maxDelayMs ? std::uniform_int_distribution<int>(0, s_.maxDelayMs)(random_) : 0;
        SinkResult result;
        // Each write takes one scripted answer from the front. Once the list is empty the default
        // result applies, which counts as success, so a test lists answers only up to the last one
        // it cares about.
        if (!s_.results.empty()) {
            result = s_.results.front();
            s_.results.pop_front();
        }
        // A failed write leaves no trace in positions, stamps or inFile. The first two grow
        // together, so the same index in both speaks of the same written frame.
        if (result.ok()) {
            s_.positions.push_back(position);
            s_.stamps.push_back(stampOf(frame));
            ++s_.inFile;
        }
        // Signalled before the delay, so a write counts for waiting tests when it begins to be
        // slow and not when it is over. The pacing of the roomy recorder below depends on this.
        s_.changed.notify_all();
        // The delay is slept without the lock. Otherwise a slow write would also block the test's
        // own reads of positions and blur what is being measured.
        lock.unlock();
        if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return result;
    }
    SinkResult writeSame(uint32_t position, const platform::PixelView& frame) override {
        {
            // The lock is let go before write() is called, because write() takes it again and
            // std::mutex cannot be locked twice by one thread.
            std::lock_guard lock(s_.lock);
            s_.same.push_back(position);
        }
        return write(position, frame);
    }
    SinkResult writeSound(const int16_t* samples, uint32_t frames) override {
        std::lock_guard lock(s_.lock);
        if (s_.finishes) ++s_.writesAfterFinish;
        SinkResult result;
        if (!s_.soundResults.empty()) {
            result = s_.soundResults.front();
            s_.soundResults.pop_front();
        }
        // A sound frame is two interleaved samples, so 480 frames append 960 values. A failed
        // answer appends nothing.
        if (result.ok()) s_.sound.insert(s_.sound.end(), samples, samples + size_t{frames} * 2);
        return result;
    }
    int32_t framesInFile() const override {
        std::lock_guard lock(s_.lock);
        return s_.inFile;
    }
    SinkResult finish() override {
        std::lock_guard lock(s_.lock);
        // Counted whatever the answer is, so tests can check that the file is finished exactly
        // once even when finishing fails.
        ++s_.finishes;
        return s_.finishResult;
    }

  private:
    Shared& s_;
    std::mt19937 random_;
};

CaptureSettings settingsAt(int32_t fps, WriteFailureAction onFailure = WriteFailureAction::DropFrame) {
    CaptureSettings settings;
    settings.framesPerSecond = fps;
    settings.onWriteFailure = onFailure;
    return settings;
}

// One recorder with its fakes. The state s is declared before the recorder and so is destroyed
// after it, which matters because the recorder finishes its file on destruction and the sink then
// still writes into s. The source, the sink and the clock callback all refer to this object, so a
// Rig must stay where it was built.
struct Rig {
    Shared s;
    std::unique_ptr<Recorder> recorder;

    explicit Rig(CaptureSettings settings = settingsAt(30), size_t pool = Recorder::kDefaultPoolFrames) {
        recorder = std::make_unique<Recorder>(
            settings, std::make_unique<FakeSource>(s), [this] { return s.now.load(); }, pool);
    }
    // Sets the clock before starting, because the recorder takes its start time from it. No copy
    // is made here: position 0 is filled by the first tick. A failed assertion leaves only this
    // helper, not the test that called it.
    void start(uint32_t at) {
        s.now = at;
        ASSERT_TRUE(recorder->allocateFrames());
        recorder->start(std::make_unique<FakeSink>(s));
    }
    CopyOutcome tickAt(uint32_t at) {
        s.now = at;
        return recorder->tick();
    }
    // Ticks whenever the recorder asks to be ticked, up to (not including) the time `until`.
    std::vector<CopyOutcome> runUntil(uint32_t until, const std::function<void()>& betweenTicks = {}) {
        std::vector<CopyOutcome> outcomes;
        for (;;) {
            // The next tick is aimed from the clock as it stands now, so time that passed during a
            // copy is already counted.
            const uint32_t at = s.now + recorder->millisecondsToNextSample();
            // Compares times elapsed since the start, not the clock values. Unsigned subtraction
            // stays right across a wrap: from 0xFFFFF000 for 10000 ms, until is 5904, and a direct
            // comparison would stop before the first tick.
            if (at - recorder->recordStart() >= until - recorder->recordStart()) break;
            outcomes.push_back(tickAt(at));
            // The place for a caller to let the writer catch up, so that the queue's state at the
            // next tick does not depend on thread timing.
            if (betweenTicks) betweenTicks();
        }
        return outcomes;
    }
    std::vector<uint32_t> positions() {
        std::lock_guard lock(s.lock);
        return s.positions;
    }
    void hold(bool held) {
        std::lock_guard lock(s.lock);
        s.held = held;
        // Without the signal a write already waiting would not notice that it has been released.
        s.changed.notify_all();
    }
    // Waits until the worker sits in a write that is held up.
    void waitForHeldWrite(size_t written) {
        std::unique_lock lock(s.lock);
        // Waits for a count of written positions, for at most five seconds. The result is not
        // looked at: after a timeout the test goes on and its next expectation fails, which is
        // better than hanging.
        s.changed.wait_for(lock, std::chrono::seconds(5), [&] { return s.positions.size() >= written; });
    }
};

// The values from `from` up to but not including `to`, so range(0, 300) is what 300 samples
// without a gap leave in the file.
std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> values;
    for (uint32_t v = from; v < to; ++v) values.push_back(v);
    return values;
}

}  // namespace

// Starting at 1000 and not at 0 tells elapsed time from clock time: at 30 fps a recorder that took
// the clock value itself would put this copy at position 30.
TEST(Recorder, TheFirstCopyIsTakenAtStartForPositionZero) {
    Rig rig;
    rig.start(1000);
    EXPECT_EQ(rig.recorder->recordStart(), 1000u);
    EXPECT_EQ(rig.recorder->millisecondsToNextSample(), 0u) << "position 0 has no copy yet";
    EXPECT_EQ(rig.tickAt(1000), CopyOutcome::Queued);
    EXPECT_EQ(rig.recorder->millisecondsToNextSample(), 34u) << "sample 1 begins at 33.3 ms";
    const RecordingEnd end = rig.recorder->finish();
    EXPECT_EQ(rig.positions(), (std::vector<uint32_t>{0}));
    EXPECT_EQ(end.framesWritten, 1);
    EXPECT_TRUE(end.finish.ok());
    EXPECT_EQ(rig.s.finishes, 1);
}

// A sample's time is its exact start rounded up to a whole millisecond: sample 29 at 30 fps begins
// at 966.67 ms, so 967. Rounding down would aim the tick at the end of the period before.
TEST(Recorder, SampleTimesAreTheFirstWholeMillisecondOfEachPeriod) {
    EXPECT_EQ(sampleTime(30, 0), 0u);
    EXPECT_EQ(sampleTime(30, 1), 34u);
    EXPECT_EQ(sampleTime(30, 29), 967u);
    EXPECT_EQ(sampleTime(30, 30), 1000u);
    EXPECT_EQ(sampleTime(10, 3), 300u);
    EXPECT_EQ(sampleTime(25, 1), 40u);
    for (int fps : {10, 15, 20, 25, 30}) {
        for (uint32_t sample = 0; sample < 2000; ++sample) {
            // Together with the check one millisecond earlier, this pins both sides of the
            // boundary: the returned time already belongs to the sample, and the millisecond
            // before it still belongs to the previous one.
            ASSERT_EQ(sampleNumber(fps, sampleTime(fps, sample)), sample) << fps << " fps, sample " << sample;
            if (sample > 0) {
                ASSERT_EQ(sampleNumber(fps, sampleTime(fps, sample) - 1), sample - 1);
            }
        }
    }
}

TEST(Recorder, TicksAimedAtTheSamplesFillEveryOneAcrossAClockWrap) {
    // The second start lies 4096 ms before the 32-bit clock wraps, so a run of 10 s crosses the
    // wrap while the first one does not. Both must give the same positions.
    for (const uint32_t start : {1000u, 0xFFFFF000u}) {
        SCOPED_TRACE(start);
        Rig rig;
        rig.start(start);
        // Writing everything out after each tick keeps the pool free, so a drop here could only
        // come from wrong timing. Sample 300 falls at exactly 10000 ms and is left out, which
        // gives 300 ticks.
        const auto outcomes = rig.runUntil(start + 10000, [&] { rig.recorder->waitUntilWritten(); });
        rig.recorder->finish();
        EXPECT_EQ(outcomes.size(), 300u);
        EXPECT_EQ(rig.positions(), range(0, 300));
        EXPECT_EQ(rig.recorder->samplesDropped(), 0u);
    }
}

// At 10 fps a period lasts 100 ms. The first copy starts at 0 and ends at 150, so it goes to
// position 1 and position 0 stays empty; the tick at 350 goes to position 3. The stamps 0 and 350
// show that the pictures themselves are from the start of each copy.
TEST(Recorder, ThePositionIsTheTimeElapsedAtTheCopy) {
    Rig rig(settingsAt(10));
    rig.start(0);
    rig.s.copyTakesMs = 150;  // a slow copy ends in the next period: that is where it goes
    EXPECT_EQ(rig.tickAt(0), CopyOutcome::Queued);
    EXPECT_EQ(rig.s.now, 150u);
    EXPECT_EQ(rig.recorder->millisecondsToNextSample(), 50u) << "sample 2 starts at 200 ms";
    rig.s.copyTakesMs = 0;
    EXPECT_EQ(rig.tickAt(170), CopyOutcome::PeriodHasFrame) << "period 1 already has its frame";
    EXPECT_EQ(rig.tickAt(350), CopyOutcome::Queued);  // a late tick: period 2 stays empty
    rig.recorder->finish();
    EXPECT_EQ(rig.positions(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(rig.s.stamps, (std::vector<uint32_t>{0, 350}));
}

TEST(Recorder, AFullQueueLeavesTheNewestSampleAGapAndNeverBlocksTheCopy) {
    Rig rig(settingsAt(30), 8);
    rig.start(0);
    // Held before the first tick, so no frame can return to the pool and the number of copies that
    // fit is exact.
    rig.hold(true);
    // One frame sits in the held write, seven wait in the queue: eight copies fit.
    for (uint32_t sample = 0; sample < 8; ++sample)
        ASSERT_EQ(rig.tickAt(sampleTime(30, sample)), CopyOutcome::Queued) << sample;
    EXPECT_EQ(rig.tickAt(sampleTime(30, 8)), CopyOutcome::QueueFull);
    EXPECT_EQ(rig.tickAt(sampleTime(30, 9)), CopyOutcome::QueueFull);
    EXPECT_EQ(rig.recorder->samplesDropped(), 2u);
    EXPECT_EQ(rig.s.copies, 8) << "no copy is taken without a frame to put it in";
    // After a drop the recorder aims at the next sample and does not retry the lost one: the clock
    // stands at 300 ms and sample 10 begins at 334 ms, so it asks for 34 ms.
    EXPECT_EQ(rig.recorder->millisecondsToNextSample(), sampleTime(30, 10) - sampleTime(30, 9));
    rig.hold(false);
    // Waits for the writer to give its frames back; without this the next tick could still find
    // the pool empty.
    rig.recorder->waitUntilWritten();
    EXPECT_EQ(rig.tickAt(sampleTime(30, 10)), CopyOutcome::Queued);
    const RecordingEnd end = rig.recorder->finish();
    std::vector<uint32_t> expected = range(0, 8);
    expected.push_back(10);
    EXPECT_EQ(rig.positions(), expected);
    EXPECT_EQ(end.samplesDropped, 2u);
    EXPECT_EQ(end.samplesCopied, 9u);
    EXPECT_EQ(end.framesWritten, 9);
    EXPECT_EQ(rig.s.framesMade, 8) << "frames are made once, never per copy";
}

// Slots dropped at the very end would leave the file shorter than the recording: the last picture
// written fills them, unless a copy has been taken into its frame since.
TEST(Recorder, SlotsDroppedAtTheEndAreFilledWithTheLastPictureWritten) {
    // With a pool of two, samples 0 and 1 take both frames and sample 2 is dropped. Finishing then
    // writes the picture of sample 1 again at position 2, unless the failed copy at sample 3 has
    // been let into that frame.
    for (const bool copyFailedAfter : {false, true}) {
        SCOPED_TRACE(copyFailedAfter ? "a failed copy since" : "no copy since");
        Rig rig(settingsAt(30), 2);
        rig.start(0);
        rig.hold(true);
        for (uint32_t sample = 0; sample < 2; ++sample)
            ASSERT_EQ(rig.tickAt(sampleTime(30, sample)), CopyOutcome::Queued) << sample;
        EXPECT_EQ(rig.tickAt(sampleTime(30, 2)), CopyOutcome::QueueFull);
        rig.hold(false);
        rig.recorder->waitUntilWritten();
        if (copyFailedAfter) {
            // The dropped sample took no copy, so copies is 2 here and the next one, number 2, is
            // the one to fail.
            rig.s.failCopyAt = rig.s.copies;
            EXPECT_EQ(rig.tickAt(sampleTime(30, 3)), CopyOutcome::SourceFailed);
        }
        const RecordingEnd end = rig.recorder->finish();
        std::vector<uint32_t> expected = {0, 1};
        if (!copyFailedAfter) expected.push_back(2);
        EXPECT_EQ(rig.positions(), expected);
        // In both cases the last picture in the file was taken at 34 ms: as position 1 itself, or
        // as its repeat at position 2.
        EXPECT_EQ(rig.s.stamps.back(), sampleTime(30, 1));
        EXPECT_EQ(end.framesWritten, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(end.writeFailures, 0u);
    }
}

TEST(Recorder, ASinkSlowAtRandomLosesNoSampleWhileTheQueueHasRoomAndCountsEveryGap) {
    // Real pacing, 3 ms per sample, against writes of 0 to 7 ms: the queue fills now and then.
    Rig rig(settingsAt(30), 8);
    rig.s.maxDelayMs = 7;
    rig.start(0);
    std::vector<uint32_t> dropped;
    uint32_t ticks = 0;
    for (uint32_t sample = 0; sample < 600; ++sample) {
        // The test's clock moves on by a whole sample period while only about 3 ms of real time
        // pass, so the recorder sees perfect ticks and the load comes solely from the slow writes.
        const CopyOutcome outcome = rig.tickAt(sampleTime(30, sample));
        ++ticks;
        if (outcome == CopyOutcome::QueueFull) {
            dropped.push_back(sample);
        } else {
            ASSERT_EQ(outcome, CopyOutcome::Queued);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const RecordingEnd end = rig.recorder->finish();
    // Every sample is either in the file or a counted gap, in order; a gap at the very end also has its
    // last slot filled by the last picture.
    std::vector<uint32_t> all = rig.positions();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // Only a gap that reaches the last sample, 599, gets a filler. The filler is taken off the
    // list below so that written and dropped positions do not overlap and together make up 0 to
    // 599 exactly once.
    const bool endsInGap = !dropped.empty() && dropped.back() == 599;
    if (endsInGap) {
        EXPECT_EQ(all.back(), 599u);
        all.pop_back();
    }
    EXPECT_EQ(all.size() + dropped.size(), 600u);
    all.insert(all.end(), dropped.begin(), dropped.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, range(0, 600));
    EXPECT_EQ(end.samplesDropped, dropped.size());
    // With 5 samples dropped, the file holds 595 frames, or 596 if sample 599 is among the dropped
    // and its slot was filled.
    EXPECT_EQ(end.framesWritten, static_cast<int32_t>(600 - dropped.size() + (endsInGap ? 1 : 0)));
    EXPECT_EQ(rig.s.framesMade, 8);

    // While the queue has room (writes as slow at random), nothing is lost. The room is waited for
    // rather than expected from the pace: on a loaded machine the writer may stall for any time. The sink
    // counts a write when it begins, so six copies not yet begun plus the one being written leave one of
    // the eight frames free.
    Rig roomy(settingsAt(30), 8);
    roomy.s.maxDelayMs = 4;
    roomy.start(0);
    for (uint32_t sample = 0; sample < 200; ++sample) {
        // Nothing is held here; only the count matters. Before sample 10, for instance, four
        // writes must have begun: of the ten copies taken, at most six are waiting and one is
        // being written, which uses seven frames of eight.
        roomy.waitForHeldWrite(sample > 6 ? sample - 6 : 0);
        ASSERT_EQ(roomy.tickAt(sampleTime(30, sample)), CopyOutcome::Queued) << sample;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    roomy.recorder->finish();
    EXPECT_EQ(roomy.positions(), range(0, 200));
}

// A copy the source found equal to the one before reaches the sink as such; every other copy, whatever
// the source could say, is an ordinary write. Each still fills its position.
TEST(Recorder, CopiesTheSourceFoundUnchangedReachTheSinkAsTheSamePicture) {
    Rig rig;
    // One entry per copy. Copies 1, 2 and 4 are marked unchanged and must arrive through
    // writeSame(); the seventh entry is not reached, because the run stops after six copies.
    rig.s.changes = {CopyChange::Changed,   CopyChange::Unchanged, CopyChange::Unchanged, CopyChange::Unknown,
                     CopyChange::Unchanged, CopyChange::Changed,   CopyChange::Unchanged};
    rig.start(1000);
    rig.runUntil(1000 + 200);  // positions 0 to 5 (sample 6 falls at 200 ms)
    const RecordingEnd end = rig.recorder->finish();
    EXPECT_EQ(rig.positions(), range(0, 6));
    EXPECT_EQ(rig.s.same, (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(end.samplesUnchanged, 3u);
}

TEST(Recorder, AWriteFailureComesBackWithTheCountBeforeItAndTheCause) {
    for (const WriteFailureAction action : {WriteFailureAction::DropFrame, WriteFailureAction::EndProgram}) {
        SCOPED_TRACE(action == WriteFailureAction::EndProgram ? "end program" : "drop frame");
        Rig rig(settingsAt(10, action));
        rig.start(0);
        // Two successes, then one failure; later writes succeed again because the list is empty.
        // The list is set before the first tick, when there is nothing to write yet.
        rig.s.results = {{}, {}, {-107, "The file could not be written: No space left on device."}};
        for (uint32_t sample = 0; sample < 6; ++sample) rig.tickAt(sample * 100);
        // The failure happens on the worker, so the test waits for the queue to empty before
        // asking for it.
        rig.recorder->waitUntilWritten();
        const std::optional<WriteFailure> failure = rig.recorder->takeWriteFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->framesWritten, 2);
        EXPECT_EQ(failure->sample, 2u);
        EXPECT_EQ(failure->result.code, -107);
        EXPECT_EQ(failure->result.reason, "The file could not be written: No space left on device.");
        // Taking the failure removes it, so one failed write is reported once and not again at
        // each later request.
        EXPECT_FALSE(rig.recorder->takeWriteFailure());
        const RecordingEnd end = rig.recorder->finish();
        if (action == WriteFailureAction::EndProgram) {
            // Exactly as before the pipeline: nothing is written after the failed frame.
            EXPECT_EQ(rig.positions(), (std::vector<uint32_t>{0, 1}));
            EXPECT_EQ(end.framesWritten, 2);
        } else {
            // The failed sample stays a gap: later frames keep their own positions and do not move
            // up into position 2.
            EXPECT_EQ(rig.positions(), (std::vector<uint32_t>{0, 1, 3, 4, 5}));
            EXPECT_EQ(end.framesWritten, 5);
        }
        EXPECT_EQ(end.writeFailures, 1u);
    }
}

TEST(Recorder, FinishingDrainsTheQueueBeforeTheFileAndReportsAFailedFinish) {
    Rig rig;
    rig.start(0);
    rig.hold(true);
    for (uint32_t sample = 0; sample < 5; ++sample) rig.tickAt(sampleTime(30, sample));
    rig.s.finishResult = {-108, "The file could not be written: Input/output error."};
    // finish() waits for the writer, which is itself held up, so the release has to come from
    // another thread. The pause gives finish() time to be waiting with five frames still
    // unwritten.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rig.hold(false);
    });
    const RecordingEnd end = rig.recorder->finish();
    release.join();
    EXPECT_EQ(rig.positions(), range(0, 5));
    EXPECT_EQ(rig.s.writesAfterFinish, 0) << "the file is finished after the last write";
    EXPECT_EQ(end.framesWritten, 5);
    EXPECT_FALSE(end.finish.ok());
    EXPECT_EQ(end.finish.code, -108);
    EXPECT_EQ(end.finish.reason, "The file could not be written: Input/output error.");
    // Again: the same answer, and the file is not finished twice.
    EXPECT_EQ(rig.recorder->finish().finish.code, -108);
    EXPECT_EQ(rig.s.finishes, 1);
    EXPECT_EQ(rig.recorder->tick(), CopyOutcome::NotRunning);
}

TEST(Recorder, AFailedCopyIsReportedAndTakesNoFrame) {
    Rig rig;
    rig.start(0);
    // Copy 0 succeeds and copy 1, the one for sample 1 at 34 ms, fails. The file then holds one
    // frame only.
    rig.s.failCopyAt = 1;
    EXPECT_EQ(rig.tickAt(0), CopyOutcome::Queued);
    EXPECT_EQ(rig.tickAt(34), CopyOutcome::SourceFailed);
    EXPECT_EQ(rig.recorder->finish().framesWritten, 1);
}

TEST(Recorder, FramesThatCannotBeMadeMeanNoRecording) {
    Rig rig;
    // The fourth frame cannot be made. Starting anyway must leave the recorder stopped: ticks are
    // refused, and the sink it was given is neither written nor finished.
    rig.s.failMakeAt = 3;
    EXPECT_FALSE(rig.recorder->allocateFrames());
    rig.recorder->start(std::make_unique<FakeSink>(rig.s));
    EXPECT_FALSE(rig.recorder->running());
    EXPECT_EQ(rig.recorder->tick(), CopyOutcome::NotRunning);
    EXPECT_EQ(rig.recorder->finish().framesWritten, 0);
    EXPECT_EQ(rig.s.finishes, 0);
}

TEST(Recorder, AnUnfinishedRecorderFinishesItsFileWhenDestroyed) {
    Shared* shared = nullptr;
    {
        auto rig = std::make_unique<Rig>();
        rig->start(0);
        rig->tickAt(0);
        shared = &rig->s;
        // Only the recorder is destroyed; the rig, and with it the state that shared points to,
        // lives on until the end of the block. The queued frame must be in the file and the file
        // finished by the time reset() returns.
        rig->recorder.reset();
        EXPECT_EQ(shared->finishes, 1);
        EXPECT_EQ(shared->positions, (std::vector<uint32_t>{0}));
    }
}

// The session around the recorder: what every front end drives. Same fakes, same settable clock.
struct SessionRig {
    // The source, the sink and the callbacks made by parts() refer to this rig, so it has to
    // outlive the session. The tests declare the rig first, which makes it the last to be
    // destroyed.
    Shared s;
    bool sourceFails = false;
    bool sinkFails = false;
    // Counts calls of the sink factory, including one that then fails, so 0 proves that the start
    // was given up before any file was attempted.
    int sinksMade = 0;
    FrameFormat formatGiven;  // what the sink factory was told the frames hold

    SessionParts parts() {
        return {[this](const CaptureSettings&) -> Made<FrameSource> {
                    if (sourceFails) return StartFailure{StartFailure::Stage::Source, "no screen", "Grab"};
                    return std::make_unique<FakeSource>(s);
                },
                [this](const CaptureSettings&, const FrameFormat& format) -> Made<FrameSink> {
                    ++sinksMade;
                    formatGiven = format;
                    if (sinkFails) return StartFailure{StartFailure::Stage::Sink, "no file", ""};
                    return std::make_unique<FakeSink>(s);
                },
                [this] { return s.now.load(); }};
    }
    // For tests that expect the preparation to succeed. A failure is recorded with its text and
    // returned as null; tests that expect a failure call CaptureSession::prepare() themselves and
    // look at the variant.
    std::unique_ptr<CaptureSession> prepare(const CaptureSettings& settings) {
        Made<CaptureSession> made = CaptureSession::prepare(settings, parts());
        if (auto* failure = std::get_if<StartFailure>(&made)) {
            ADD_FAILURE() << failure->text;
            return nullptr;
        }
        return std::move(std::get<0>(made));
    }
    std::vector<uint32_t> positions() {
        std::lock_guard lock(s.lock);
        return s.positions;
    }
};

// Sound from a thread of its own, as the sound server's client delivers it: blocks of 10 ms whose samples
// count up from 1, captured from the start on and each read 10 ms later, then (when asked) the input lost.
class FakeSoundCapture final : public platform::SoundCapture {
  public:
    FakeSoundCapture(int64_t startUs, uint32_t blocks, bool loseAfter)
        : startUs_(startUs), blocks_(blocks), loseAfter_(loseAfter) {}
    // The thread must be joined before its std::thread member is destroyed, or the program would
    // be terminated.
    ~FakeSoundCapture() override { stop(); }
    uint32_t inputs() const override { return 1; }
    bool start(BlockHandler onBlock, LostHandler onLost, std::string&) override {
        // The handlers are captured by value because the thread runs on after start() has returned
        // and its parameters are gone.
        thread_ = std::thread([this, onBlock, onLost] {
            std::vector<int16_t> block(960);
            for (uint32_t b = 0; b < blocks_; ++b) {
                // Both channels of a frame get the same value, since i / 2 is the frame's number
                // within the block. Block 1 starts at 481. The values run from 1 to 30000 and
                // begin again, so they fit 16 bits and are never 0, which keeps real sound
                // distinct from silence.
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<int16_t>((b * 480 + i / 2) % 30000 + 1);
                // The time given is when the block was read, and the last argument is how long
                // before that it was captured. For a start at 1'000'000 the first block is read at
                // 1'010'000, so its sound begins exactly at the start.
                onBlock(0, block.data(), 480, startUs_ + int64_t{b + 1} * 10'000, 10'000);
            }
            // Comes from the same thread after the last block, so the loss cannot overtake sound
            // that was delivered before it.
            if (loseAfter_) onLost(0, "the sound server went away");
            std::lock_guard lock(mutex_);
            delivered_ = true;
            changed_.notify_all();
        });
        return true;
    }
    void stop() override {
        // There is no way to cut the thread short: this waits until all blocks have been handed
        // over. The check makes a second call, such as the one from the destructor, do nothing.
        if (thread_.joinable()) thread_.join();
    }
    bool waitDelivered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return delivered_; });
    }

  private:
    const int64_t startUs_;
    const uint32_t blocks_;
    const bool loseAfter_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool delivered_ = false;
};

// The sound lasts exactly as long as the pictures, whatever the sound server delivered; it goes into the
// file whole even where pictures were lost for load; a lost server leaves silence and says so.
TEST(CaptureSession, SoundIsWrittenBesideThePicturesForExactlyTheirLength) {
    struct Case {
        const char* what;
        uint32_t blocks;  // 10 ms each
        bool lost;
        bool holdPictures;  // the writes held up for a while: pictures lost for load
    };
    const Case cases[] = {
        {"more sound than pictures", 400, false, false},
        {"the server lost after 1 s", 100, true, false},
        {"pictures lost for load", 400, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        // 1000 ms on the picture clock is 1'000'000 microseconds on the sound clock, the capture's
        // start time below. The two must agree for the first sound sample to fall on the first
        // picture.
        rig.s.now = 1000;
        FakeSoundCapture* capture = nullptr;
        SessionParts parts = rig.parts();
        parts.makeSound = [&](const CaptureSettings&) -> Made<platform::SoundCapture> {
            auto made = std::make_unique<FakeSoundCapture>(1'000'000, c.blocks, c.lost);
            // Ownership moves on with the returned pointer. This raw one is kept just to wait for
            // the delivery and is valid while the session keeps the capture alive.
            capture = made.get();
            return made;
        };
        parts.soundClock = [&rig] { return int64_t{rig.s.now.load()} * 1000; };
        CaptureSettings settings = settingsAt(30);
        settings.sound = {platform::SoundInput::System, {}};
        Made<CaptureSession> made = CaptureSession::prepare(settings, parts);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CaptureSession>>(made));
        CaptureSession& session = *std::get<0>(made);
        if (c.holdPictures) {
            // Set before the session starts, so that even the write of sample 0 waits and the pool
            // runs out during the ticks that follow.
            std::lock_guard lock(rig.s.lock);
            rig.s.held = true;
        }
        session.start();
        // All sound is in before the clock moves on, so the result does not depend on how fast the
        // capture thread runs.
        ASSERT_TRUE(capture->waitDelivered());
        uint32_t lastSample = 0;
        // start() has already taken sample 0, so the ticks begin at 1 and end at 89: 90 samples,
        // or 3 s.
        for (uint32_t sample = 1; sample < 90; ++sample) {
            rig.s.now = 1000 + sampleTime(30, sample);
            session.tick();
            lastSample = sample;
        }
        {
            // The writes have to be released before finish(), which waits for the queue and would
            // otherwise not return.
            std::lock_guard lock(rig.s.lock);
            rig.s.held = false;
            rig.s.changed.notify_all();
        }
        const SessionEnd end = session.finish();
        // At 48000 sound frames a second and 30 pictures a second, each picture lasts 1600 frames,
        // so 90 pictures need 144000. Dropped pictures count too, as the length comes from the
        // last sample and not from the frames in the file.
        const int64_t expected = int64_t{lastSample + 1} * 1600;
        EXPECT_EQ(end.end.soundFrames, expected);
        std::lock_guard lock(rig.s.lock);
        ASSERT_EQ(static_cast<int64_t>(rig.s.sound.size()), expected * 2);
        if (c.holdPictures) {
            EXPECT_LT(rig.s.positions.size(), 90u);
        }
        // Samples in order from the first: none lost, none repeated.
        const int64_t heard = std::min<int64_t>(expected, int64_t{c.blocks} * 480);
        for (int64_t i = 0; i < heard; ++i)
            ASSERT_EQ(rig.s.sound[static_cast<size_t>(2 * i)], static_cast<int16_t>(i % 30000 + 1)) << i;
        for (int64_t i = heard; i < expected; ++i) ASSERT_EQ(rig.s.sound[static_cast<size_t>(2 * i)], 0) << i;
        EXPECT_EQ(end.soundLost, c.lost ? "the sound server went away" : "");
    }
}

TEST(CaptureSession, NoSoundServerStopsTheStartBeforeTheFileIsMade) {
    SessionRig rig;
    SessionParts parts = rig.parts();
    parts.makeSound = [](const CaptureSettings&) -> Made<platform::SoundCapture> {
        return StartFailure{StartFailure::Stage::Sound, "no sound server", {}};
    };
    parts.soundClock = [] { return int64_t{0}; };
    CaptureSettings settings = settingsAt(30);
    settings.sound = {platform::SoundInput::Microphone, {}};
    Made<CaptureSession> made = CaptureSession::prepare(settings, parts);
    const auto* failure = std::get_if<StartFailure>(&made);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, StartFailure::Stage::Sound);
    // The sound input is tried before the sink, so a missing sound server does not leave an empty
    // file behind.
    EXPECT_EQ(rig.sinksMade, 0);
}

TEST(CaptureSession, SourceFramesAndSinkAreMadeInThatOrderAndAFailureStopsThere) {
    struct Case {
        const char* what;
        bool sourceFails, framesFail, sinkFails;
        std::optional<StartFailure::Stage> stage;
        // The last case expects 1 although it ends without a sink: the factory was called, and it
        // is the factory that failed.
        int sinksMade;
    };
    const Case cases[] = {
        {"all there", false, false, false, std::nullopt, 1},
        {"no source", true, false, false, StartFailure::Stage::Source, 0},
        {"no memory for the frames: no file is made", false, true, false, StartFailure::Stage::FrameMemory,
         0},
        {"no sink", false, false, true, StartFailure::Stage::Sink, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        rig.sourceFails = c.sourceFails;
        rig.sinkFails = c.sinkFails;
        if (c.framesFail) rig.s.failMakeAt = 2;
        Made<CaptureSession> made = CaptureSession::prepare(settingsAt(30), rig.parts());
        const auto* failure = std::get_if<StartFailure>(&made);
        // Success is compared as an empty optional, so a single check covers both whether the
        // preparation failed and at which stage.
        EXPECT_EQ(failure ? std::optional(failure->stage) : std::nullopt, c.stage);
        EXPECT_EQ(rig.sinksMade, c.sinksMade);
        EXPECT_EQ(rig.s.finishes, 0) << "nothing was recorded";
    }
}

TEST(CaptureSession, SampleZeroIsTakenBeforeStartReturnsAndTheSinkIsMadeForTheSourcesFormat) {
    SessionRig rig;
    rig.s.now = 5000;
    std::unique_ptr<CaptureSession> session = rig.prepare(settingsAt(30));
    ASSERT_TRUE(session);
    EXPECT_EQ(rig.formatGiven.width, FakeSource(rig.s).format().width);
    const TickReport first = session->start();
    EXPECT_FALSE(first.ended);
    EXPECT_EQ(rig.s.copies, 1);
    EXPECT_EQ(first.nextTickMs, 34u) << "the next tick is aimed at sample 1";
    // start() returns once the copy is queued; the write happens on the worker, so the position
    // can be checked only after waiting.
    session->waitUntilWritten();
    EXPECT_EQ(rig.positions(), (std::vector<uint32_t>{0}));
}

// A tick at or past the limit ends the recording without a copy: N s at F fps hold samples 0 to N*F-1.
TEST(CaptureSession, TheTimeLimitIsReadFromTheClockAtEachTick) {
    // The limits give 60, 300 and 10 frames. The 10 s case runs on past the clock's wrap, which
    // comes 4096 ms after the start.
    const std::pair<uint32_t, int32_t> cases[] = {{4, 15}, {10, 30}, {1, 10}};
    for (const auto& [seconds, fps] : cases) {
        SCOPED_TRACE(testing::Message() << seconds << " s at " << fps << " fps");
        SessionRig rig;
        CaptureSettings settings = settingsAt(fps);
        settings.timeLimitSeconds = seconds;
        rig.s.now = 0xFFFFF000u;  // the clock wraps on the way
        const uint32_t start = rig.s.now;
        std::unique_ptr<CaptureSession> session = rig.prepare(settings);
        TickReport report = session->start();
        while (!report.ended) {
            session->waitUntilWritten();                // a writer that keeps up
            rig.s.now = rig.s.now + report.nextTickMs;  // every tick exactly on time
            report = session->tick();
        }
        EXPECT_EQ(report.reason, StopReason::TimeLimit);
        // Unsigned subtraction gives the elapsed time even if the clock has wrapped. Following
        // nextTickMs must lead to the limit exactly, neither a millisecond short nor a period
        // beyond.
        EXPECT_EQ(rig.s.now - start, seconds * 1000) << "the tick at the limit ends it";
        const SessionEnd end = session->finish();
        std::vector<uint32_t> expected(seconds * static_cast<uint32_t>(fps));
        for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i;
        EXPECT_EQ(rig.positions(), expected);
        EXPECT_EQ(end.reason, StopReason::TimeLimit);
        EXPECT_EQ(end.end.framesWritten, static_cast<int32_t>(expected.size()));
    }
    EXPECT_FALSE(timeLimitReached(0, 0xFFFFFFFFu)) << "0 is no limit";
    EXPECT_FALSE(timeLimitReached(2, 1999));
    EXPECT_TRUE(timeLimitReached(2, 2000));
    // A whole day is 86400000 ms, which still fits the 32-bit clock's range.
    EXPECT_TRUE(timeLimitReached(86400, 86400000));
}

// A busy machine that let no tick through in the last periods before the limit still leaves a file as
// long as the limit: the last picture written stands in for the positions no copy reached.
TEST(CaptureSession, ATimeLimitReachedAfterAStallEndsAtItsLastPositionWithTheLastPicture) {
    // At 10 fps a limit of 1 s holds positions 0 to 9. Ticks reach 0 to 6, and the next one comes
    // at 1040 ms, past the limit, so it ends the recording without a copy. Only the last position,
    // 9, is filled; 7 and 8 stay gaps.
    SessionRig rig;
    CaptureSettings settings = settingsAt(10);
    settings.timeLimitSeconds = 1;
    rig.s.now = 5000;
    std::unique_ptr<CaptureSession> session = rig.prepare(settings);
    TickReport report = session->start();
    for (uint32_t sample = 1; sample <= 6; ++sample) {
        session->waitUntilWritten();
        rig.s.now = 5000 + sample * 100;
        report = session->tick();
        ASSERT_FALSE(report.ended);
    }
    session->waitUntilWritten();
    rig.s.now = 5000 + 1040;  // positions 7 to 9 had no tick
    report = session->tick();
    ASSERT_TRUE(report.ended);
    const SessionEnd end = session->finish();
    EXPECT_EQ(rig.positions(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 9}));
    EXPECT_EQ(rig.s.stamps.back(), rig.s.stamps[6]) << "position 9 shows the picture of position 6";
    EXPECT_EQ(end.end.framesWritten, 8);
}

TEST(CaptureSession, EachWayToEndIsReportedWithItsReason) {
    struct Case {
        const char* what;
        WriteFailureAction onFailure;
        // Runs after sample 0 has been written and brings about the ending, which the next tick
        // must then report.
        std::function<void(SessionRig&, CaptureSession&)> act;
        StopReason reason;
    };
    const Case cases[] = {
        {"a stop asked for, then a signal: the first reason stays", WriteFailureAction::DropFrame,
         [](SessionRig&, CaptureSession& session) {
             session.requestStop(StopReason::StopAsked);
             session.requestStop(StopReason::Signal);
         },
         StopReason::StopAsked},
        {"a signal", WriteFailureAction::DropFrame,
         [](SessionRig&, CaptureSession& session) { session.requestStop(StopReason::Signal); },
         StopReason::Signal},
        {"the screen can no longer be copied", WriteFailureAction::DropFrame,
         [](SessionRig& rig, CaptureSession&) { rig.s.failCopyAt = 1; }, StopReason::SourceFailed},
        {"a failed write, the user chose to end on one", WriteFailureAction::EndProgram,
         [](SessionRig& rig, CaptureSession& session) {
             {
                 std::lock_guard lock(rig.s.lock);
                 rig.s.results = {{-5, "disk full"}};
             }
             // 40 ms after the start lies in the period of sample 1, so this tick queues a frame
             // whose write fails. Waiting afterwards makes sure the failure is known before the
             // tick that is checked.
             rig.s.now = rig.s.now + 40;
             session.tick();
             session.waitUntilWritten();
         },
         StopReason::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRig rig;
        std::unique_ptr<CaptureSession> session = rig.prepare(settingsAt(30, c.onFailure));
        ASSERT_FALSE(session->start().ended);
        // Sample 0 must be written before act() runs; otherwise a scripted failure could hit its
        // write instead of the one for sample 1.
        session->waitUntilWritten();
        c.act(rig, *session);
        const int copiesBefore = rig.s.copies;
        rig.s.now = rig.s.now + 100;
        const TickReport report = session->tick();
        EXPECT_TRUE(report.ended);
        EXPECT_EQ(report.reason, c.reason);
        // A failing source can be noticed only by trying a copy, so that case is left out. The
        // other reasons are checked before a copy is made.
        if (c.reason != StopReason::SourceFailed) {
            EXPECT_EQ(rig.s.copies, copiesBefore) << "the ending tick takes no copy";
        }
        const SessionEnd end = session->finish();
        EXPECT_EQ(end.reason, c.reason);
        EXPECT_EQ(rig.s.finishes, 1) << "the file is finished whatever ended it";
        EXPECT_TRUE(session->tick().ended) << "an ended session stays ended";
    }
}

TEST(CaptureSession, AFailedWriteWithIgnoreGoesOnAndComesBackWithTheNextTick) {
    SessionRig rig;
    std::unique_ptr<CaptureSession> session = rig.prepare(settingsAt(10));
    {
        std::lock_guard lock(rig.s.lock);
        // Set before start(), so the failure meets the write of sample 0.
        rig.s.results = {{-5, "disk full"}};
    }
    ASSERT_FALSE(session->start().ended);
    session->waitUntilWritten();
    rig.s.now = rig.s.now + 100;
    const TickReport report = session->tick();
    EXPECT_FALSE(report.ended);
    // The write fails after start() may already have returned, so its failure travels with the
    // next tick's report and names sample 0, not the sample of the tick that carries it.
    ASSERT_EQ(report.writeFailures.size(), 1u);
    EXPECT_EQ(report.writeFailures[0].sample, 0u);
    EXPECT_EQ(report.writeFailures[0].result.reason, "disk full");
    session->waitUntilWritten();
    EXPECT_EQ(rig.positions(), (std::vector<uint32_t>{1}));
}
