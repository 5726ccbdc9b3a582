// SPDX-License-Identifier: GPL-2.0-or-later
// The recording control on the real main window, with a clock the test sets and stand-ins for the
// grabber and the writer that record what they are asked and fail on demand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "grabreel/recorder/AviWriter.h"
#include "grabreel/recorder/Recorder.h"
#include "grabreel/recorder/RecordingTexts.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "platform/Clock.h"
#include "platform/SharedLibrary.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/QtEvents.h"
#include "tests/support/XServer.h"
#include "tests/unit/TypeKey.h"

namespace {

// Four rows of 16 bytes, 4 pixels at 4 bytes each. StageFrame's view and the biSizeImage set in
// SetUp() both rest on this number, so a change of frame size has to reach all three.
constexpr uint32_t kFrameBytes = 64;

// What the stand-in grabber and writer were asked to do, and how they answer. The writer's side is
// reached from the recorder's worker, so it is read and written under the lock.
struct Stage {
    bool surfaceReady = true;
    bool streamOpened = false;
    int framesMade = 0;
    int makeFailsAt = -1;  // the frame with this index (0-based) finds no memory
    int grabs = 0;
    int grabFailsAt = -1;  // the grab with this index (0-based) fails
    std::mutex lock;
    // A failed write is listed here as well, while inFile counts successes alone. Comparing the
    // two is how the tests tell "was tried" from "is in the file".
    std::vector<int32_t> writes;                     // samples handed to the writer
    std::deque<recording::SinkResult> writeResults;  // front answers the next write; empty: success
    int inFile = 0;
    recording::SinkResult finishResult;
    int aviReleases = 0;
    int surfaceReleases = 0;
    bool realClock = false;
    uint32_t now = 0;
};

// The view points into the frame's own buffer, which is sized once in the constructor and not
// resized afterwards, so the pointer stays good for the life of the frame. The pixel values stay
// zero, because the tests look at positions and counts and not at pictures.
class StageFrame final : public recording::CapturedFrame {
  public:
    StageFrame() : bytes_(kFrameBytes) {
        view_.data = bytes_.data();
        view_.width = 4;
        view_.height = 4;
        view_.bytesPerLine = 16;
        view_.layout = {24, 32, 0xff0000, 0x00ff00, 0x0000ff, false};
    }
    const platform::PixelView& pixels() const override { return view_; }

  private:
    std::vector<uint8_t> bytes_;
    platform::PixelView view_;
};

class StageSource final : public recording::FrameSource {
  public:
    explicit StageSource(Stage& stage) : stage_(stage) {}
    recording::FrameFormat format() const override {
        // Has to describe the same picture as StageFrame's view: 4 x 4 pixels, 16 bytes a row,
        // depth 24 stored in 32 bits.
        return {4, 4, {24, 32, 0xff0000, 0x00ff00, 0x0000ff, false}, 16};
    }
    std::unique_ptr<recording::CapturedFrame> makeFrame() override {
        // The old value of the counter is the index of this request, so makeFailsAt = 2 refuses
        // the third frame. The counter starts at 0 and goes up, so the default of -1 matches no
        // request. A refused frame is counted too.
        if (stage_.framesMade++ == stage_.makeFailsAt) return nullptr;
        return std::make_unique<StageFrame>();
    }
    // Same index scheme as makeFrame(): the failing grab is counted as well, and -1 lets every
    // grab succeed.
    bool copy(recording::CapturedFrame&) override { return stage_.grabs++ != stage_.grabFailsAt; }

