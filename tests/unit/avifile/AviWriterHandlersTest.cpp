// SPDX-License-Identifier: GPL-2.0-or-later
// The AVI writer's handlers on the real main window: the save dialog, the compressor dialog, the
// compressing stream and the frame writes, with every message box seen through the observer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "avifile/CompressorDialog.h"
#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/recorder/AviWriter.h"
#include "grabreel/recorder/ScreenGrabber.h"
#include "grabreel/wizard/OutputSteps.h"
#include "platform/CaptureBitmap.h"
#include "platform/PlatformLoader.h"
#include "tests/support/ProgramWindows.h"
#include "tests/support/QtEvents.h"
#include "tests/unit/avifile/AviReadBack.h"

namespace {

using namespace avitest;

// The whole text of the box when the folder is missing or the name is a folder. When another
// recording holds the file, the box shows this text, a blank line and then the reason, so that
// test appends to it.
const std::string kCannotCreate =
    "The specified AVI file could not be created.\nMake sure you entered an appropriate output file name.";

// The frames a 32-bit source of width x height makes.
recording::FrameFormat bgrxFormat(int width, int height) {
    // Four bytes per pixel already fill whole 32-bit units, so a row needs no padding: 320 pixels
    // give 1280 bytes per line.
    return {width, height, {24, 32, 0xff0000, 0x00ff00, 0x0000ff, false}, width * 4, true};
}

// The sink Start makes over the chosen file; it fails the test when it cannot be made.
std::unique_ptr<recording::FrameSink> startedSink(int width, int height) {
    // Only the frame format is passed in. The file, its stream and the compressor come from the
    // globals OutputFile, SourceStream and CompressOptions, so a file must have been chosen or
    // opened first.
    recording::Made<recording::FrameSink> made = OpenCompressedStream(bgrxFormat(width, height));
    // The result holds either the sink or a StartFailure. ADD_FAILURE does not stop the caller, so
    // callers assert that the returned pointer is not null before they use it.
    if (auto* failure = std::get_if<recording::StartFailure>(&made)) {
        ADD_FAILURE() << failure->text;
        return nullptr;
    }
    return std::move(std::get<0>(made));
}

// Writes frame (rows of width x 4 bytes) through sink at sample.
recording::SinkResult writeFrame(recording::FrameSink& sink, int width, int height,
                                 std::vector<uint8_t> frame, uint32_t sample) {
    // The view borrows the bytes of frame, a by-value parameter that lives until this function
    // returns, so the caller's own copy may go as soon as the call is over.
    platform::PixelView view;
    view.data = frame.data();
    view.width = width;
    view.height = height;
    view.bytesPerLine = width * 4;
    view.layout = bgrxFormat(width, height).layout;
    return sink.write(sample, view);
}

// Builds the header of an uncompressed bitmap, with a colour table below 24 bits: 8 bits give 1 <<
// 8 = 256 entries, while 24 and 32 bits give none.
FrameHeaderBlock frameHeader(int width, int height, uint16_t bits = 32) {
    const uint32_t entries = bits < 24 ? 1u << bits : 0;
    FrameHeaderBlock block(entries);
    BITMAPINFOHEADER& h = block.info();
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    // Rows are rounded up to whole 32-bit units. At 321 pixels of 24 bits a row has 7704 bits,
    // which becomes 7712 bits or 964 bytes; at 320 pixels of 32 bits it is exactly 1280 bytes.
    h.biSizeImage = static_cast<uint32_t>(((bits * width + 31) & ~31) / 8 * height);
    h.biClrUsed = entries;
    return block;
}

using testsupport::whenModalOpens;

// Call this before BrowseBtnClick: the click stays inside the dialog until it closes, so the
// answer has to be waiting beforehand.
void chooseFile(const std::string& path) {
    testsupport::answerSaveDialog(path);
}

// Types name into the save dialog's name field and presses its Save button, as a person would; a
// question that follows (the file exists) is answered with answer.
void typeNameAndSave(const QString& name, QMessageBox::StandardButton answer = QMessageBox::NoButton,
                     QString* question = nullptr) {
    // The handler runs inside the dialog's own event loop, after this function has returned, so it
    // captures copies. An ASSERT in it leaves only the handler, not the test.
    whenModalOpens([=](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        QAbstractButton* save = nullptr;
        for (QAbstractButton* button : buttons->buttons())
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) save = button;
        ASSERT_TRUE(save && save->isEnabled());
        // The second handler is set before Save is pressed, because the click does not return
        // until the question it raises has been answered.
        if (answer != QMessageBox::NoButton) {
            whenModalOpens([=](QWidget* box) {
                auto* message = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(message, nullptr);
                if (question) *question = message->text();
                message->button(answer)->click();
            });
        }
        save->click();
        if (dialog->isVisible()) dialog->reject();  // the question was answered No
    });
}

