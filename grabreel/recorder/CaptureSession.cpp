// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/CaptureSession.h"

#include <algorithm>

#include "grabreel/recorder/FrameTiming.h"
#include "grabreel/recorder/RecordingTexts.h"
#include "grabreel/recorder/ThreadPriority.h"

namespace recording {

Made<CaptureSession> CaptureSession::prepare(const CaptureSettings& settings, const SessionParts& parts) {
    Made<FrameSource> source = parts.makeSource(settings);
    if (auto* failure = std::get_if<StartFailure>(&source)) return std::move(*failure);
    const FrameFormat format = std::get<0>(source)->format();
    std::unique_ptr<CaptureSession> session(
        new CaptureSession(settings, std::move(std::get<0>(source)), parts.clock));
    // The frames first: a sink that found no memory for them would have made its file for nothing.
    if (!session->recorder_.allocateFrames())
        return StartFailure{StartFailure::Stage::FrameMemory, FrameMemoryText, {}};
    // Sound before the file: without its server or source, no file is made.
    if (settings.sound.input != platform::SoundInput::None) {
        if (!parts.makeSound || !parts.soundClock)
            return StartFailure{
                StartFailure::Stage::Sound, soundUnavailableText("this program has no sound capture"), {}};
        Made<platform::SoundCapture> sound = parts.makeSound(settings);
        if (auto* failure = std::get_if<StartFailure>(&sound)) return std::move(*failure);
        session->soundCapture_ = std::move(std::get<0>(sound));
        session->soundTrack_ = std::make_shared<SoundTrack>(session->soundCapture_->inputs());
        session->soundClock_ = parts.soundClock;
    }
    // An encoder may start helper threads while the sink opens: they compress, so they give way to the
    // copy as the recorder's worker does.
    const NewThreadsLowering encoderThreads;
    Made<FrameSink> sink = parts.makeSink(settings, format);
    encoderThreads.lower();
    if (auto* failure = std::get_if<StartFailure>(&sink)) return std::move(*failure);
    session->sink_ = std::move(std::get<0>(sink));
    return session;
}

CaptureSession::CaptureSession(const CaptureSettings& settings, std::unique_ptr<FrameSource> source,
                               MillisecondClock clock)
    : clock_(clock), recorder_(settings, std::move(source), std::move(clock)) {}

CaptureSession::~CaptureSession() {
    finish();
}

uint32_t CaptureSession::elapsedMs() const {
    return running() ? elapsedMilliseconds(recorder_.recordStart(), clock_()) : 0;
}

TickReport CaptureSession::start() {
    if (!sink_ || finished_) return end({}, StopReason::SourceFailed);
    // The sound's zero is read right beside the pictures' sample 0, before the worker thread is made:
    // a start delayed there on a loaded machine would otherwise shift every sound that much early.
    const int64_t soundStartUs = soundClock_ ? soundClock_() : 0;
    recorder_.start(std::move(sink_), soundTrack_);
    startSound(soundStartUs);
    // Sample 0 is taken here, not through the front end's event loop, which may come round late.
    return tick();
}

// Position 0 of the sound is the recording's start, startUs on the capture's clock.
void CaptureSession::startSound(int64_t startUs) {
    if (!soundCapture_) return;
    std::shared_ptr<SoundTrack> track = soundTrack_;
    std::string why;
    const bool started = soundCapture_->start(
        [track, startUs](uint32_t input, const int16_t* samples, uint32_t frames, int64_t readAtUs,
                         int64_t latencyUs) {
            track->add(input, samples, frames, readAtUs - startUs, latencyUs);
        },
        [track](uint32_t input, const std::string& reason) { track->lose(input, reason); }, why);
    if (!started)
        for (uint32_t i = 0; i < soundCapture_->inputs(); ++i) track->lose(i, why);
}

void CaptureSession::requestStop(StopReason reason) {
    if (stopAsked_ == StopReason::None) stopAsked_ = reason;
}

TickReport CaptureSession::end(TickReport report, StopReason reason) {
    if (ended_ == StopReason::None) {
        ended_ = reason;
        endedAtMs_ = elapsedMs();
    }
    report.ended = true;
    report.reason = ended_;
    report.nextTickMs = 0;
    return report;
}

TickReport CaptureSession::tick() {
    TickReport report;
    if (ended_ != StopReason::None || !running()) return end(std::move(report), ended_);
    // What the worker met since the last tick comes first: with "end on a failed write" it ends here.
    while (std::optional<WriteFailure> failure = recorder_.takeWriteFailure())
        report.writeFailures.push_back(std::move(*failure));
    if (!report.writeFailures.empty() && settings().onWriteFailure == WriteFailureAction::EndProgram)
        return end(std::move(report), StopReason::WriteFailed);
    if (stopAsked_ != StopReason::None) return end(std::move(report), stopAsked_);
    if (timeLimitReached(settings().timeLimitSeconds, elapsedMs()))
        return end(std::move(report), StopReason::TimeLimit);
    if (recorder_.tick() == CopyOutcome::SourceFailed)
        return end(std::move(report), StopReason::SourceFailed);
    report.nextTickMs = recorder_.millisecondsToNextSample();
    return report;
}

SessionEnd CaptureSession::finish() {
    if (finished_) return end_;
    finished_ = true;
    if (ended_ == StopReason::None)
        end({}, stopAsked_ != StopReason::None ? stopAsked_ : StopReason::StopAsked);
    end_.reason = ended_;
    end_.recordedMs = endedAtMs_;
    if (ended_ == StopReason::SourceFailed) end_.sourceFailure = recorder_.sourceFailure();
    // No block comes in once the capture has stopped; the recorder then writes the sound to the end.
    if (soundCapture_) soundCapture_->stop();
    // A recording ended by its time limit lasts up to the limit, whatever positions a busy machine let it
    // copy: every position whose period had passed when it ended, and none past the limit's last.
    std::optional<uint32_t> lastPosition;
    const uint32_t passed = sampleNumber(settings().framesPerSecond, endedAtMs_);
    if (ended_ == StopReason::TimeLimit && settings().timeLimitSeconds > 0 && passed > 0)
        lastPosition = std::min(passed, settings().timeLimitSeconds *
                                            static_cast<uint32_t>(settings().framesPerSecond)) -
                       1;
    end_.end = recorder_.finish(lastPosition);
    if (soundTrack_) end_.soundLost = soundTrack_->lostReason();
    while (std::optional<WriteFailure> failure = recorder_.takeWriteFailure())
        end_.lateFailures.push_back(std::move(*failure));
    return end_;
}

}  // namespace recording