  private:
    Stage& stage_;
};

class StageSink final : public recording::FrameSink {
  public:
    explicit StageSink(Stage& stage) : stage_(stage) {}
    recording::SinkResult write(uint32_t position, const platform::PixelView&) override {
        std::lock_guard lock(stage_.lock);
        // Noted before the outcome is chosen, so a position whose write fails still shows up in
        // writes().
        stage_.writes.push_back(static_cast<int32_t>(position));
        recording::SinkResult result;
        if (!stage_.writeResults.empty()) {
            // One queued answer is used up per write, in order. Once the queue is empty the
            // default result stands, which counts as success, so a test queues answers just up to
            // the last failure it wants.
            result = stage_.writeResults.front();
            stage_.writeResults.pop_front();
        }
        if (result.ok()) ++stage_.inFile;
        return result;
    }
    int32_t framesInFile() const override {
        // A const method can take this lock because stage_ is a reference: the constness covers
        // the sink and not the Stage it refers to.
        std::lock_guard lock(stage_.lock);
        return stage_.inFile;
    }
    recording::SinkResult finish() override { return stage_.finishResult; }

  private:
    Stage& stage_;
};

// Source, sink and backend hold no state of their own, just a reference to the fixture's Stage.
// That lets a test steer them and read the results after the form has destroyed them, and it means
// the Stage must outlive them all.
class StageBackend final : public RecordingBackend {
  public:
    explicit StageBackend(Stage& stage) : stage_(stage) {}
    recording::Made<recording::FrameSource> makeSource(const CaptureSettings&) override {
        // Failing here comes before makeSink() can be reached, so streamOpened stays false. The
        // text and caption are what the first of the two message boxes is expected to show.
        if (!stage_.surfaceReady)
            return recording::StartFailure{recording::StartFailure::Stage::Source, "No surface.", "Stage"};
        return std::make_unique<StageSource>(stage_);
    }
    recording::Made<recording::FrameSink> makeSink(const CaptureSettings&,
                                                   const recording::FrameFormat&) override {
        stage_.streamOpened = true;
        return std::make_unique<StageSink>(stage_);
    }
    void release() override {
        ++stage_.aviReleases;
        ++stage_.surfaceReleases;
    }
    // The grabs here do not look at the display, so there is no picture of the form that could get
    // into a frame and nothing to wait for.
    void waitUntilHidden(TCaptureForm&) override {}
    // The set clock stands still between calls, which makes tick intervals and sample numbers
    // exact. The real clock is for the test that lets the Qt timers run by themselves.
    uint32_t now() override { return stage_.realClock ? platform::millisecondClock() : stage_.now; }

  private:
    Stage& stage_;
};

class RecordingControl : public testing::Test {
  protected:
    // The recording settings and the frame header are globals that outlive a test, so they are set
    // afresh here before the windows are built.
    void SetUp() override {
        FramesPerSecond = 30;
        LastAviResult = 0;
        FrameHeader = FrameHeaderBlock(0);
        FrameHeader.info().biSize = 40;
        FrameHeader.info().biSizeImage = kFrameBytes;
        windows = std::make_unique<testsupport::ProgramWindows>(testsupport::ProgramWindows::Options{
            .overlay = false, .show = true, .prepare = [this](TCaptureForm& made) {
                // The backend refers to the fixture's stage, so the form has to be gone before the
                // stage is.
                made.setRecordingBackend(std::make_unique<StageBackend>(stage));
            }});
        windows->onBox = [this](const MessageBoxRequest&) {
            boxGrabs.push_back(stage.grabs);
            // Moving the clock from inside the box imitates a user who takes time to answer:
            // whatever the control reads from the clock after the box already includes the wait.
            stage.now += boxTakesMs;
        };
        form = windows->form.get();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can rely on
        // the hook library being loaded.
        ASSERT_NE(HookLibrary, nullptr) << "libhookling.so did not load";
        form->OutFileEdit->setText(QStringLiteral("/tmp/some where/clip.avi"));
    }

    // Takes down the windows, and with them a recording still in progress, while the stage they
    // refer to is still there.
    void TearDown() override { windows.reset(); }

    // remake() replaces the form, so the old pointer must not be used again, and the file name
    // that report() expects has to be typed into the new one.
    void makeForm() {
        windows->remake();
        form = windows->form.get();
        form->OutFileEdit->setText(QStringLiteral("/tmp/some where/clip.avi"));
    }