void cancelFileDialog() {
    whenModalOpens([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
}

// Picks the compressor named, then OK; or Cancel when name is empty.
void answerCompressorDialog(const std::string& name) {
    // An ASSERT that fails here returns from the handler alone and leaves the dialog open.
    whenModalOpens([name](QWidget* modal) {
        auto* dialog = qobject_cast<avifile::CompressorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), CaptureForm);
        if (name.empty()) return dialog->reject();
        const auto items =
            dialog->compressorList()->findItems(QString::fromStdString(name), Qt::MatchExactly);
        // Exactly one entry must bear the name, which also makes first() below valid.
        ASSERT_EQ(items.size(), 1);
        dialog->compressorList()->setCurrentItem(items.first());
        dialog->accept();
    });
}

// A terminated application's loops (the dialogs' too) end at once; running the main loop briefly
// clears that, and the application object starts over.
void clearTermination() {
    // The quit is queued before the loop starts, so the loop runs it on an early pass and exec()
    // returns. Without it exec() would block the test.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    Application.Initialize(qApp);
}

// The handlers keep their state in globals (OutputFile, SourceStream, StreamInfo, FrameHeader,
// CompressOptions, StepBoxes), which outlive a test. SetUp therefore gives the ones a test starts
// from known values, and TearDown lets go of the file and stream before the windows are destroyed.
// A test queues its dialog answer, calls the form's handler, then checks the globals, the form and
// the message boxes recorded in windows->boxes.
class AviWriterHandlers : public testing::Test {
  protected:
    void SetUp() override {
        windows = std::make_unique<testsupport::ProgramWindows>(
            testsupport::ProgramWindows::Options{.overlay = false, .show = false, .prepare = {}});
        form = windows->form.get();
        windows->boxes
            .clear();  // the start-up's own boxes (a missing watch library), if any, are not the writer's
        // Dialogs close at once while the application counts as terminated, so this state is
        // cleared before a test opens one.
        clearTermination();
        // Slot 0 is empty so that the index is the step number: step 4 is GroupBox3 and step 5 is
        // GroupBox4, the pair that the test of the missing file name moves between.
        StepBoxes = {nullptr,         form->GroupBox1, form->GroupBox2_1, form->GroupBox2_2,
                     form->GroupBox3, form->GroupBox4, form->GroupBox5};
        // With a scale of 1 this is the rate of the stream, read back from the file as "30/1".
        FramesPerSecond = 30;
        // A compressor chosen by an earlier test would otherwise carry over. A handler code of 0
        // records Full Frames.
        std::memset(&CompressOptions, 0, sizeof(CompressOptions));
        header = frameHeader(320, 200);
        // The lambda reads the fixture's header each time it is called, so a test changes the next
        // choice by assigning header. An empty header stands for a bitmap that could not be made.
        OutputFrameHeaderSource = [this]() -> std::optional<FrameHeaderBlock> {
            if (header.empty()) return std::nullopt;
            return header;
        };
        // Next starts disabled, so a test that finds it enabled knows that the handler did it.
        form->NextBtn->setEnabled(false);
        // The capture area the wizard's entire-screen step sets, so the surface the handlers prepare matches.
        form->RWidth->setValue(320);
        form->RHeight->setValue(200);
    }
    void TearDown() override {
        // Released first, so that the next test starts with no file or stream held; several tests
        // expect OutputFile to be null after a failed or cancelled choice.
        ReleaseAviObjects();
        clearTermination();
        windows.reset();
    }

    // The recording's first frame, through the wizard's own calls (Full Frames unless a compressor was
    // chosen): the chosen file takes its name there.
    void recordOneFrame() {
        // The size comes from the global FrameHeader that the choice filled in, not from the
        // fixture's header, so this also serves a test whose frames have the size of the screen.
        const int width = FrameHeader.info().biWidth, height = FrameHeader.info().biHeight;
        // The sink is local and goes when this function returns, before the caller releases the
        // stream and file beneath it.
        std::unique_ptr<recording::FrameSink> sink = startedSink(width, height);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(writeFrame(*sink, width, height, testFrame(width, height, 0), 0).ok());
        ASSERT_TRUE(sink->finish().ok());
    }

