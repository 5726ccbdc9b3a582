// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One recording as a pipeline: copies of the screen aimed at the samples (frame periods) counted from the
// start,
// handed through a bounded queue of pooled frames to a worker thread that compresses and writes them.
// The copy never waits for the writing: when every pooled frame is still queued, the newest copy is not
// taken and its sample stays a gap, as a late tick's would. A write failure seen by the worker comes back
// to the caller (takeWriteFailure), which applies the user's choice.
//
// Threads: every member function is called from one thread, the recording control's (the GUI thread in
// the wizard); the worker is internal. The source is used on the caller's thread, the sink on the worker.
//
// Use (CaptureSession drives it for every front end):
//   Recorder recorder(settings, std::move(source), clock);
//   if (!recorder.allocateFrames()) ...memory ran out...
//   recorder.start(std::move(sink));                  // RecordStart; the worker runs
//   at each timer: recorder.tick(); take write failures; re-arm the timer with millisecondsToNextSample()
//   RecordingEnd end = recorder.finish();              // drains the queue, then finishes the file

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "grabreel/recorder/CaptureSettings.h"
#include "grabreel/recorder/FrameSink.h"
#include "grabreel/recorder/FrameSource.h"
#include "grabreel/recorder/SoundTrack.h"

namespace recording {

// Milliseconds on the wrapping 32-bit clock (platform::millisecondClock in the program).
using MillisecondClock = std::function<uint32_t()>;

struct WriteFailure {
    int32_t framesWritten = 0;  // frames in the file before the failed one
    uint32_t sample = 0;        // where it was to be written
    SinkResult result;
};

struct RecordingEnd {
    int32_t framesWritten = 0;      // frames with a picture in the file
    uint32_t samplesCopied = 0;     // copies handed to the worker
    uint32_t samplesDropped = 0;    // copies not taken because the queue was full
    uint32_t samplesUnchanged = 0;  // copies the source found equal to the one before
    uint32_t writeFailures = 0;
    int64_t soundFrames = -1;  // samples of sound in the file; -1: no sound was recorded
    SinkResult finish;         // how completing the file went
};

enum class CopyOutcome {
    Queued,          // a copy was taken and queued for its sample
    PeriodHasFrame,  // this period already has its copy: nothing taken
    QueueFull,       // every pooled frame is still queued: the sample stays a gap
    SourceFailed,    // the screen could not be copied: the recording must end
    NotRunning,
};

class Recorder {
  public:
    static constexpr size_t kDefaultPoolFrames = 8;

    Recorder(const CaptureSettings& settings, std::unique_ptr<FrameSource> source, MillisecondClock clock,
             size_t poolFrames = kDefaultPoolFrames);
    ~Recorder();  // finishes the recording if it is still running
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Makes the pooled frames, once; nothing is allocated per frame afterwards. False when memory ran out.
    bool allocateFrames();
    // Takes RecordStart from the clock and starts the worker, which writes into sink. With sound, the
    // worker also writes the track's sound into the sink beside the pictures, and at the end as much as
    // the pictures last.
    void start(std::unique_ptr<FrameSink> sink, std::shared_ptr<SoundTrack> sound = nullptr);
    bool running() const { return running_; }
    const CaptureSettings& settings() const { return settings_; }
    uint32_t recordStart() const { return recordStart_; }

    // One copy for the sample the clock is in now, unless that sample was already handled.
    CopyOutcome tick();
    // From now to the time of the next sample that has no copy yet: when to call tick() again.
    uint32_t millisecondsToNextSample() const;

    // The oldest write failure not yet taken.
    std::optional<WriteFailure> takeWriteFailure();
    int32_t framesWritten() const;
    uint32_t samplesDropped() const { return dropped_; }
    // Why the source's last copy failed (FrameSource::failureReason).
    std::string sourceFailure() const { return source_ ? source_->failureReason() : std::string(); }

    // Blocks until the worker has handled everything queued so far.
    void waitUntilWritten();

    // Stops taking copies, lets the worker write everything queued, then finishes the file. Safe to
    // repeat: later calls return the first one's result. lastPosition: the position the recording is
    // known to reach (its time limit's last); positions no copy reached before it are filled as a gap.
    RecordingEnd finish(std::optional<uint32_t> lastPosition = std::nullopt);

  private:
    struct Job {
        CapturedFrame* frame;
        uint32_t sample;
        bool same;  // the picture of the job before it
    };
    void work();
    // The worker: the sound as far as the track has it (at least up to the given floor), into the sink.
    void writeSound(std::unique_lock<std::mutex>& lock);

    const CaptureSettings settings_;
    std::unique_ptr<FrameSource> source_;
    MillisecondClock clock_;
    const size_t poolFrames_;
    std::vector<std::unique_ptr<CapturedFrame>> pool_;

    uint32_t recordStart_ = 0;
    bool running_ = false;
    bool finished_ = false;
    std::optional<uint32_t> lastHandled_;  // the latest sample copied or given up as a gap
    std::optional<uint32_t> lastDropped_;  // the latest sample given up for want of a free frame
    uint32_t copied_ = 0;
    uint32_t dropped_ = 0;
    uint32_t unchanged_ = 0;
    RecordingEnd end_;

    std::unique_ptr<FrameSink> sink_;  // used by the worker only, until it has been joined
    std::shared_ptr<SoundTrack> sound_;
    std::vector<int16_t> soundBlock_;       // the worker's
    std::atomic<int64_t> soundFloor_{0};    // set at each tick: the sound is written at least this far
    std::atomic<int64_t> soundCeiling_{0};  // and at most this far: the present
    int64_t soundWritten_ = 0;              // the worker's, then finish's: sound frames in the file
    std::thread worker_;

    mutable std::mutex mutex_;         // guards everything below
    std::condition_variable wake_;     // the worker: a job or the end
    std::condition_variable written_;  // waitUntilWritten: the worker went idle
    std::deque<Job> queue_;
    std::vector<CapturedFrame*> free_;
    std::deque<WriteFailure> failures_;
    uint32_t failureCount_ = 0;
    int32_t framesWritten_ = 0;
    bool busy_ = false;  // the worker holds a job
    // The last frame written, while no copy has been taken into it since (its pixels are still those).
    Job lastWritten_{nullptr, 0, false};
    bool stopping_ = false;    // no more jobs will come
    bool halted_ = false;      // a failure ends the recording: queued frames are not written any more
    uint32_t lastSample_ = 0;  // the latest sample the worker wrote (for a sound write's failure)
};

// Sound is written at least this far behind the recording's clock: an input silent for longer (a
// stalled server) is taken as silence. Longer than any server's latency.
constexpr uint32_t kSoundLagMs = 1000;

// The time of sample `sample` after the start: the first whole millisecond in its frame period.
constexpr uint32_t sampleTime(int32_t framesPerSecond, uint32_t sample) {
    return static_cast<uint32_t>(
        (static_cast<uint64_t>(sample) * 1000 + static_cast<uint64_t>(framesPerSecond) - 1) /
        static_cast<uint64_t>(framesPerSecond));
}

}  // namespace recording