    // The library as a damaged install leaves it: StartKBHook missing.
    void loseKeyboardHook() {
        HookLibrary = platform::SharedLibrary::load(NO_KB_HOOK_LIBRARY);
        // A failed ASSERT leaves this helper but not the test that called it; the test is marked
        // as failed and carries on.
        ASSERT_NE(HookLibrary, nullptr);
    }

    // The clock is set before the click because the control reads it during the click, both for
    // RecordStart and for placing sample 0.
    void start(uint32_t at) {
        stage.now = at;
        form->StartBtnClick();
    }
    // Calls the timer's handler directly instead of waiting for the timer, so a tick falls at
    // exactly the time given.
    void tickAt(uint32_t at) {
        stage.now = at;
        form->Timer1Timer();
    }
    // Waits until the worker has written everything the ticks queued.
    void settle() {
        // A recording that has ended has no session left, so there is nothing to wait for. Tests
        // may therefore call this after a tick that might have stopped the recording.
        if (form->ActiveSession) form->ActiveSession->waitUntilWritten();
    }
    std::vector<int32_t> writes() {
        // Returns a copy, so the lock is released before the caller compares the list.
        std::lock_guard lock(stage.lock);
        return stage.writes;
    }
    std::string report(int frames) const {
        return "AVI file captured to \"/tmp/some where/clip.avi\".\r\n" + std::to_string(frames) +
               " frames written";
    }