    TempDir dir;
    std::unique_ptr<testsupport::ProgramWindows> windows;
    TCaptureForm* form = nullptr;
    FrameHeaderBlock header;
};

// The file is made once the recording begins: choosing it makes its stream, and nothing on disk yet.
TEST_F(AviWriterHandlers, ChoosingAFileMakesItsStreamAndEnablesNext) {
    const std::string path = dir.file("chosen file.avi");
    chooseFile(path);
    // Returns only when the dialog has been answered and the choice dealt with, so the checks can
    // follow directly.
    form->BrowseBtnClick();
    EXPECT_TRUE(windows->boxes.empty());
    EXPECT_EQ(form->OutFileEdit->text().toStdString(), path);
    EXPECT_TRUE(form->NextBtn->isEnabled());
    ASSERT_NE(OutputFile, nullptr);
    ASSERT_NE(SourceStream, nullptr);
    // The unary plus makes a temporary value of the field, so the macro binds its reference to
    // that and not to the member itself.
    EXPECT_EQ(+(StreamInfo.fccType), streamtypeVIDEO);
    EXPECT_EQ(+(StreamInfo.fccHandler), 0u);
    EXPECT_EQ(+(StreamInfo.dwRate), 30u);
    EXPECT_EQ(+(StreamInfo.dwScale), 1u);
    // One whole frame: 320 x 4 bytes x 200 rows = 256000.
    EXPECT_EQ(+(StreamInfo.dwSuggestedBufferSize), 256000u);
    EXPECT_EQ(+(StreamInfo.rcFrame.right), 320);
    EXPECT_EQ(+(StreamInfo.rcFrame.bottom), 200);
    EXPECT_EQ(+(StreamInfo.dwLength), 0u);
    // The 40 bytes of the header alone, since a 32-bit frame has no colour table.
    EXPECT_EQ(FrameHeader.size(), 40);
    EXPECT_FALSE(std::filesystem::exists(path));
    recordOneFrame();
    // The file is read back only after its release, which completes it.
    ReleaseAviObjects();
    const StreamProbe p = probe(path);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.streams, 1);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.rate, "30/1");
}

TEST_F(AviWriterHandlers, CancellingTheSaveDialogChangesNothing) {
    cancelFileDialog();
    form->BrowseBtnClick();
    EXPECT_TRUE(windows->boxes.empty());
    EXPECT_TRUE(form->OutFileEdit->text().isEmpty());
    EXPECT_FALSE(form->NextBtn->isEnabled());
    EXPECT_EQ(OutputFile, nullptr);
}

