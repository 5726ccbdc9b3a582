// SPDX-License-Identifier: GPL-2.0-or-later
// Two real grabreel programs on one display choose the same output file: the first records into it,
// the second is refused, and the first's file comes out whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/ProgramDriver.h"
#include "tests/e2e/RecordingReadBack.h"
#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::waitUntil;
namespace wizard = e2e::wizard;

// One grabreel, driven through its wizard with the keyboard and the mouse as a person would.
class Recorder {
  public:
    Recorder() : program_(VISTREL_BIN_DIR "/grabreel", std::vector<std::string>{}) {}

    pid_t pid() const { return program_.pid(); }
    testsupport::ChildProcess& program() { return program_; }

    int height() {
        const auto main = e2e::mainWindowOf(pid());
        return main ? main->height : -1;
    }
    bool waitForStep(int height) {
        return waitUntil([&] { return this->height() == height; }, std::chrono::seconds(20));
    }
    unsigned long window() {
        const auto main = e2e::mainWindowOf(pid());
        return main ? main->id : 0;
    }
    bool clickOn(const char* control) {
        const wizard::Point at = wizard::controlPoint(control);
        return e2e::clickAt(window(), at.x, at.y);
    }

    // Step 1 at 10 frames per second, the entire screen; then Next until the output-file step.
    bool toOutputFileStep() {
        if (!waitForStep(wizard::stepHeight(wizard::kStep1))) return false;
        const wizard::Point rate = wizard::controlPoint("FPSCombo");
        return e2e::chooseFromList(window(), rate.x, rate.y, "10") &&
               wizard::nextUntilHeight(pid(), wizard::stepHeight(wizard::kOutputFile));
    }

    // Browse, the name typed into the save dialog; a question about replacing the file answered Yes.
    bool chooseFile(const std::string& file) {
        if (!clickOn("BrowseBtn")) return false;
        std::optional<e2e::WindowInfo> saveDialog;
        if (!waitUntil([&] { return (saveDialog = e2e::dialogOf(pid())).has_value(); })) return false;
        e2e::focusWindow(saveDialog->id);
        if (!e2e::enterFileName(file)) return false;
        // The question whether to replace the file: its default button, No, has the focus, so one Tab
        // reaches Yes and space presses it. (Its mnemonic, y, works only once the toolkit counts the box
        // as the active window, which a focus set from outside does not promise.) Once per question, so a
        // second Tab never takes the focus back to No.
        std::vector<unsigned long> answered;
        return waitUntil([&] {
            if (!e2e::isShown(saveDialog->id)) return true;
            for (const e2e::WindowInfo& w : e2e::windowsOf(pid(), saveDialog->title))
                if (w.dialog && w.id != saveDialog->id &&
                    std::find(answered.begin(), answered.end(), w.id) == answered.end()) {
                    // Drawn with its focus on No before the keys go in.
                    e2e::focusWindow(w.id);
                    if (!e2e::waitUntilSettled(w.id)) continue;
                    if (e2e::pressKeys("Tab") && e2e::pressKeys("space")) answered.push_back(w.id);
                }
            return false;
        });
    }

    // The compressor step: ZMBV, picked by its first letter; then the last step and Start.
    bool startRecording() {
        if (!wizard::nextUntilHeight(pid(), wizard::stepHeight(wizard::kCompressor)) ||
            !e2e::pressKeys("alt+c"))
            return false;
        std::optional<e2e::WindowInfo> compressors;
        if (!waitUntil([&] { return (compressors = e2e::dialogOf(pid())).has_value(); })) return false;
        e2e::focusWindow(compressors->id);
        if (!e2e::pressKeys("z") || !e2e::pressKeys("Return")) return false;
        if (!waitUntil([&] { return !e2e::isShown(compressors->id); })) return false;
        if (!wizard::nextUntilHeight(pid(), wizard::stepHeight(wizard::kEnding))) return false;
        if (!clickOn("SecondsSpinEdit") || !e2e::pressKeys("ctrl+a") || !e2e::typeText("120") ||
            !e2e::pressKeys("alt+s"))
            return false;
        return waitUntil([&] { return height() < 0; });
    }