    // Declared before windows, so it is destroyed after it: members go in reverse order, and the
    // form's backend still refers to this.
    Stage stage;
    uint32_t boxTakesMs = 0;    // the clock moves on by this much while a box is open
    std::vector<int> boxGrabs;  // grabs made when each box opened
    std::unique_ptr<testsupport::ProgramWindows> windows;
    // Owned by windows. makeForm() has to fetch it again after a remake.
    TCaptureForm* form = nullptr;
};

TEST_F(RecordingControl, StartHidesTheWindowAndRunsBothTimers) {
    // Seven seconds become the 7000 ms expected of KillTimer below.
    form->SecondsSpinEdit->setValue(7);
    start(500);
    EXPECT_TRUE(Recording);
    EXPECT_TRUE(stage.streamOpened);
    EXPECT_EQ(RecordStart, 500u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->StartBtn->text(), "Stop");
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(stage.grabs, 1) << "sample 0 is taken at Start itself";
    EXPECT_EQ(form->Timer1->interval(), 34) << "the next tick is aimed at sample 1";
    EXPECT_TRUE(form->KillTimer->isActive());
    EXPECT_EQ(form->KillTimer->interval(), 7000);
    ASSERT_TRUE(form->ActiveSession);
    EXPECT_TRUE(form->ActiveSession->running());
    EXPECT_EQ(stage.framesMade, static_cast<int>(recording::Recorder::kDefaultPoolFrames))
        << "the frame buffers are made once, at Start";
    EXPECT_TRUE(windows->boxes.empty());
}

// The sample number is the elapsed time times the rate, divided by 1000 and rounded down. At 30
// fps, 999 ms gives 29.97 and so sample 29, and 1000 ms gives 30; at 10 fps, 350 ms gives 3. In
// the wrapping case the clock reads 743 at the second tick, yet the unsigned difference from the
// start is still 999.
TEST_F(RecordingControl, FramesArePlacedByTheTimeElapsedSinceStart) {
    struct Case {
        int32_t fps;
        uint32_t start;
        std::vector<uint32_t> ticksAfterStart;
        std::vector<int32_t> samples;
    };
    const Case cases[] = {
        {30, 1000, {0, 33, 999, 1000}, {0, 29, 30}},     // 33 ms is still in period 0, which has its frame
        {10, 1000, {100, 350}, {0, 1, 3}},               // sample 2 stays empty
        {30, 0xFFFFFF00u, {0, 999, 1000}, {0, 29, 30}},  // the clock wraps during the recording
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps from " << c.start);
        // The cases share one stage, so its counters go back to zero first. The case before has
        // settled by now, so its worker has no write pending that could land in the cleared list.
        stage.grabs = 0;
        {
            std::lock_guard lock(stage.lock);
            stage.writes.clear();
            stage.inFile = 0;
        }
        FramesWritten = 0;
        FramesPerSecond = c.fps;
        makeForm();
        start(c.start);
        for (uint32_t after : c.ticksAfterStart) tickAt(c.start + after);
        settle();
        EXPECT_EQ(writes(), c.samples);
        EXPECT_EQ(stage.grabs, static_cast<int>(c.samples.size())) << "a period with its frame takes no copy";
        EXPECT_EQ(form->ActiveSession->framesWritten(), static_cast<int32_t>(c.samples.size()));
    }
}

TEST_F(RecordingControl, EachTickIsAimedAtTheNextSample) {
    start(1000);
    tickAt(1000);
    EXPECT_EQ(form->Timer1->interval(), 34) << "sample 1 begins 33.3 ms after the start";
    tickAt(1040);
    EXPECT_EQ(form->Timer1->interval(), 27) << "sample 2 begins at 67 ms";
    settle();
    EXPECT_EQ(writes(), (std::vector<int32_t>{0, 1}));
}

TEST_F(RecordingControl, ASecondTickInOneFramePeriodTakesNoWriteAndIsNoFailure) {
    form->ErrRGroup->setItemIndex(1);  // even one failed write would end the program
    start(1000);
    tickAt(1010);  // sample 0
    tickAt(1030);  // sample 0 again: that period has its frame
    tickAt(1034);  // sample 1
    settle();
    EXPECT_EQ(writes(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(stage.grabs, 2);
    // Still in period 1, so it takes no copy. Both frames are written by now, and FramesWritten is
    // checked after a tick that can pick up the worker's count.
    tickAt(1040);
    EXPECT_EQ(FramesWritten, 2);
    EXPECT_TRUE(windows->boxes.empty());
    EXPECT_TRUE(Recording);
}

// The two numbers in the error text differ in meaning: the frame number is how many frames the
// file held at the time, the sample number is the position in time. Here both happen to be 1. At
// 70 ms the position is 2, so the dropped sample 1 stays a gap and is not filled by the next
// frame.
TEST_F(RecordingControl, AFailedWriteIsNotCountedAndLeavesItsPositionEmpty) {
    start(1000);
    settle();  // sample 0 is written before the writer is told to fail
    // The settle() above leaves the worker without a write to do, so the queue can be filled here
    // without the lock.
    stage.writeResults = {{-1, ""}};
    tickAt(1040);  // sample 1 fails and is dropped
    settle();
    tickAt(1050);  // the failure is noted; sample 1 had its copy
    tickAt(1070);  // sample 2
    settle();
    EXPECT_EQ(writes(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(form->ActiveSession->framesWritten(), 2);
    EXPECT_EQ(WriteErrorText, "Failed to write frame #1.\r\nSample number: 1");
    EXPECT_EQ(LastAviResult, -1);
    EXPECT_TRUE(Recording);
    EXPECT_TRUE(windows->boxes.empty());
}

TEST_F(RecordingControl, FirstWriteFailingWithTerminateToleranceEndsTheProgram) {
    form->ErrRGroup->setItemIndex(1);
    // Set before Start, because Start itself takes sample 0 and hands it to the worker.
    stage.writeResults = {{-2, ""}};
    start(1000);
    settle();
    tickAt(1250);  // the worker's failure reaches the control
    // The tick at 250 ms would be sample 7. It does not appear, so the failure ends the recording
    // before another frame is written.
    EXPECT_EQ(writes(), (std::vector<int32_t>{0}));
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, "Failed to write frame #0.\r\nSample number: 0");
    EXPECT_EQ(windows->boxes[0].caption, "AVI Error");
    EXPECT_EQ(windows->boxes[0].flags, MB_ICONERROR);
    EXPECT_EQ(WriteErrorText, windows->boxes[0].text);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_FALSE(Recording);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->ActiveSession);
    EXPECT_EQ(FramesWritten, 0);
}

TEST_F(RecordingControl, AWriteFailureSeenByTheWorkerEndsTheProgramWithItsCountAndCause) {
    form->ErrRGroup->setItemIndex(1);
    start(1000);
    settle();  // sample 0 is written before the writer is told to fail
    // The first answer is a success for sample 1, the second fails sample 2. Samples 0 and 1 are
    // then in the file, which makes the failed one frame #2.
    stage.writeResults = {{}, {-107, "The file could not be written: No space left on device."}};
    // The tick at 1000 repeats period 0; the others fall on samples 1 to 4. Samples 3 and 4 may be
    // queued before the worker reaches the failure, and they must still not be written.
    for (uint32_t at : {1000u, 1034u, 1067u, 1100u, 1134u}) tickAt(at);
    settle();
    tickAt(1167);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text,
              "Failed to write frame #2.\r\nSample number: 2\r\nThe file could not be written: No space left "
              "on device.");
    EXPECT_EQ(windows->boxes[0].caption, "AVI Error");
    EXPECT_EQ(writes(), (std::vector<int32_t>{0, 1, 2})) << "nothing is written after the failed frame";
    EXPECT_EQ(FramesWritten, 2);
    EXPECT_TRUE(Application.Terminated());
}

// The ticks at 100, 200 and 300 ms are samples 3, 6 and 9, which with sample 0 makes the four
// failures. No frame ever gets into the file, so the last error still says frame #0 although its
// sample number is 9.
TEST_F(RecordingControl, WithIgnoreToleranceEveryWriteMayFailAndTheReportCountsNone) {
    stage.writeResults = {{-1, ""}, {-1, ""}, {-1, ""}, {-1, ""}};
    start(1000);
    tickAt(1100);
    tickAt(1200);
    tickAt(1300);
    settle();
    tickAt(1310);
    EXPECT_EQ(WriteErrorText, "Failed to write frame #0.\r\nSample number: 9");
    EXPECT_TRUE(windows->boxes.empty());
    // Asks for the stop, as the time limit would; the next tick carries it out and shows the
    // report.
    form->KillTimerTimer();
    tickAt(1400);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text,
              report(0) +
                  "\r\n4 frame(s) could not be written. The last:\r\nFailed to write frame "
                  "#0.\r\nSample number: 9")
        << "the report says what was lost";
    EXPECT_TRUE(Application.Terminated());
}

// There is no settle() here on purpose: the count of 3 for samples 0, 1 and 2 is right only if
// stopping waits for the queue. The tick at 100 ms would have been sample 3.
TEST_F(RecordingControl, EscapeEndsTheRecordingAtTheNextTickWithTheReport) {
    start(1000);
    tickAt(1034);
    tickAt(1067);
    OnEscapePressed();
    EXPECT_TRUE(Recording) << "the stop waits for the tick";
    tickAt(1100);
    EXPECT_EQ(stage.grabs, 3) << "the ending tick takes no frame";
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, report(3)) << "the queue is written out before the report counts";
    EXPECT_EQ(windows->boxes[0].caption, "Vistrel");
    EXPECT_EQ(windows->boxes[0].flags, MB_ICONINFORMATION);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_FALSE(Recording);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(stage.aviReleases, 1);
}