// Each case starts with no file held and must end that way, with Next disabled whatever it was
// before.
TEST_F(AviWriterHandlers, AFailedChoiceWithNothingHeldLeavesNextDisabled) {
    struct Case {
        const char* name;
        std::string path;
        bool withHeader;
        bool nextBefore;
        bool nextAfter;
    };
    const Case cases[] = {
        {"folder does not exist", dir.file("missing/out.avi"), true, false, false},
        // Next never stays enabled with no file held.
        {"name is a folder", dir.path(), true, true, false},
        // The grabber has shown why there is no bitmap; the file name is not blamed.
        {"no frame header: the bitmap could not be made", dir.file("nobitmap.avi"), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows->boxes.clear();
        // The empty header makes OutputFrameHeaderSource return nullopt, so the choice fails
        // before the file name matters and no box is expected.
        if (!c.withHeader) header = FrameHeaderBlock();
        form->NextBtn->setEnabled(c.nextBefore);
        chooseFile(c.path);
        form->BrowseBtnClick();
        if (c.withHeader) {
            ASSERT_EQ(windows->boxes.size(), 1u);
            EXPECT_EQ(windows->boxes[0].text, kCannotCreate);
            EXPECT_EQ(windows->boxes[0].caption, "AVI Creation Error");
            EXPECT_EQ(windows->boxes[0].flags, MB_ICONERROR);
        } else {
            EXPECT_TRUE(windows->boxes.empty());
        }
        EXPECT_EQ(form->NextBtn->isEnabled(), c.nextAfter);
        EXPECT_EQ(OutputFile, nullptr);
        // Asks for a regular file and not for mere existence, because in one case the path is the
        // folder itself, which does exist.
        EXPECT_FALSE(std::filesystem::is_regular_file(c.path));
        // Gives the next case a usable header again after one that emptied it.
        header = frameHeader(320, 200);
    }
}

// A file chosen and then given up for another leaves nothing behind. (An existing file keeps its bytes
// until the recording begins: ANameWithDoubleQuotesIsTakenAsTyped. One here would be selected in the
// dialog's list and its name copied over the one typed.)
TEST_F(AviWriterHandlers, ChoosingAgainLetsGoOfTheEarlierChoice) {
    const std::string first = dir.file("first.avi"), second = dir.file("second.avi");
    chooseFile(first);
    form->BrowseBtnClick();
    chooseFile(second);
    form->BrowseBtnClick();
    EXPECT_TRUE(windows->boxes.empty());
    EXPECT_EQ(form->OutFileEdit->text().toStdString(), second);
    recordOneFrame();
    ReleaseAviObjects();
    EXPECT_EQ(probe(second).streams, 1);
    EXPECT_FALSE(std::filesystem::exists(first));
    // Counting the entries catches a leftover under any name, not just first.avi. Only second.avi
    // may be there.
    size_t names = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++names;
    EXPECT_EQ(names, 1u);
}

// The other recording is played by a file opened directly through the AVI calls, beside the
// globals that the handlers use. The refusal must change neither its bytes nor its ability to
// finish.
TEST_F(AviWriterHandlers, AFileAnotherRecordingHoldsIsRefusedWithTheReasonAndLeftAsItWas) {
    const std::string path = dir.file("held.avi");
    PAVIFILE held = nullptr;
    PAVISTREAM heldStream = nullptr;
    ASSERT_EQ(AVIFileOpen(&held, path.c_str(), OF_WRITE | OF_CREATE, nullptr), 0);
    const AVISTREAMINFO info = makeStreamInfo(30, header.info());
    ASSERT_EQ(AVIFileCreateStream(held, &heldStream, &info), 0);
    // A frame of zero bytes in the size the header gives, 256000. It is written so that the
    // recording has begun and the file has content to compare.
    const std::vector<uint8_t> frame(header.info().biSizeImage);
    ASSERT_EQ(AVIStreamWrite(heldStream, 0, 1, frame.data(), static_cast<int32_t>(frame.size()),
                             AVIIF_KEYFRAME, nullptr, nullptr),
              0);
    // Reads the file in binary from the start on each call, so the two results can be compared
    // byte for byte.
    const auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    };
    // A snapshot of the unfinished file, taken while the recording still holds it. It is compared
    // again before the release, which may add to the file.
    const std::string before = bytes();

    chooseFile(path);
    form->BrowseBtnClick();
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, kCannotCreate + "\n\nThe file is being recorded by another Vistrel.");
    EXPECT_EQ(windows->boxes[0].caption, "AVI Creation Error");
    EXPECT_EQ(windows->boxes[0].flags, MB_ICONERROR);
    EXPECT_FALSE(form->NextBtn->isEnabled());
    EXPECT_EQ(OutputFile, nullptr);
    EXPECT_EQ(bytes(), before);

    // The stream is released before the file that it belongs to. The probe then shows that the
    // refused choice did not keep the first recording from completing.
    AVIStreamRelease(heldStream);
    AVIFileRelease(held);
    EXPECT_EQ(probe(path).streams, 1);
}

