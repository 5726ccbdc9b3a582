// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One recording from its start to its report, the same for every front end (the wizard, the command
// line): the frame source, the sink, the Recorder and every rule that ends a recording (a stop asked
// for by Esc, the tray icon or a signal; the time limit, read from the clock at each tick; a screen that
// can no longer be copied; a failed write when the user chose to end on one). Failures and the end come
// back as values; the front end decides how to show them (a box, or a line on stderr).
//
// Use:
//   auto prepared = CaptureSession::prepare(settings, parts);  // source, frames, sink; or why not
//   ...the front end hides its window, installs its Esc watch...
//   TickReport report = session.start();                      // the copy for sample 0, taken now
//   at each timer: report = session.tick(); until report.ended, re-arm with report.nextTickMs
//   SessionEnd end = session.finish();
//
// Threads: every call comes from one thread (the front end's event loop); the Recorder's worker is
// internal.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "grabreel/recorder/CaptureSettings.h"
#include "grabreel/recorder/FrameSink.h"
#include "grabreel/recorder/FrameSource.h"
#include "grabreel/recorder/Recorder.h"
#include "grabreel/recorder/SoundTrack.h"
#include "platform/SoundCapture.h"

namespace recording {

// Why a recording ended, or None while it runs.
enum class StopReason {
    None,
    StopAsked,     // Esc, the tray icon's Stop, or the wizard's Stop button
    Signal,        // SIGINT, SIGTERM or SIGHUP: the session is going away
    TimeLimit,     // the time limit was reached
    SourceFailed,  // the screen (or the window) could no longer be copied
    WriteFailed,   // a write failed and the user chose to end on a failed write
};

// A recording that could not start, and why, in the words the user is shown.
struct StartFailure {
    enum class Stage { Source, FrameMemory, Sound, Sink } stage;
    std::string text;
    std::string caption;  // of the box that shows it; empty: the program's own title
};

template <typename T>
using Made = std::variant<std::unique_ptr<T>, StartFailure>;

// Where a session's source and sink come from: the source from the platform the loader chose, the sink
// from the output container. The sink is made for the format the source makes.
struct SessionParts {
    std::function<Made<FrameSource>(const CaptureSettings&)> makeSource;
    std::function<Made<FrameSink>(const CaptureSettings&, const FrameFormat&)> makeSink;
    MillisecondClock clock;
    // With sound chosen (settings.sound): the capture, connected and checked before the file is made,
    // and the clock its capture times are read on (microseconds).
    std::function<Made<platform::SoundCapture>(const CaptureSettings&)> makeSound = {};
    std::function<int64_t()> soundClock = {};
};

// What a tick (or the start) did.
struct TickReport {
    bool ended = false;  // the recording is over: call finish()
    StopReason reason = StopReason::None;
    uint32_t nextTickMs = 0;                  // while running: when to tick again
    std::vector<WriteFailure> writeFailures;  // met by the worker since the last report, oldest first
};

// The end of a recording, for its report.
struct SessionEnd {
    RecordingEnd end;
    StopReason reason = StopReason::None;
    std::vector<WriteFailure> lateFailures;  // met while the queue drained
    uint32_t recordedMs = 0;                 // from the start to the end of copying
    std::string sourceFailure;               // with SourceFailed: why, when the source could say
    std::string soundLost;                   // why sound stopped before the end (silence from there)
};

class CaptureSession {
  public:
    // Makes the source, the pooled frames and the sink, in that order; nothing is recorded yet.
    static Made<CaptureSession> prepare(const CaptureSettings& settings, const SessionParts& parts);

    ~CaptureSession();  // finishes the recording if it still runs
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Reads the clock for sample 0, starts the worker and takes the first copy before returning, so
    // sample 0 is in every file whatever the load.
    TickReport start();
    // Asks the recording to end at the next tick. The first reason given is kept.
    void requestStop(StopReason reason);
    // Applies the stop rules, then takes the copy for the current sample unless it has one.
    TickReport tick();
    // Stops copying, writes everything queued and completes the file. Safe to repeat.
    SessionEnd finish();

    bool running() const { return recorder_.running(); }
    const CaptureSettings& settings() const { return recorder_.settings(); }
    uint32_t recordStart() const { return recorder_.recordStart(); }
    int32_t framesWritten() const { return recorder_.framesWritten(); }
    // Milliseconds since the start on the session's clock.
    uint32_t elapsedMs() const;
    // Blocks until the worker has written everything queued so far.
    void waitUntilWritten() { recorder_.waitUntilWritten(); }

  private:
    CaptureSession(const CaptureSettings& settings, std::unique_ptr<FrameSource> source,
                   MillisecondClock clock);
    void startSound(int64_t startUs);
    TickReport end(TickReport report, StopReason reason);

    MillisecondClock clock_;
    Recorder recorder_;
    std::unique_ptr<FrameSink> sink_;  // until start() hands it to the recorder
    std::unique_ptr<platform::SoundCapture> soundCapture_;
    std::shared_ptr<SoundTrack> soundTrack_;
    std::function<int64_t()> soundClock_;
    StopReason stopAsked_ = StopReason::None;
    StopReason ended_ = StopReason::None;
    uint32_t endedAtMs_ = 0;
    bool finished_ = false;
    SessionEnd end_;
};

// Whether elapsedMs has reached a limit of limitSeconds (0: no limit). A tick at or past the limit ends
// the recording without a copy, so N seconds at F frames per second hold samples 0 to N*F-1.
constexpr bool timeLimitReached(uint32_t limitSeconds, uint32_t elapsedMs) {
    return limitSeconds > 0 && uint64_t{elapsedMs} >= uint64_t{limitSeconds} * 1000;
}

}  // namespace recording