TEST_F(RecordingControl, AFileThatCouldNotBeFinishedIsNeverReportedAsCaptured) {
    start(1000);
    tickAt(1000);
    tickAt(1034);
    // Has to be in place before the tick that ends the recording, since the file is finished
    // there.
    stage.finishResult = {-107, "The file could not be written: No space left on device."};
    form->KillTimerTimer();
    tickAt(1067);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text,
              recording::unfinishedFileText("/tmp/some where/clip.avi", 2,
                                            "The file could not be written: No space left on device."));
    // The expected text above comes from the program's own function, so these two checks look at
    // the wording independently of it.
    EXPECT_EQ(windows->boxes[0].text.find("AVI file captured"), std::string::npos);
    EXPECT_NE(windows->boxes[0].text.find("No space left on device"), std::string::npos);
    EXPECT_EQ(windows->boxes[0].caption, "AVI Error");
    EXPECT_EQ(windows->boxes[0].flags, MB_ICONERROR);
    EXPECT_TRUE(Application.Terminated());
}

// Also starts with the clock at 0. The tick at 40 ms lies in period 1 but finds the stop request,
// so sample 0 remains the single frame.
TEST_F(RecordingControl, AnEmptyFileNameGivesEmptyQuotes) {
    form->OutFileEdit->clear();
    start(0);
    form->KillTimerTimer();
    tickAt(40);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, "AVI file captured to \"\".\r\n1 frames written")
        << "sample 0 is always there";
}

