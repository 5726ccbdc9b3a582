// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/wizard/OutputSteps.h"

#include <QFileDialog>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "avifile/AviHandles.h"
#include "avifile/CompressorDialog.h"
#include "grabreel/app/Application.h"
#include "grabreel/app/CaptureForm.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "grabreel/recorder/AviWriter.h"

std::optional<FrameHeaderBlock> frameHeaderFromControls() {
    const std::unique_ptr<recording::FrameSource> source = PrepareCaptureSurface();
    if (!source) return std::nullopt;
    return BuildFrameHeader(source->format());
}

std::function<std::optional<FrameHeaderBlock>()> OutputFrameHeaderSource = frameHeaderFromControls;

namespace {

// The dialog's list of one option reference, fixed for the program's life.
AVICOMPRESSOPTIONS* CompressOptionsList[1] = {&CompressOptions};

// The name OutputFile was created under; meaningful while OutputFile is held.
std::string OutputFileName;

// Whether both names lead to one existing file (links and other spellings included).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

}  // namespace

void TCaptureForm::BrowseBtnClick() {
    if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->chosenFile().isEmpty()) return;

    const QString earlierName = OutFileEdit->text();
    OutFileEdit->setText(SaveDialog1->chosenFile());
    const std::string fileName = OutFileEdit->text().toStdString();
    // On a failure below, a file chosen earlier stays in use, and the edit names it again.
    const auto keepEarlierChoice = [&] {
        if (OutputFile) OutFileEdit->setText(earlierName);
        NextBtn->setEnabled(NextBtn->isEnabled() && SourceStream);
    };

    // Without a source the grabber has already said why; there is no frame to describe, so no file is
    // made either.
    std::optional<FrameHeaderBlock> block = OutputFrameHeaderSource();
    if (!block) {
        keepEarlierChoice();
        return;
    }

    // One file cannot have two writers: the earlier one would finish its own file over the new one.
    if (OutputFile && sameFile(OutputFileName, fileName)) ReleaseAviObjects();

    // The new file and stream take the place of the earlier ones only once both are made.
    avifile::AviFileHandle madeFile;
    avifile::AviStreamHandle madeStream;
    // The dialog has asked before an existing file is replaced.
    LastAviResult = AVIFileOpen(madeFile.put(), fileName.c_str(), OF_WRITE | OF_CREATE | OF_REPLACE, nullptr);
    if (LastAviResult != 0) {
        std::string text =
            "The specified AVI file could not be created.\nMake sure you entered an appropriate output file "
            "name.";
        // The name is not at fault when another recording holds the file; say what is.
        if (LastAviResult == AVIERR_FILEINUSE) text += "\n\n" + aviErrorText(LastAviResult);
        Application.MessageBox(text, "AVI Creation Error", MB_ICONERROR);
        keepEarlierChoice();
        return;
    }

    const AVISTREAMINFO info = makeStreamInfo(FramesPerSecond, block->info());
    LastAviResult = AVIFileCreateStream(madeFile.get(), madeStream.put(), &info);
    if (LastAviResult != 0) {
        Application.MessageBox("The AVI stream could not be created.", "AVI Creation Error", MB_ICONERROR);
        keepEarlierChoice();
        return;
    }

    ReleaseAviObjects();  // the earlier file, which holds no frames, is completed now rather than left open
    FrameHeader = std::move(*block);
    StreamInfo = info;
    OutputFile = madeFile.take();
    SourceStream = madeStream.take();
    OutputFileName = fileName;
    NextBtn->setEnabled(true);
}

void TCaptureForm::ChangeCompBtnClick() {
    if (OutFileEdit->text().isEmpty()) {
        Application.MessageBox("You must choose an output file before chosing compression options",
                               "Output File Needed", MB_ICONINFORMATION);
        GroupBox4->hide();
        GroupBox3->show();
        for (int position = 1; position <= 6; ++position)
            if (StepBoxes[static_cast<size_t>(position)] == GroupBox3) StepPos = position;
        OutFileEdit->setFocus();
        return;
    }

    std::memset(&CompressOptions, 0, sizeof(CompressOptions));
    if (AVISaveOptions(this, 0, 1, &SourceStream, CompressOptionsList) == 0) return;

    CurrentCompLbl->setText(QString::fromStdString("Current AVI Compressor: \"" +
                                                   compressorCodeText(CompressOptions.fccHandler) + "\""));
    NextBtn->setEnabled(true);
}
