// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/ProgramWindows.h"

#include <QApplication>

#include "grabreel/app/MainUnit.h"

namespace testsupport {

// Sets up the message-box observer before the windows are made and takes it away after they are
// gone, so boxes shown while they open or close are recorded too. The destructor then puts the
// shared globals back, which lets the next instance start from the same state.
ProgramWindows::ProgramWindows() : ProgramWindows(Options{}) {}

ProgramWindows::ProgramWindows(Options options) : options_(std::move(options)) {
    Application.Initialize(qApp);
    // The observer holds this object's address, so it must be removed before the object ends.
    Application.setMessageBoxObserver([this](const MessageBoxRequest& box) {
        boxes.push_back(box);
        if (onBox) onBox(box);
        return answer;
    });
    make();
}

ProgramWindows::~ProgramWindows() {
    release();
    Application.setMessageBoxObserver({});
    Application.Initialize(qApp);
    // What the windows' handlers leave behind, back to the program's start values.
    CaptureForm = nullptr;
    OverlayForm = nullptr;
    TargetWindow = 0;
    WindowHandles.clear();
    CaptureRect = Rect{0, 0, 320, 200};
    FramesPerSecond = 30;
    IncludeCursor = false;
    Recording = false;
    FramesWritten = 0;
}

void ProgramWindows::make() {
    form = std::make_unique<TCaptureForm>();
    if (options_.prepare) options_.prepare(*form);
    if (options_.overlay) overlay = std::make_unique<TOverlayForm>();
    if (options_.show) form->show();
}

void ProgramWindows::release() {
    // The reverse of make(): the overlay was made after the main window.
    overlay.reset();
    form.reset();
}

void ProgramWindows::remake() {
    release();
    make();
}

}  // namespace testsupport