TEST_F(RecordingControl, AFailedGrabEndsTheProgramWithTheReport) {
    start(1000);
    // Start has already made grab 0, so index 2 is the tick at 1067. The tick at 1100 comes after
    // the end and must not bring up a second box.
    stage.grabFailsAt = 2;
    tickAt(1034);
    tickAt(1067);
    tickAt(1100);
    EXPECT_EQ(stage.writes.size(), 2u);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text,
              report(2) + "\r\nThe screen could no longer be copied. The recording ended there.");
    EXPECT_EQ(windows->boxes[0].caption, "Vistrel");
    EXPECT_TRUE(Application.Terminated());
    EXPECT_FALSE(Recording);
    EXPECT_FALSE(form->Timer1->isActive());
}

// Two boxes come in order: the reason from the backend, then the control's own message. The start
// fails before the window is hidden or a timer started, so the form is still visible at the end.
TEST_F(RecordingControl, WithoutACaptureSurfaceStartTellsTheUserAndEnds) {
    stage.surfaceReady = false;
    start(1000);
    ASSERT_EQ(windows->boxes.size(), 2u);
    EXPECT_EQ(windows->boxes[0].text, "No surface.") << "the grabber's own reason first";
    EXPECT_EQ(windows->boxes[0].caption, "Stage");
    EXPECT_EQ(windows->boxes[1].text, recording::CaptureSurfaceMissingText);
    EXPECT_EQ(windows->boxes[1].caption, "Vistrel");
    EXPECT_EQ(windows->boxes[1].flags, MB_ICONERROR);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_FALSE(stage.streamOpened);
    EXPECT_FALSE(Recording);
    EXPECT_FALSE(form->ActiveSession);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->KillTimer->isActive());
}

TEST_F(RecordingControl, FrameBuffersThatCannotBeMadeSayThatMemoryRanOut) {
    // Two buffers are made and the third is refused. The stream must still be unopened then, which
    // fixes the order: buffers first, writer after.
    stage.makeFailsAt = 2;
    start(1000);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, recording::FrameMemoryText);
    EXPECT_NE(windows->boxes[0].text.find("not enough memory"), std::string::npos);
    EXPECT_EQ(windows->boxes[0].caption, "Vistrel");
    EXPECT_EQ(windows->boxes[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_FALSE(stage.streamOpened);
    EXPECT_FALSE(Recording);
    EXPECT_FALSE(form->ActiveSession);
    EXPECT_FALSE(form->Timer1->isActive());
}

// The click comes at 1000 and the box takes 5000 ms, so recording starts at 6000 and the tick
// there is period 0. Counted from the click, that tick would fall on sample 150.
TEST_F(RecordingControl, TimeInTheInvalidModuleBoxIsNotRecorded) {
    loseKeyboardHook();
    windows->answer = IDYES;
    boxTakesMs = 5000;
    start(1000);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].caption, "Invalid Module, Continue?");
    EXPECT_EQ(RecordStart, 6000u) << "the clock starts after the answer";
    tickAt(6000);
    settle();
    EXPECT_EQ(writes(), (std::vector<int32_t>{0}));
}

