// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/AviWriter.h"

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
#include "grabreel/recorder/RecordingControl.h"
#include "grabreel/recorder/ScreenGrabber.h"

PAVIFILE OutputFile = nullptr;
PAVISTREAM SourceStream = nullptr;
PAVISTREAM CompressedStream = nullptr;
AVISTREAMINFO StreamInfo{};
AVICOMPRESSOPTIONS CompressOptions{};
HRESULT LastAviResult = 0;
std::function<std::optional<FrameHeaderBlock>()> OutputFrameHeaderSource = [] {
    return BuildFrameHeader(CaptureBitmap);
};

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

const char* const kFormatFailure =
    "Failed to set AVI stream format. The system error message returned is below:\n\n\"%s\"\n\nIf this "
    "message does "
    "not explain the error, it is possible that the combination of frames per second and video compressor "
    "that you "
    "have chosen are incompatible. It is also possible the width and/or height of the window that you are "
    "trying to "
    "capture are not appropriate for the video compressor.\r\n\r\nThe application will now terminate.";

}  // namespace

std::string compressorCodeText(uint32_t fccHandler) {
    std::string code;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fccHandler >> (8 * i)) & 0xff);
        if (c == '\0') break;
        code += c;
    }
    return code;
}

std::string systemErrorText(const std::string& text) {
    std::string kept = text.substr(0, 127);  // what a 128-character buffer holds
    if (kept.size() >= 2 && kept[kept.size() - 2] == '\r') kept.resize(kept.size() - 2);
    return kept;
}

std::string formatFailureMessage(const std::string& systemText) {
    std::string message = kFormatFailure;
    message.replace(message.find("%s"), 2, systemText);
    return message;
}

AVISTREAMINFO makeStreamInfo(int32_t framesPerSecond, const BITMAPINFOHEADER& header) {
    AVISTREAMINFO info;
    std::memset(&info, 0, sizeof(info));
    info.fccType = streamtypeVIDEO;
    info.fccHandler = 0;
    info.dwScale = 1;
    info.dwRate = static_cast<uint32_t>(framesPerSecond);
    info.dwSuggestedBufferSize = header.biSizeImage;
    info.rcFrame = {0, 0, header.biWidth, header.biHeight};
    return info;
}

HRESULT ReleaseAviObjects() {
    // The compressing stream holds its own reference to the source, so this order is safe; the file
    // is completed when its last reference goes.
    const HRESULT source = AVIStreamRelease(std::exchange(SourceStream, nullptr));
    const HRESULT compressed = AVIStreamRelease(std::exchange(CompressedStream, nullptr));
    const HRESULT file = AVIFileRelease(std::exchange(OutputFile, nullptr));
    return source != AVIERR_OK ? source : compressed != AVIERR_OK ? compressed : file;
}

bool OpenCompressedStream() {
    LastAviResult = AVIMakeCompressedStream(&CompressedStream, SourceStream, &CompressOptions, nullptr);
    if (LastAviResult != 0) {
        StopRecording();
        Application.MessageBox("Failed to set up compressed stream.", "AVI Error", MB_ICONERROR);
        Application.Terminate();
        return false;
    }
    const BITMAPINFOHEADER& header = FrameHeader.info();
    LastAviResult = AVIStreamSetFormat(CompressedStream, 0, FrameHeader.data(),
                                       static_cast<int32_t>(header.biSize + 4 * header.biClrUsed));
    if (LastAviResult != 0) {
        // The reason belongs to this call; take it before anything else can record another failure.
        const std::string reason = systemErrorText(aviErrorText(LastAviResult));
        StopRecording();
        Application.MessageBox(formatFailureMessage(reason), "Error", MB_ICONERROR);
        Application.Terminate();
        return false;
    }
    return true;
}

bool WriteFrame(int32_t sample) {
    LastAviResult = AVIStreamWrite(CompressedStream, sample, 1, CaptureForm->FrameBuffer.get(),
                                   static_cast<int32_t>(FrameHeader.info().biSizeImage), AVIIF_KEYFRAME,
                                   nullptr, nullptr);
    return LastAviResult == 0;
}

void TCaptureForm::BrowseBtnClick() {
    if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->chosenFile().isEmpty()) return;

    PrepareCaptureSurface();
    const QString earlierName = OutFileEdit->text();
    OutFileEdit->setText(SaveDialog1->chosenFile());
    const std::string fileName = OutFileEdit->text().toStdString();
    // On a failure below, a file chosen earlier stays in use, and the edit names it again.
    const auto keepEarlierChoice = [&] {
        if (OutputFile) OutFileEdit->setText(earlierName);
        NextBtn->setEnabled(NextBtn->isEnabled() && SourceStream);
    };

    // Without a bitmap the grabber has already said why; there is no frame to describe, so no file is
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
