// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's windows in this process, made as the program makes them: a fresh application facade
// whose message boxes are recorded and answered here, the main window (which loads the real watch
// library from the build) and the overlay. Going, they take the windows with them and put the shared
// state the tests change back to its start values.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/wizard/OverlayWindowUnit.h"

namespace testsupport {

class ProgramWindows {
  public:
    struct Options {
        bool overlay = true;  // make the overlay window after the main window
        bool show = true;     // show the main window
        // Called with the main window before it is shown: a test's recording backend, for instance.
        std::function<void(TCaptureForm&)> prepare;
    };
    ProgramWindows();
    explicit ProgramWindows(Options options);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // Makes the main window again (and its overlay), as a second run of the program would.
    void remake();

    std::unique_ptr<TCaptureForm> form;
    std::unique_ptr<TOverlayForm> overlay;
    std::vector<MessageBoxRequest> boxes;                 // every box shown, in order
    int answer = IDOK;                                    // how every box is answered
    std::function<void(const MessageBoxRequest&)> onBox;  // more to do as a box opens

  private:
    void make();
    void release();
    Options options_;
};

// A test whose every case has the program's windows: the main window shown, the overlay hidden, and
// the watch library loaded.
class ProgramWindowsTest : public testing::Test {
  protected:
    void SetUp() override {
        windows = std::make_unique<ProgramWindows>();
        form = windows->form.get();
        overlay = windows->overlay.get();
        ASSERT_NE(HookLibrary, nullptr) << "libhookling.so must be loadable";
    }
    void TearDown() override { windows.reset(); }

    std::unique_ptr<ProgramWindows> windows;
    TCaptureForm* form = nullptr;
    TOverlayForm* overlay = nullptr;
};

}  // namespace testsupport