    // Waits for the box with this title and closes it with Return.
    bool closeBox(const std::string& title) {
        std::optional<e2e::WindowInfo> box;
        if (!waitUntil([&] { return (box = e2e::dialogOf(pid(), title)).has_value(); },
                       std::chrono::seconds(20)))
            return false;
        e2e::focusWindow(box->id);
        return e2e::pressKeys("Return") && waitUntil([&] { return !e2e::isShown(box->id); });
    }

  private:
    testsupport::ChildProcess program_;
};

class SharedOutputFile : public testing::Test {
  protected:
    void SetUp() override {
        e2e::useSmallDisplay();
        temporary = std::make_unique<testsupport::TemporaryFolder>("shared-output-e2e-");
        ASSERT_FALSE(temporary->path().empty());
        folder = temporary->path();
        file = (folder / "take.avi").string();
    }
    void TearDown() override { temporary.reset(); }

    std::unique_ptr<testsupport::TemporaryFolder> temporary;
    fs::path folder;
    std::string file;
};

TEST_F(SharedOutputFile, TheSecondRecorderIsRefusedAndTheFirstFileStaysWhole) {
    ASSERT_NE(e2e::display(), nullptr);

    Recorder first;
    ASSERT_TRUE(first.toOutputFileStep());
    ASSERT_TRUE(first.chooseFile(file));
    ASSERT_TRUE(first.startRecording());
    ASSERT_TRUE(waitUntil([&] { return !e2e::picturePositions(file).empty(); }, std::chrono::seconds(20)))
        << "the first recording writes no frames";

    // The second program is refused; its text is checked where it can be read (the handler's tests).
    Recorder second;
    ASSERT_TRUE(second.toOutputFileStep());
    ASSERT_TRUE(second.chooseFile(file));
    ASSERT_TRUE(second.closeBox("AVI Creation Error"));
    EXPECT_EQ(second.height(), wizard::stepHeight(wizard::kOutputFile))
        << "the refused program stays at the output-file step";
    e2e::requestClose(second.window());
    EXPECT_EQ(second.program().waitForExit(), 0);

    // The first goes on recording into its file, and Esc ends it with the report.
    const uintmax_t sizeAfterRefusal = fs::file_size(file);
    ASSERT_TRUE(waitUntil([&] { return fs::file_size(file) > sizeAfterRefusal; }));
    // Enough frames for the checks below, as a reader finds them in the unfinished file.
    ASSERT_TRUE(waitUntil([&] { return e2e::picturePositions(file).size() > 10; }, std::chrono::seconds(20)));
    ASSERT_TRUE(e2e::pressKeys("Escape"));
    ASSERT_TRUE(first.closeBox("Vistrel"));
    EXPECT_EQ(first.program().waitForExit(), 0);

    // Whole: it decodes without a complaint, every frame in its index decodes, and the frames from
    // before the second program's attempt are still there.
    EXPECT_EQ(e2e::decodeErrors(file), "");
    const std::string stream =
        testsupport::run(
            {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
             "stream=codec_name,width,nb_read_frames", "-of", "default=noprint_wrappers=1", file},
            testsupport::CommandOptions().mergeErrors())
            .out;
    EXPECT_NE(stream.find("codec_name=zmbv"), std::string::npos) << stream;
    EXPECT_NE(stream.find("width=640"), std::string::npos) << stream;
    const std::vector<int64_t> positions = e2e::picturePositions(file);
    ASSERT_GT(positions.size(), 10u) << stream;
    EXPECT_LE(positions.front(), 2) << "the start of the recording is gone";
    EXPECT_NE(stream.find("nb_read_frames=" + std::to_string(positions.size()) + "\n"), std::string::npos)
        << stream << " against " << positions.size() << " frames in the index";
}

}  // namespace
