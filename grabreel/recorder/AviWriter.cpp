// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/AviWriter.h"

#include <cstring>
#include <utility>

#include "avifile/Compressors.h"
#include "grabreel/recorder/RecordingTexts.h"

// Keeps one process-wide set of AVI file, streams and options, and builds a frame sink on it.
// OpenCompressedStream() expects OutputFile, SourceStream and CompressOptions to be set, then
// fills in CompressedStream and FrameHeader. The sink it returns only borrows the file and the
// video stream, so its last call must come before ReleaseAviObjects(). The text functions word the
// errors, and makeStreamInfo() also serves AviFrameSink::open().
PAVIFILE OutputFile = nullptr;
PAVISTREAM SourceStream = nullptr;
PAVISTREAM CompressedStream = nullptr;
AVISTREAMINFO StreamInfo{};
AVICOMPRESSOPTIONS CompressOptions{};
HRESULT LastAviResult = 0;
FrameHeaderBlock FrameHeader;

namespace {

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
        // The lowest byte is the first character: 0x47504A4D gives 4D 4A 50 47, that is "MJPG". A
        // zero byte ends the text early, so a code of 0 gives an empty string.
        const char c = static_cast<char>((fccHandler >> (8 * i)) & 0xff);
        if (c == '\0') break;
        code += c;
    }
    return code;
}

std::string systemErrorText(const std::string& text) {
    std::string kept = text.substr(0, 127);  // what a 128-character buffer holds
    // Drops a closing line break, recognised by the carriage return before the last character:
    // "Failed.\r\n" becomes "Failed.".
    if (kept.size() >= 2 && kept[kept.size() - 2] == '\r') kept.resize(kept.size() - 2);
    return kept;
}

std::string formatFailureMessage(const std::string& systemText) {
    std::string message = kFormatFailure;
    // Replaced as plain text, so percent signs in the system's message have no effect. The
    // template must keep its "%s": without it find() returns npos and replace() throws.
    message.replace(message.find("%s"), 2, systemText);
    return message;
}

AVISTREAMINFO makeStreamInfo(int32_t framesPerSecond, const BITMAPINFOHEADER& header) {
    AVISTREAMINFO info;
    std::memset(&info, 0, sizeof(info));
    info.fccType = streamtypeVIDEO;
    info.fccHandler = 0;
    // The rate is dwRate / dwScale, so 25 frames per second are stored as 25 / 1 and one sample is
    // one picture.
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

recording::Made<recording::FrameSink> OpenCompressedStream(const recording::FrameFormat& format,
                                                           bool withSound) {
    const auto failure = [](std::string text, std::string caption) {
        return recording::StartFailure{recording::StartFailure::Stage::Sink, std::move(text),
                                       std::move(caption)};
    };
    // The stream's format is that of the frames the source makes now; the one made when the file was
    // chosen described the screen as it was then.
    const std::optional<FrameHeaderBlock> header = BuildFrameHeader(format);
    if (!header) return failure(aviErrorText(AVIERR_BADSIZE), "AVI Error");
    // What is made from here on stays in the globals when a later step fails; ReleaseAviObjects()
    // lets it go.
    LastAviResult = AVIMakeCompressedStream(&CompressedStream, SourceStream, &CompressOptions, nullptr);
    if (LastAviResult != 0) return failure("Failed to set up compressed stream.", "AVI Error");
    LastAviResult = AVIStreamSetFormat(CompressedStream, 0, header->data(), header->size());
    // The reason belongs to this call; take it before anything else can record another failure.
    if (LastAviResult != 0)
        return failure(formatFailureMessage(systemErrorText(aviErrorText(LastAviResult))), "Error");
    // Kept only once the stream has accepted the format, so a refused one does not replace the
    // header held before.
    FrameHeader = *header;
    std::unique_ptr<AviFrameSink> sink =
        AviFrameSink::create(OutputFile, CompressedStream, FrameHeader.info(),
                             avifile::storesFramesAsTheyCome(CompressOptions.fccHandler));
    if (!sink) return failure(recording::FrameMemoryText, {});
    if (withSound) {
        const recording::SinkResult added = sink->addSoundStream();
        if (!added.ok()) return failure(added.reason, "AVI Error");
    }
    return std::unique_ptr<recording::FrameSink>(std::move(sink));
}
