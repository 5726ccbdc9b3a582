// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The command line: --help, --version, and a recording without the wizard for scripts and shortcuts
// (`grabreel --record out.avi --follow 640x480 --seconds 30`). Parsing is pure: it reads the arguments
// and says what to do, or why it cannot; nothing is opened or shown here.

#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grabreel/recorder/CaptureMode.h"
#include "platform/Geometry.h"

namespace commandline {

// Exit statuses of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the recording could not be made (the reason is printed)
constexpr int kExitUsage = 2;    // the arguments were not understood
// A file was recorded and finished, but not as asked: the recording ended early (the screen or the
// window could no longer be copied) or frames could not be written. The report line still follows.
constexpr int kExitIncomplete = 3;

struct RecordOptions {
    std::string file;
    CaptureMode kind = CaptureMode::EntireScreen;
    std::string window;                    // a window id (decimal or 0x hex) or a title
    std::optional<platform::Rect> region;  // within the screen or the window's frame
    int followWidth = 320;
    int followHeight = 200;
    int framesPerSecond = 30;
    bool cursor = false;
    uint32_t codec = 0;              // the compressor's AVI code
    uint32_t quality = 0;            // 1 to 10000; 0: the compressor's default
    std::optional<int32_t> seconds;  // nothing: until Esc or a signal
    bool force = false;              // overwrite an existing file
    std::string audio;               // "system", "mic", "both" or a source's name; empty: no sound
};

enum class Action {
    OpenWizard,     // no arguments: the wizard as usual
    Record,         // record with `record`
    StopRecording,  // --stop: ask the recording in progress of this user to stop
    PrintText,      // print `text` on stdout and exit 0 (--help, --version)
    Refuse,         // print `text` on stderr and exit kExitUsage
};

struct ParsedCommandLine {
    Action action = Action::OpenWizard;
    RecordOptions record;
    std::string text;
};

// arguments[0] is the program's name, as QCoreApplication::arguments() gives it.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

// The --codec names, in the order --help lists them, and the AVI code of each.
struct CodecName {
    const char* name;
    uint32_t code;
};
const std::vector<CodecName>& codecNames();

}  // namespace commandline