// Unlike a failure with nothing held, a failure here must leave everything of the first choice in
// place: both handles, the name shown, the frame header and the enabled Next button.
TEST_F(AviWriterHandlers, AFailedChoiceAgainKeepsTheEarlierFileInUse) {
    const std::string first = dir.file("first.avi");
    chooseFile(first);
    form->BrowseBtnClick();
    ASSERT_TRUE(form->NextBtn->isEnabled());
    // The handles are kept to compare identity: a file closed and opened again under the same name
    // would not do.
    const PAVIFILE earlierFile = OutputFile;
    const PAVISTREAM earlierStream = SourceStream;

    struct Case {
        const char* name;
        std::string path;
        bool withHeader;
        size_t boxes;
    };
    const Case cases[] = {
        {"folder does not exist", dir.file("missing/second.avi"), true, 1},
        {"name is a folder", dir.path(), true, 1},
        {"no frame header: the bitmap could not be made", dir.file("nobitmap.avi"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows->boxes.clear();
        // The failing choices offer 640 x 480 frames, so a handler that stored the new header
        // before it had the new file would show up as a width of 640 instead of 320.
        header = c.withHeader ? frameHeader(640, 480) : FrameHeaderBlock();
        chooseFile(c.path);
        form->BrowseBtnClick();
        ASSERT_EQ(windows->boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(windows->boxes[0].text, kCannotCreate);
        }
        EXPECT_EQ(OutputFile, earlierFile);
        EXPECT_EQ(SourceStream, earlierStream);
        EXPECT_TRUE(form->NextBtn->isEnabled());
        EXPECT_EQ(form->OutFileEdit->text().toStdString(), first);
        EXPECT_EQ(FrameHeader.info().biWidth, 320);  // the held stream's frames
    }

    // The earlier file records as before and is complete when released.
    CompressOptions.fccHandler = makeFourCC('F', 'F', 'V', '1');
    // The frames are still 320 x 200, as the held stream was made for them, although the cases
    // above offered another size.
    std::unique_ptr<recording::FrameSink> sink = startedSink(320, 200);
    ASSERT_TRUE(sink);
    EXPECT_TRUE(writeFrame(*sink, 320, 200, testFrame(320, 200, 0), 0).ok());
    EXPECT_TRUE(sink->finish().ok());
    // The sink has to go before the stream and file it writes to are released.
    sink.reset();
    ReleaseAviObjects();
    const StreamProbe p = probe(first);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(packetTimes(first), (std::vector<int64_t>{0}));
}

// The dialog asked before a name is replaced: a link chosen is replaced itself, never written through.
TEST_F(AviWriterHandlers, ChoosingTheSameFileAgainMakesItAnewAndALinkIsNotFollowed) {
    // The link points to a file that does not exist yet. Were it followed, the recording would
    // create same.avi, and that is what the check on path below rules out.
    const std::string path = dir.file("same.avi"), link = dir.file("link.avi");
    std::filesystem::create_symlink(path, link);
    // The same name twice and then the link, with a single recording at the end, so only the last
    // choice may leave a file.
    for (const std::string& name : {path, path, link}) {
        chooseFile(name);
        form->BrowseBtnClick();
        EXPECT_TRUE(windows->boxes.empty());
        EXPECT_TRUE(form->NextBtn->isEnabled());
    }
    recordOneFrame();
    ReleaseAviObjects();
    EXPECT_FALSE(std::filesystem::exists(path));
    // symlink_status looks at the name itself without following it, so this holds only when the
    // link has been replaced by a real file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(link)));
    const StreamProbe p = probe(link);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.streams, 1);
    EXPECT_EQ(packetTimes(link), std::vector<int64_t>{0});
}

// Past the fields' limit of 65536 in follow-mouse mode: the surface and the frame are the screen's
// (all beyond it is black), so no more memory is taken than one screen-sized frame needs.
TEST_F(AviWriterHandlers, AFollowRegionLargerThanTheScreenRecordsTheScreen) {
    // Replaces the fixture's fixed header with the one worked out from the form's controls, since
    // the limit to the screen's size is what this test is about.
    OutputFrameHeaderSource = frameHeaderFromControls;
    form->RectRgnRBtn->setChecked(true);
    form->WSpinEdit->setValue(70000);
    form->HSpinEdit->setValue(70000);
    const std::string path = dir.file("large.avi");
    chooseFile(path);
    form->BrowseBtnClick();
    EXPECT_TRUE(windows->boxes.empty());
    EXPECT_TRUE(form->NextBtn->isEnabled());
    const platform::Size screen = platform::screenCapture().displaySize();
    EXPECT_EQ(FrameHeader.info().biWidth, screen.width);
    EXPECT_EQ(FrameHeader.info().biHeight, screen.height);
    // The image size shows the memory that a frame takes: four bytes for each pixel of the screen,
    // not of the region asked for.
    EXPECT_EQ(FrameHeader.info().biSizeImage, static_cast<uint32_t>(screen.width * screen.height * 4));
    recordOneFrame();
    ReleaseAviObjects();
    const StreamProbe p = probe(path);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.width, screen.width);
    EXPECT_EQ(p.height, screen.height);
}

