// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A recording whose program is made to exit from below it: the toolkit and Xlib end the process with
// exit() when the X connection breaks (the server went away), bypassing the event loop that would have
// ended the recording. Registered here, the session is finished from an exit handler first, so its
// file gets its index and final header, and the front end says why the recording ended.

#include <functional>

#include "grabreel/recorder/CaptureSession.h"

// Watches session until it is cleared (nullptr) or the program exits; at an exit with the session still
// watched, finishes it and hands the end to report. One session at a time.
void finishOnExit(recording::CaptureSession* session,
                  std::function<void(const recording::SessionEnd&)> report = {});
