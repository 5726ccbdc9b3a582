// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/CaptureSession.h"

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
    recorder_.start(std::move(sink_));
    // Sample 0 is taken here, not through the front end's event loop, which may come round late.
    return tick();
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
    end_.end = recorder_.finish();
    while (std::optional<WriteFailure> failure = recorder_.takeWriteFailure())
        end_.lateFailures.push_back(std::move(*failure));
    return end_;
}

}  // namespace recording