// Qt's dialog reads double quotes as a list of names; the file made is the one named, as typed.
TEST_F(AviWriterHandlers, ANameWithDoubleQuotesIsTakenAsTyped) {
    // No file named as the quotes' inner parts lies in the folder: Qt's dialog would select it in its
    // list and, as the name field has no focus here, copy that name into it.
    form->SaveDialog1->setDirectory(QString::fromStdString(dir.path()));
    // Writes 11 bytes, a size that the checks below use to tell that the file has not been
    // touched.
    const auto junk = [](const std::string& path) { std::ofstream(path) << "not a video"; };
    // The name made differs from the name typed only by an added extension: say "hi" has none and
    // gains .avi, while the name that ends in .avi" is kept as it stands.
    struct Case {
        const char* typed;
        std::string made;
    };
    const Case cases[] = {
        {"my \"best\" clip.avi", dir.file("my \"best\" clip.avi")},
        {"say \"hi\"", dir.file("say \"hi\".avi")},
        {"\"a.avi\" \"b.avi\"", dir.file("\"a.avi\" \"b.avi\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        typeNameAndSave(QString::fromUtf8(c.typed));
        form->BrowseBtnClick();
        EXPECT_TRUE(windows->boxes.empty());
        EXPECT_EQ(form->OutFileEdit->text().toStdString(), c.made);
        recordOneFrame();
        // Completes the file for the probe and leaves nothing held, so the next case is again a
        // first choice.
        ReleaseAviObjects();
        EXPECT_EQ(probe(c.made).streams, 1);
    }
    // These are the names that would appear if the text between the quotes were taken as separate
    // names.
    EXPECT_FALSE(std::filesystem::exists(dir.file("best.avi")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.avi")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.avi")));

    // An existing file of that name is replaced only when the user agrees, and the question names it.
    const std::string existing = dir.file("my \"best\" clip.avi");
    junk(existing);
    // Filled in by the handler while BrowseBtnClick runs, so it must outlive that call.
    QString question;
    typeNameAndSave(QStringLiteral("my \"best\" clip.avi"), QMessageBox::No, &question);
    form->BrowseBtnClick();
    EXPECT_EQ(question, "my \"best\" clip.avi already exists.\nDo you want to replace it?");
    EXPECT_EQ(std::filesystem::file_size(existing), 11u);
    // The loop released its last file, so null here means that the answer No made no new choice.
    EXPECT_EQ(OutputFile, nullptr);

    typeNameAndSave(QStringLiteral("my \"best\" clip.avi"), QMessageBox::Yes);
    form->BrowseBtnClick();
    EXPECT_TRUE(form->NextBtn->isEnabled());
    EXPECT_EQ(std::filesystem::file_size(existing), 11u);  // until the recording begins
    recordOneFrame();
    ReleaseAviObjects();
    EXPECT_EQ(probe(existing).streams, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("best.avi")));
}

// The dialog keeps no folder history: nothing of the folders it visited is written into the user's
// configuration (Qt's own dialog writes them into QtProject.conf when it goes).
TEST_F(AviWriterHandlers, TheSaveDialogKeepsNoFolderHistory) {
    form->SaveDialog1->setDirectory(QString::fromStdString(dir.path()));
    typeNameAndSave(QStringLiteral("kept nowhere.avi"));
    form->BrowseBtnClick();
    ASSERT_TRUE(form->NextBtn->isEnabled());
    // The file is let go first and then the windows with the dialog in them, because Qt writes its
    // history when the dialog is destroyed. Reading the settings earlier would prove nothing.
    ReleaseAviObjects();
    windows.reset();
    // The form went with the windows, so the pointer is cleared. TearDown resets windows again,
    // which does nothing on an empty pointer.
    form = nullptr;
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    ASSERT_FALSE(configHome.isEmpty());  // the test's own folders, never the user's
    // If the settings file does not exist, the text stays empty and the search below finds
    // nothing, which is a pass as well.
    std::ifstream settings(configHome.toStdString() + "/QtProject.conf");
    std::ostringstream text;
    text << settings.rdbuf();
    EXPECT_EQ(text.str().find(dir.path()), std::string::npos) << text.str();
}

// The form is put by hand into step 5 with no file chosen. The handler must show its message and
// step back to 4, the file step.
TEST_F(AviWriterHandlers, TheCompressorStepWithoutAFileNameGoesBackToTheFileStep) {
    form->GroupBox4->show();
    form->GroupBox3->hide();
    StepPos = 5;
    form->ChangeCompBtnClick();
    ASSERT_EQ(windows->boxes.size(), 1u);
    EXPECT_EQ(windows->boxes[0].text, "You must choose an output file before chosing compression options");
    EXPECT_EQ(windows->boxes[0].caption, "Output File Needed");
    EXPECT_EQ(windows->boxes[0].flags, MB_ICONINFORMATION);
    // The main window is not shown in these tests, so isVisible() would be false for every box.
    // isHidden() tells what was asked of the box itself.
    EXPECT_TRUE(form->GroupBox4->isHidden());
    EXPECT_FALSE(form->GroupBox3->isHidden());
    EXPECT_EQ(StepPos, 4);
    EXPECT_FALSE(form->NextBtn->isEnabled());
}

