// SPDX-License-Identifier: GPL-2.0-or-later
// A whole recording inside the test process: the real main window, grabber, writer and watch library,
// the wizard walked through its handlers, the report read through the message-box seam, and the file
// read back by ffmpeg. A time-pattern window in another process is what is recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "grabreel/recorder/AviWriter.h"
#include "grabreel/recorder/RecordingTexts.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "grabreel/wizard/OverlayWindowUnit.h"
#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/e2e/WizardInProcess.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/QtEvents.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFps = 10;

class RecordingInProcess : public testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("recording-e2e-" + std::to_string(getpid()));
        fs::create_directories(folder);
        file = (folder / "take one.avi").string();
        pattern = e2e::showTimePattern();
        ASSERT_TRUE(pattern);
        windows = std::make_unique<testsupport::ProgramWindows>();
        form = windows->form.get();
    }

    void TearDown() override {
        windows.reset();
        pattern.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Steps 1 to 5 for the pattern window's client area at 10 fps (or, without pickWindow, for the
    // window step left as it is), then Start. errorTolerance is the choice of the last step: 0 ignores
    // failed writes, 1 ends the program at the first.
    void recordPatternWindow(int seconds, int errorTolerance = 0, bool pickWindow = true) {
        form->SpecRBtn->setChecked(true);
        form->FPSCombo->setCurrentIndex(0);
        ASSERT_TRUE(form->NextBtn->isEnabled());
        form->NextBtn->click();
        if (pickWindow) {
            form->RefreshBtn->click();
            const int item = form->WindCombo->findText(QStringLiteral("Time pattern"));
            ASSERT_GE(item, 0);
            form->WindCombo->setCurrentIndex(item);
            form->WindComboChange();
        }
        form->NextBtn->click();

        ASSERT_NO_FATAL_FAILURE(wizardsteps::chooseFileAndDefaultCompressor(*form, file));
        form->NextBtn->click();

        form->SecondsSpinEdit->setValue(seconds);
        form->ErrRGroup->setItemIndex(errorTolerance);
        ASSERT_TRUE(form->StartBtn->isVisible());
        form->StartBtn->click();
        ASSERT_TRUE(Recording);
        ASSERT_FALSE(form->isVisible());
    }

    std::string report() const { return recording::captureReportText(file, FramesWritten); }

    // The file holds exactly the frames the report counts, each showing the time of its position.
    void expectFileMatchesReport() {
        const auto frames = e2e::decodeTimePattern(file, 0, 0);
        EXPECT_EQ(static_cast<int>(frames.size()), FramesWritten) << e2e::probe(file);
        EXPECT_EQ(e2e::timeMismatch(frames, kFps), "");
    }

    fs::path folder;
    std::string file;
    std::unique_ptr<testsupport::ChildProcess> pattern;
    std::unique_ptr<testsupport::ProgramWindows> windows;
    TCaptureForm* form = nullptr;
};

TEST_F(RecordingInProcess, EscapeInAnotherApplicationEndsTheRecordingWithTheReport) {
    recordPatternWindow(60);
    ASSERT_TRUE(testsupport::pumpUntil([] { return FramesWritten >= 15; }));
    const auto target = e2e::findWindow("Time pattern");
    ASSERT_TRUE(target);
    e2e::focusWindow(target->id);
    ASSERT_TRUE(e2e::pressKeys("Escape"));
    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(5)));

    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, "AVI file captured to \"" + file + "\".\r\n" +
                                          std::to_string(FramesWritten) + " frames written");
    EXPECT_EQ(windows->boxes[0].caption, "Vistrel");
    EXPECT_EQ(windows->boxes[0].flags, MB_ICONINFORMATION);

    // A second stop (the one the window's destruction makes) finds nothing left to release.
    EXPECT_EQ(OutputFile, nullptr);
    EXPECT_EQ(SourceStream, nullptr);
    EXPECT_EQ(CompressedStream, nullptr);
    EXPECT_FALSE(CaptureForm->ActiveSession);
    StopRecording();
    EXPECT_EQ(OutputFile, nullptr);

    expectFileMatchesReport();
}

TEST_F(RecordingInProcess, TheTimeLimitEndsTheRecordingWithTheReport) {
    recordPatternWindow(2);
    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(10)));
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, report());
    const auto frames = e2e::decodeTimePattern(file, 0, 0);
    ASSERT_FALSE(frames.empty());
    // Two seconds at 10 fps: positions 0 to 19, and perhaps 20 from the tick that saw the limit pass.
    EXPECT_LE(frames.back().sample, 2 * kFps);
    expectFileMatchesReport();
    // Full frames: the fourth byte of each pixel, which readers take as alpha, is opaque.
    EXPECT_EQ(e2e::alphaValues(file), std::set<int>{255});
}

