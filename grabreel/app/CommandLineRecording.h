// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A recording asked for on the command line: the same recorder, files and stop rules as the wizard's
// (Esc anywhere, the time limit, grabreel --stop), plus SIGINT, SIGTERM and the tray icon's Stop, with the
// outcome on the standard streams instead of message boxes.

#include <optional>
#include <string>

#include "grabreel/app/CommandLine.h"
#include "platform/WindowId.h"

namespace commandline {

// Records as options say and returns the exit status: kExitSuccess with the report line on stdout, or
// kExitFailure with the reason on stderr. Needs a QApplication on an X server.
int recordFromCommandLine(const RecordOptions& options);

// grabreel --stop: asks the recording in progress of this user to stop and waits until its file is
// finished. kExitSuccess when one was stopped; kExitFailure with the reason on stderr when none runs or it
// could not be asked.
int stopRecordingInProgress();

// The window that --window names: an id (decimal, or 0x and hex digits) of an existing window, else the
// one top-level window titled exactly so, else the one whose title contains the text. The error says
// why none was chosen.
std::optional<platform::WindowId> findWindowNamed(const std::string& idOrTitle, std::string& error);

}  // namespace commandline