TEST_F(AviWriterHandlers, TheCompressorDialogSetsTheLabelAndACancelKeepsIt) {
    chooseFile(dir.file("compressed.avi"));
    form->BrowseBtnClick();
    // The file choice enabled Next. It is disabled again so that the check below sees the
    // compressor dialog enable it.
    form->NextBtn->setEnabled(false);
    answerCompressorDialog("ZMBV (Zip Motion Blocks Video)");
    form->ChangeCompBtnClick();
    EXPECT_EQ(form->CurrentCompLbl->text().toStdString(), "Current AVI Compressor: \"ZMBV\"");
    EXPECT_EQ(CompressOptions.fccHandler, makeFourCC('Z', 'M', 'B', 'V'));
    EXPECT_TRUE(form->NextBtn->isEnabled());

    // An empty name makes the helper press Cancel.
    answerCompressorDialog("");
    form->ChangeCompBtnClick();
    EXPECT_EQ(form->CurrentCompLbl->text().toStdString(), "Current AVI Compressor: \"ZMBV\"");
    EXPECT_TRUE(form->NextBtn->isEnabled());
    // After a cancel the label and the Next button stay as they were, while the stored handler
    // code is 0, the value SetUp starts from.
    EXPECT_EQ(CompressOptions.fccHandler, 0u);
    EXPECT_TRUE(windows->boxes.empty());
}

// Samples must rise. The second frame at sample 1 is refused without spoiling the stream, and the
// jump from 1 to 4 is a gap, so the file has packets at 0, 1 and 4 only.
TEST_F(AviWriterHandlers, StartedStreamWritesFramesAtTheirSamples) {
    const std::string path = dir.file("recorded.avi");
    chooseFile(path);
    form->BrowseBtnClick();
    CompressOptions.fccHandler = makeFourCC('F', 'F', 'V', '1');
    std::unique_ptr<recording::FrameSink> sink = startedSink(320, 200);
    ASSERT_TRUE(sink);
    EXPECT_TRUE(windows->boxes.empty());
    std::vector<bool> results;
    for (uint32_t sample : {0u, 1u, 1u, 4u})
        results.push_back(
            writeFrame(*sink, 320, 200, testFrame(320, 200, static_cast<int>(sample)), sample).ok());
    EXPECT_EQ(results, (std::vector<bool>{true, true, false, true}));
    EXPECT_TRUE(sink->finish().ok());
    sink.reset();
    ReleaseAviObjects();
    EXPECT_EQ(packetTimes(path), (std::vector<int64_t>{0, 1, 4}));
}

// Both failures come back as a StartFailure with a text and a caption, and no box is opened here.
// The first case names a code that no compressor has; the second gives H.264 an odd width of 321.
TEST_F(AviWriterHandlers, SetUpFailuresAtStartGiveTheirMessage) {
    struct Case {
        const char* name;
        uint32_t code;
        int width;
        std::string text;
        std::string caption;
    };
    const Case cases[] = {
        {"no such compressor", makeFourCC('A', 'B', 'C', 'D'), 320, "Failed to set up compressed stream.",
         "AVI Error"},
        {"odd width for a 4:2:0 compressor", makeFourCC('H', '2', '6', '4'), 321,
         formatFailureMessage(
             "H.264 (x264) needs a width and height divisible by 2; the frames are 321 x 200."),
         "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows->boxes.clear();
        // Starts each case with an application object that does not count as terminated.
        Application.Initialize(qApp);
        // The file as BrowseBtnClick leaves it (a terminated application runs no more dialogs).
        FrameHeader = frameHeader(c.width, 200);
        // The file and stream are opened straight into the globals that OpenCompressedStream
        // reads, with the width of the case in FrameHeader and StreamInfo alike.
        ASSERT_EQ(AVIFileOpen(&OutputFile, dir.file(std::string(c.name) + ".avi").c_str(),
                              OF_WRITE | OF_CREATE, nullptr),
                  0);
        StreamInfo = makeStreamInfo(30, FrameHeader.info());
        ASSERT_EQ(AVIFileCreateStream(OutputFile, &SourceStream, &StreamInfo), 0);
        CompressOptions.fccHandler = c.code;
        const recording::Made<recording::FrameSink> made = OpenCompressedStream(bgrxFormat(c.width, 200));
        // Yields null when a sink was made after all, and the assertion below then fails the case.
        const auto* failure = std::get_if<recording::StartFailure>(&made);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text, c.text);
        EXPECT_EQ(failure->caption, c.caption);
        EXPECT_TRUE(windows->boxes.empty()) << "the front end shows it";
        // Leaves the globals empty for the next case, which opens its own file into them.
        ReleaseAviObjects();
    }
}

