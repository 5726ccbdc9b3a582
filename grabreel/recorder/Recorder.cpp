// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/Recorder.h"

#include <algorithm>
#include <chrono>

#include "grabreel/recorder/FrameTiming.h"
#include "grabreel/recorder/ThreadPriority.h"

namespace recording {

Recorder::Recorder(const CaptureSettings& settings, std::unique_ptr<FrameSource> source,
                   MillisecondClock clock, size_t poolFrames)
    : settings_(settings),
      source_(std::move(source)),
      clock_(std::move(clock)),
      poolFrames_(std::max<size_t>(poolFrames, 1)) {}

Recorder::~Recorder() {
    finish();
}

bool Recorder::allocateFrames() {
    if (!pool_.empty()) return true;
    if (!source_) return false;
    std::vector<std::unique_ptr<CapturedFrame>> made;
    for (size_t i = 0; i < poolFrames_; ++i) {
        std::unique_ptr<CapturedFrame> frame = source_->makeFrame();
        if (!frame) return false;
        made.push_back(std::move(frame));
    }
    pool_ = std::move(made);
    std::lock_guard lock(mutex_);
    free_.clear();
    for (auto& frame : pool_) free_.push_back(frame.get());
    return true;
}

void Recorder::start(std::unique_ptr<FrameSink> sink, std::shared_ptr<SoundTrack> sound) {
    if (running_ || finished_ || pool_.empty() || !sink) return;
    sink_ = std::move(sink);
    sound_ = std::move(sound);
    recordStart_ = clock_();
    running_ = true;
    worker_ = std::thread([this] { work(); });
}

CopyOutcome Recorder::tick() {
    if (!running_) return CopyOutcome::NotRunning;
    const uint32_t now = clock_();
    const uint32_t aimedAt = sampleNumber(settings_.framesPerSecond, elapsedMilliseconds(recordStart_, now));
    if (sound_) {
        const uint32_t elapsed = elapsedMilliseconds(recordStart_, now);
        soundFloor_ = elapsed > kSoundLagMs ? int64_t{elapsed - kSoundLagMs} * sound_->rate() / 1000 : 0;
        soundCeiling_ = int64_t{elapsed} * sound_->rate() / 1000;
    }
    if (sampleAlreadyWritten(lastHandled_, aimedAt)) return CopyOutcome::PeriodHasFrame;

    CapturedFrame* frame = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            frame = free_.back();
            free_.pop_back();
            if (frame == lastWritten_.frame) lastWritten_.frame = nullptr;
        }
    }
    if (!frame) {
        lastHandled_ = aimedAt;
        lastDropped_ = aimedAt;
        ++dropped_;
        return CopyOutcome::QueueFull;
    }
    if (!source_->copy(*frame)) {
        std::lock_guard lock(mutex_);
        free_.push_back(frame);
        return CopyOutcome::SourceFailed;
    }
    // The sample is the time elapsed at the copy, which may lie a period past the one aimed at.
    const uint32_t sample = std::max(
        aimedAt, sampleNumber(settings_.framesPerSecond, elapsedMilliseconds(recordStart_, clock_())));
    lastHandled_ = sample;
    ++copied_;
    const bool same = source_->lastCopyChange() == CopyChange::Unchanged;
    if (same) ++unchanged_;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({frame, sample, same});
    }
    wake_.notify_one();
    return CopyOutcome::Queued;
}

uint32_t Recorder::millisecondsToNextSample() const {
    if (!running_) return 0;
    const uint32_t elapsed = elapsedMilliseconds(recordStart_, clock_());
    const uint32_t current = sampleNumber(settings_.framesPerSecond, elapsed);
    if (!lastHandled_ || current > *lastHandled_) return 0;  // this period has no copy yet
    const uint32_t next = sampleTime(settings_.framesPerSecond, *lastHandled_ + 1);
    return next > elapsed ? next - elapsed : 0;
}

std::optional<WriteFailure> Recorder::takeWriteFailure() {
    std::lock_guard lock(mutex_);
    if (failures_.empty()) return std::nullopt;
    WriteFailure failure = std::move(failures_.front());
    failures_.pop_front();
    return failure;
}

int32_t Recorder::framesWritten() const {
    std::lock_guard lock(mutex_);
    return framesWritten_;
}

void Recorder::waitUntilWritten() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !running_ || (queue_.empty() && !busy_); });
}