// No window chosen and the region left at 0 x 0: a frame of one pixel, recorded as any other.
TEST_F(RecordingInProcess, AWindowRegionWithNoWindowChosenRecordsOnePixel) {
    recordPatternWindow(1, 0, false);
    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(10)));
    ASSERT_EQ(windows->boxes.size(), 1u)
        << windows->boxes.front().text;  // the report, no "Memory Bitmap Error"
    EXPECT_EQ(windows->boxes[0].text, report());
    ASSERT_GT(FramesWritten, 0);
    const std::string probed = e2e::probe(file);
    EXPECT_NE(probed.find("width=1\nheight=1\n"), std::string::npos) << probed;
    EXPECT_NE(probed.find("nb_read_packets=" + std::to_string(FramesWritten) + "\n"), std::string::npos)
        << probed;
    EXPECT_EQ(e2e::alphaValues(file), std::set<int>{255});
}

TEST_F(RecordingInProcess, AWindowThatClosesEndsTheRecordingWithTheReport) {
    recordPatternWindow(60);
    ASSERT_TRUE(testsupport::pumpUntil([] { return FramesWritten >= 5; }));
    pattern.reset();  // the recorded window goes away
    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(5)));
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text,
              report() + "\r\nThe window being recorded has closed. The recording ended there.");
    EXPECT_FALSE(Recording);
    const auto frames = e2e::decodeTimePattern(file, 0, 0);
    EXPECT_EQ(static_cast<int>(frames.size()), FramesWritten);
}

// The output file on a disk that fills up during the recording: a small file system of its own.
class RecordingOnAFullDisk : public RecordingInProcess {
  protected:
    void SetUp() override {
        RecordingInProcess::SetUp();
        disk = folder / "small disk";
        fs::create_directories(disk);
        // About five uncompressed frames of the pattern window, and room for the header.
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "a small file system cannot be mounted here (" << std::strerror(errno) << ")";
        mounted = true;
        file = (disk / "take one.avi").string();
    }
    void TearDown() override {
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
        RecordingInProcess::TearDown();
    }

    // The file is whole: its header counts exactly the frames a reader finds, and every frame decodes.
    void expectWholeFile() {
        const e2e::Completeness whole = e2e::completeness(file);
        EXPECT_EQ(whole.headerFrames, whole.chunks) << whole.details;
        EXPECT_EQ(whole.decodeErrors, "") << whole.details;
    }

    fs::path disk;
    bool mounted = false;
};

TEST_F(RecordingOnAFullDisk, IgnoringFailedWritesRecordsToTheLimitAndCountsOnlyTheFramesInTheFile) {
    recordPatternWindow(2, 0);
    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(15)));
    ASSERT_EQ(windows->boxes.size(), 1u);
    // The final index may not fit: then the box says the file could not be finished, and why.
    if (windows->boxes[0].caption == "AVI Error") {
        EXPECT_EQ(windows->boxes[0].text,
                  recording::unfinishedFileText(file, FramesWritten,
                                                "The file could not be written: No space left on device."));
    } else {
        EXPECT_EQ(windows->boxes[0].text.rfind(report() + "\r\n", 0), 0u) << windows->boxes[0].text;
        EXPECT_NE(
            windows->boxes[0].text.find(" frame(s) could not be written. The last:\r\n" + WriteErrorText),
            std::string::npos)
            << "the report says what was lost: " << windows->boxes[0].text;
        EXPECT_EQ(windows->boxes[0].caption, "Vistrel");
    }
    EXPECT_GT(FramesWritten, 0);
    EXPECT_LT(FramesWritten, 20) << "the disk holds only a few frames";
    EXPECT_NE(WriteErrorText.find("No space left on device"), std::string::npos) << WriteErrorText;
    expectWholeFile();
    expectFileMatchesReport();
}

TEST_F(RecordingOnAFullDisk, TerminatingAtTheFirstFailedWriteNamesTheCause) {
    recordPatternWindow(60, 1);
    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(15)));
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].caption, "AVI Error");
    EXPECT_EQ(windows->boxes[0].text.rfind("Failed to write frame #", 0), 0u) << windows->boxes[0].text;
    EXPECT_NE(windows->boxes[0].text.find("No space left on device"), std::string::npos)
        << windows->boxes[0].text;
    EXPECT_FALSE(Recording);
    expectWholeFile();
    const auto frames = e2e::decodeTimePattern(file, 0, 0);
    EXPECT_FALSE(frames.empty());
    EXPECT_EQ(static_cast<int>(frames.size()), FramesWritten) << "the count is of the frames in the file";
}

}  // namespace