TEST_F(RecordingControl, MissingKeyboardHookAndNoEndsWithoutRecording) {
    loseKeyboardHook();
    windows->answer = IDNO;
    start(1000);
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(
        windows->boxes[0].text,
        "The keyboard hook function, \"StartKBHook\", was not found in the module \"libhookling.so\".\r\n"
        "This file may be corrupt. If you choose to continue, you will NOT be able to terminate the "
        "recording "
        "process by pressing the escape key, you will have to wait until the specified time interval "
        "expires. "
        "If you choose not to continue, the application will close.\r\n\r\nDo you wish to continue?");
    EXPECT_EQ(windows->boxes[0].caption, "Invalid Module, Continue?");
    EXPECT_EQ(windows->boxes[0].flags, MB_YESNO | MB_ICONERROR);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->KillTimer->isActive());
    // Start takes sample 0 itself, so a count of zero shows that the question comes before the
    // first grab.
    EXPECT_EQ(stage.grabs, 0);
}

// Real timers: the time limit of one second, and Esc typed into the display meanwhile.
TEST_F(RecordingControl, MissingKeyboardHookAndYesRecordsToTheTimeLimitWithoutTheSampleAtIt) {
    loseKeyboardHook();
    stage.realClock = true;
    windows->answer = IDYES;
    form->SecondsSpinEdit->setValue(1);
    // Clicked directly and not through start(), which sets a clock that is not read while
    // realClock is on.
    form->StartBtnClick();
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].caption, "Invalid Module, Continue?");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->KillTimer->interval(), 1000);

    // Esc into the display once frames are coming: nothing listens for it.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return stage.grabs >= 3; }));
    ASSERT_TRUE(typeEscape());
    const int grabsAfterEscape = stage.grabs;
    // Three more grabs show that Esc did not stop the recording. The second condition ends the
    // wait if the time limit comes first.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return stage.grabs >= grabsAfterEscape + 3 || !Recording; }));

    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(5)));
    ASSERT_EQ(windows->boxes.size(), 2u);
    // How many frames fit into a real second depends on the machine, so the report is checked
    // against the program's own count.
    EXPECT_EQ(windows->boxes[1].text, report(FramesWritten));
    const std::vector<int32_t> samples = writes();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front(), 0);
    EXPECT_LT(samples.back(), 30) << "one second at 30 fps holds samples 0 to 29";
    EXPECT_FALSE(form->Timer1->isActive());
}

// The stop is called directly, without a tick. The first call must write out samples 0 and 1 and
// leave their count behind; the second finds no session and must change nothing.
TEST_F(RecordingControl, StopRecordingTwiceReleasesNothingTheSecondTime) {
    start(1000);
    tickAt(1034);
    form->KillTimerTimer();
    StopRecording();
    EXPECT_FALSE(form->ActiveSession);
    StopRecording();
    EXPECT_FALSE(Recording);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->StartBtn->text(), "Start");
    // What it leaves alone: the time limit, the stop request, the count.
    EXPECT_TRUE(form->KillTimer->isActive());
    EXPECT_TRUE(form->StopRequested);
    EXPECT_EQ(FramesWritten, 2);
}

// This way of stopping ends at once, without waiting for a tick, and shows a shorter text under
// its own caption, with neither the file name nor the frame count.
TEST_F(RecordingControl, StartPressedWhileRecordingStopsAndEnds) {
    start(1000);
    form->StartBtnClick();
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, "AVI file captured");
    EXPECT_EQ(windows->boxes[0].caption, "Capture Status");
    EXPECT_EQ(windows->boxes[0].flags, MB_ICONINFORMATION);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_FALSE(Recording);
}

}  // namespace