// Called with lock held; writes with it released, as pictures are.
void Recorder::writeSound(std::unique_lock<std::mutex>& lock) {
    if (!sound_ || halted_) return;
    soundBlock_.clear();
    if (sound_->take(soundFloor_, soundCeiling_, soundBlock_) == 0) return;
    busy_ = true;
    lock.unlock();
    SinkResult result =
        sink_->writeSound(soundBlock_.data(), static_cast<uint32_t>(soundBlock_.size() / sound_->channels()));
    lock.lock();
    busy_ = false;
    if (result.ok()) {
        soundWritten_ += static_cast<int64_t>(soundBlock_.size() / sound_->channels());
    } else {
        failures_.push_back({framesWritten_, lastSample_, std::move(result)});
        ++failureCount_;
        if (settings_.onWriteFailure == WriteFailureAction::EndProgram) halted_ = true;
    }
}

void Recorder::work() {
    // Compressing gives way to the copy when the cores are busy; threads an encoder starts from here
    // take this priority with them.
    lowerThreadPriority(currentThreadId(), kWriterNiceSteps);
    std::unique_lock lock(mutex_);
    // With sound, the worker also wakes on its own, so sound reaches the file while no picture comes.
    constexpr auto kSoundEvery = std::chrono::milliseconds(200);
    for (;;) {
        if (sound_) {
            if (!wake_.wait_for(lock, kSoundEvery, [this] { return !queue_.empty() || stopping_; })) {
                writeSound(lock);
                continue;
            }
        } else {
            wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        }
        if (queue_.empty()) break;  // stopping, and everything is written
        const Job job = queue_.front();
        queue_.pop_front();
        if (halted_) {
            free_.push_back(job.frame);
            if (queue_.empty()) written_.notify_all();
            continue;
        }
        busy_ = true;
        lock.unlock();
        SinkResult result = job.same ? sink_->writeSame(job.sample, job.frame->pixels())
                                     : sink_->write(job.sample, job.frame->pixels());
        const int32_t inFile = sink_->framesInFile();
        lock.lock();
        busy_ = false;
        framesWritten_ = inFile;
        lastSample_ = job.sample;
        free_.push_back(job.frame);
        lastWritten_ = result.ok() ? job : Job{nullptr, 0, false};
        if (!result.ok()) {
            // The count is of the frames in the file before this one: a compressor may have handed over
            // earlier frames in the same call.
            failures_.push_back({inFile, job.sample, std::move(result)});
            ++failureCount_;
            if (settings_.onWriteFailure == WriteFailureAction::EndProgram) halted_ = true;
        }
        // The sound of the same time beside the picture.
        writeSound(lock);
        if (queue_.empty()) written_.notify_all();
    }
    written_.notify_all();
}

RecordingEnd Recorder::finish(std::optional<uint32_t> lastPosition) {
    if (finished_) return end_;
    finished_ = true;
    if (!running_) return end_;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
    // The worker has ended: the sink is this thread's now.
    // Slots given up at the end for want of a free frame, or a time limit's last positions that no copy
    // reached on a busy machine, would leave the file shorter than the recording; the last picture
    // written stands in for them, as it does for a gap between pictures.
    std::optional<uint32_t> endSlot = lastDropped_;
    if (lastPosition && (!endSlot || *lastPosition > *endSlot)) endSlot = lastPosition;
    if (endSlot && lastWritten_.frame && *endSlot > lastWritten_.sample && !halted_) {
        SinkResult result = sink_->write(*endSlot, lastWritten_.frame->pixels());
        if (result.ok()) {
            lastHandled_ = std::max(*endSlot, lastHandled_.value_or(0));
        } else {
            std::lock_guard lock(mutex_);
            failures_.push_back({sink_->framesInFile(), *endSlot, std::move(result)});
            ++failureCount_;
        }
    }
    // The sound lasts exactly as long as the pictures: up to the end of the last sample's period.
    if (sound_) {
        const int64_t end =
            lastHandled_ ? (int64_t{*lastHandled_} + 1) * sound_->rate() / settings_.framesPerSecond : 0;
        soundBlock_.clear();
        const uint32_t frames = sound_->takeLast(end, soundBlock_);
        if (frames > 0 && !halted_) {
            SinkResult result = sink_->writeSound(soundBlock_.data(), frames);
            if (result.ok()) {
                soundWritten_ += frames;
            } else {
                std::lock_guard lock(mutex_);
                failures_.push_back({framesWritten_, lastSample_, std::move(result)});
                ++failureCount_;
            }
        }
        end_.soundFrames = soundWritten_;
    }
    end_.finish = sink_->finish();
    {
        std::lock_guard lock(mutex_);
        framesWritten_ = sink_->framesInFile();
        end_.framesWritten = framesWritten_;
        end_.writeFailures = failureCount_;
    }
    end_.samplesCopied = copied_;
    end_.samplesDropped = dropped_;
    end_.samplesUnchanged = unchanged_;
    running_ = false;
    written_.notify_all();
    return end_;
}

}  // namespace recording