TEST_F(AviWriterHandlers, ConfigureSetsQualityAndKeyFrameIntervalWhereTheCompressorHasThem) {
    AVICOMPRESSOPTIONS given{};
    // The dialog is never run as a modal one. The test works its list and button directly and
    // reads the outcome from options().
    avifile::CompressorDialog dialog(form, given);
    EXPECT_EQ(dialog.compressorList()->item(0)->text(), "Full Frames (uncompressed)");
    // The first row, Full Frames, is current when the dialog opens with empty options, and it has
    // nothing to configure.
    EXPECT_FALSE(dialog.configureButton()->isEnabled());
    dialog.compressorList()->setCurrentItem(
        dialog.compressorList()->findItems("H.264 (x264)", Qt::MatchExactly).first());
    ASSERT_TRUE(dialog.configureButton()->isEnabled());
    // Must be set before the button is pressed, because the click opens the settings dialog and
    // returns only once that has closed.
    whenModalOpens([](QWidget* modal) {
        modal->findChild<QSpinBox*>(QStringLiteral("QualitySpin"))->setValue(80);
        modal->findChild<QSpinBox*>(QStringLiteral("KeyFrameSpin"))->setValue(60);
        qobject_cast<QDialog*>(modal)->accept();
    });
    dialog.configureButton()->click();
    const AVICOMPRESSOPTIONS chosen = dialog.options();
    EXPECT_EQ(chosen.fccHandler, makeFourCC('H', '2', '6', '4'));
    // The quality is held in hundredths of the number shown: 80 becomes 8000. The key-frame
    // interval is stored as entered.
    EXPECT_EQ(chosen.dwQuality, 8000u);
    EXPECT_EQ(chosen.dwKeyFrameEvery, 60u);
    // The key-frame flag has to accompany the interval for it to count; the other flag marks the
    // options as filled in.
    EXPECT_EQ(chosen.dwFlags, AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES);
}

// The code's four characters are shown as they are, including a trailing space, but the text ends
// at the first zero character: A, B, zero, D gives "AB". A code of 0 therefore gives an empty
// text.
TEST(AviWriterTexts, CompressorCodeForTheLabel) {
    const std::pair<uint32_t, std::string> cases[] = {
        {0, ""},
        {makeFourCC('A', 'B', 'C', 'D'), "ABCD"},
        {makeFourCC('D', 'I', 'B', ' '), "DIB "},
        {makeFourCC('A', 'B', '\0', 'D'), "AB"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(compressorCodeText(code), text);
}

// The line end of a system message is dropped and the rest is cut to 127 characters, so 200
// characters keep 127 and a bare line end leaves nothing.
TEST(AviWriterTexts, SystemTextAsTheFormatMessageTakesIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"Bad format.\r\n", "Bad format."},
        {"x", "x"},
        {"", ""},
        {"\r\n", ""},
        {"no line end", "no line end"},
        {std::string(200, 'a'), std::string(127, 'a')},
    };
    for (const auto& [given, kept] : cases) EXPECT_EQ(systemErrorText(given), kept);
    // The cut belongs to systemErrorText alone: a reason of 300 characters handed to
    // formatFailureMessage must appear whole, between double quotes.
    const std::string longText(300, 'b');
    EXPECT_NE(formatFailureMessage(longText).find("\"" + longText + "\""), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with this text.
    EXPECT_EQ(formatFailureMessage("why").rfind("Failed to set AVI stream format.", 0), 0u);
}

TEST(AviWriterTexts, StreamInfoFollowsTheFrameHeader) {
    const FrameHeaderBlock eightBit = frameHeader(320, 200, 8);
    // A 40-byte header and 256 colour entries of 4 bytes: 40 + 1024 = 1064.
    EXPECT_EQ(+(eightBit.info().biSize + 4 * eightBit.info().biClrUsed), 1064u);
    const AVISTREAMINFO info = makeStreamInfo(15, frameHeader(321, 200, 24).info());
    EXPECT_EQ(+(info.dwRate), 15u);
    // 321 pixels of 24 bits take 963 bytes, padded to 964, for each of the 200 rows. The buffer
    // size must include that padding.
    EXPECT_EQ(+(info.dwSuggestedBufferSize), 964u * 200u);
    EXPECT_EQ(+(info.rcFrame.right), 321);
    EXPECT_EQ(info.szName[0], '\0');
}

}  // namespace
