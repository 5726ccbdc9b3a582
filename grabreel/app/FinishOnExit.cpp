// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/FinishOnExit.h"

#include <cstdlib>
#include <utility>

namespace {

// Holds one session and its report for an atexit handler that the first call registers. Later
// calls only change what that handler will find.
recording::CaptureSession* Watched = nullptr;
// Never destroyed: static destructors may run before the exit handler.
auto* const Report = new std::function<void(const recording::SessionEnd&)>;

void finishWatched() {
    // Emptied before finish() runs, so entering this handler again finds no session to finish
    // twice.
    recording::CaptureSession* session = std::exchange(Watched, nullptr);
    if (!session) return;
    const recording::SessionEnd end = session->finish();
    if (*Report) (*Report)(end);
}

}  // namespace

void finishOnExit(recording::CaptureSession* session,
                  std::function<void(const recording::SessionEnd&)> report) {
    static const bool registered = std::atexit(finishWatched) == 0;
    (void)registered;
    Watched = session;
    *Report = session ? std::move(report) : nullptr;
}
