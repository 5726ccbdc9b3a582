// SPDX-License-Identifier: GPL-2.0-or-later
// The wizard's sound choice, inside the test process: the real main window walked through its handlers
// on a sound server of the test's own, the boxes read and answered through the message-box seam, and the
// file read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/e2e/WizardInProcess.h"
#include "tests/support/Command.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/QtEvents.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFps = 10;

// The sound server's variables set in this process (where libpulse reads them) while it lives.
class ClientEnvironment {
  public:
    explicit ClientEnvironment(const std::vector<std::string>& variables) {
        for (const std::string& variable : variables) {
            const size_t equals = variable.find('=');
            if (equals == std::string::npos) continue;
            const std::string name = variable.substr(0, equals);
            const char* before = std::getenv(name.c_str());
            saved_.push_back({name, before != nullptr, before ? before : ""});
            setenv(name.c_str(), variable.c_str() + equals + 1, 1);
        }
    }
    ~ClientEnvironment() {
        for (const Saved& s : saved_) {
            if (s.set)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
    }
    ClientEnvironment(const ClientEnvironment&) = delete;
    ClientEnvironment& operator=(const ClientEnvironment&) = delete;

  private:
    struct Saved {
        std::string name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

std::string probeStreams(const std::string& file) {
    return testsupport::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                             "csv=p=0", file})
        .out;
}

// Positions in the video stream, as its header counts them.
int64_t videoLength(const std::string& file) {
    return std::atoll(testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=nb_frames", "-of", "csv=p=0", file})
                          .out.c_str());
}

// Samples of the file's first sound stream, decoded by ffmpeg.
int64_t soundFrames(const std::string& file) {
    const testsupport::CommandResult r = testsupport::run(
        {"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    return static_cast<int64_t>(r.out.size() / 2);
}

class SoundWizard : public testing::Test {
  protected:
    void SetUp() override {
        temporary = std::make_unique<testsupport::TemporaryFolder>("sound-wizard-");
        ASSERT_FALSE(temporary->path().empty());
        file = (fs::path(temporary->path()) / "take.avi").string();
        windows = std::make_unique<testsupport::ProgramWindows>();
        form = windows->form.get();
    }
    void TearDown() override {
        windows.reset();
        temporary.reset();
    }

    // Steps 1 to 5 for the entire screen at 10 fps, the sound chosen by the item's text, then Start.
    void walkAndStart(const char* sound, int seconds) {
        form->FullSRBtn->setChecked(true);
        form->FPSCombo->setCurrentIndex(0);
        ASSERT_TRUE(form->NextBtn->isEnabled());
        form->NextBtn->click();

        ASSERT_NO_FATAL_FAILURE(wizardsteps::chooseFileAndDefaultCompressor(*form, file));
        ASSERT_TRUE(form->SoundCombo->isVisible());
        EXPECT_EQ(form->SoundCombo->currentText(), "No sound");  // the default
        const int item = form->SoundCombo->findText(QString::fromLatin1(sound));
        ASSERT_GE(item, 0) << sound;
        form->SoundCombo->setCurrentIndex(item);
        form->NextBtn->click();

        form->SecondsSpinEdit->setValue(seconds);
        form->StartBtn->click();
    }

    std::unique_ptr<testsupport::TemporaryFolder> temporary;
    std::string file;
    std::unique_ptr<testsupport::ProgramWindows> windows;
    TCaptureForm* form = nullptr;
};

// The computer's sound chosen in the wizard: the file holds it beside the pictures, as long as they are,
// and the report gives its length.
TEST_F(SoundWizard, TheComputersSoundIsRecordedBesideThePictures) {
    testsupport::SoundServer server;
    ASSERT_TRUE(server.ready()) << server.why();
    const ClientEnvironment environment(server.clientEnvironment());
    walkAndStart("System sound", 2);
    ASSERT_TRUE(Recording);
    ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(20)));
    ASSERT_EQ(windows->boxes.size(), 1u);
    const int64_t sound = soundFrames(file);
    const int64_t pictures = videoLength(file);
    EXPECT_GT(pictures, 0);
    EXPECT_NE(windows->boxes[0].text.find(", sound 0:0"), std::string::npos) << windows->boxes[0].text;
    EXPECT_NE(probeStreams(file).find("pcm_s16le,audio"), std::string::npos) << probeStreams(file);
    // As long as the pictures, to within a frame.
    EXPECT_NEAR(static_cast<double>(sound), static_cast<double>(pictures * 48000 / kFps), 48000.0 / kFps);
    EXPECT_EQ(e2e::decodeErrors(file), "");
}

// No sound server: a box says why before anything is made, and offers to record without sound. "Yes"
// records the pictures alone; "No" goes back to the wizard as it was, with no file made, and a Start
// there with no sound chosen records.
TEST_F(SoundWizard, WithoutASoundServerABoxOffersToRecordWithoutSound) {
    const ClientEnvironment environment(
        {"PULSE_SERVER=unix:" + (fs::path(temporary->path()) / "no-server").string()});
    struct Case {
        const char* what;
        int answer;
    };
    for (const Case c : {Case{"no", IDNO}, Case{"yes", IDYES}}) {
        SCOPED_TRACE(c.what);
        // A fresh run of the program for each case, into a file of its own.
        windows.reset();
        windows = std::make_unique<testsupport::ProgramWindows>();
        form = windows->form.get();
        file = (fs::path(temporary->path()) / (std::string(c.what) + ".avi")).string();
        windows->answer = c.answer;
        walkAndStart("System sound", 1);
        ASSERT_GE(windows->boxes.size(), 1u);
        EXPECT_EQ(windows->boxes[0].flags, MB_YESNO | MB_ICONERROR);
        EXPECT_NE(windows->boxes[0].text.find("no sound server"), std::string::npos)
            << windows->boxes[0].text;
        EXPECT_NE(windows->boxes[0].text.find("Record without sound?"), std::string::npos);
        windows->answer = IDOK;
        if (c.answer == IDNO) {
            EXPECT_FALSE(Recording);
            EXPECT_TRUE(form->isVisible()) << "the wizard stays";
            EXPECT_FALSE(fs::exists(file));
            form->SoundCombo->setCurrentIndex(form->SoundCombo->findText(QStringLiteral("No sound")));
            form->StartBtn->click();
        }
        ASSERT_TRUE(Recording);
        ASSERT_TRUE(testsupport::pumpUntilTerminated(std::chrono::seconds(20)));
        EXPECT_EQ(windows->boxes.back().flags, MB_ICONINFORMATION) << windows->boxes.back().text;
        EXPECT_NE(probeStreams(file).find("video"), std::string::npos) << probeStreams(file);
        EXPECT_EQ(probeStreams(file).find("audio"), std::string::npos) << probeStreams(file);
        EXPECT_EQ(windows->boxes.back().text.find(", sound "), std::string::npos)
            << windows->boxes.back().text;
    }
}

}  // namespace
