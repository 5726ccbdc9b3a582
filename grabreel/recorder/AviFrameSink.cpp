// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/AviFrameSink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "avifile/Compressors.h"
#include "grabreel/recorder/AviWriter.h"
#include "grabreel/recorder/CaptureGeometry.h"

// Builds the stream format for captured frames, opens an AVI file with a video and, if wanted, a
// sound stream, and feeds both. openAviSink() goes through AviFrameSink::open(), which makes the
// library objects, lets create() build the sink around raw pointers to them and then hands it
// their ownership. Frames reach the compressing stream through write(), straight from the copy or
// by way of dib_, and writeSame() falls back on write() where the library cannot repeat a picture.
// Failures come back as a code with its text, and finish() closes the stream before the file.
FrameHeaderBlock::FrameHeaderBlock(uint32_t colourEntries)
    : bytes_(sizeof(BITMAPINFOHEADER) + 4 * static_cast<size_t>(colourEntries), 0) {}

std::optional<FrameHeaderBlock> BuildFrameHeader(const BitmapDescription& bitmap) {
    // The image size and the colour table follow the rounded depth, while biBitCount keeps the
    // depth as given. write() rounds the header's values in the same way, so its rows are laid out
    // for the depth that biSizeImage was worked out with.
    const uint16_t depth = roundedDepth(bitmap.planes, bitmap.bitsPerPixel);
    const std::optional<uint32_t> imageSize = dibImageSize(depth, bitmap.width, bitmap.height);
    if (!imageSize) return std::nullopt;
    // The block is sized for header and table together: with 256 entries it holds 40 + 4 * 256 =
    // 1064 bytes. The entries themselves stay zero.
    FrameHeaderBlock block(colourTableEntries(depth));
    BITMAPINFOHEADER& header = block.info();
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = bitmap.width;
    header.biHeight = bitmap.height;
    header.biPlanes = bitmap.planes;
    header.biBitCount = bitmap.bitsPerPixel;
    header.biCompression = 0;
    header.biSizeImage = *imageSize;
    header.biClrUsed = colourTableEntries(depth);
    return block;
}

std::optional<FrameHeaderBlock> BuildFrameHeader(const recording::FrameFormat& format) {
    return BuildFrameHeader(
        BitmapDescription{format.width, format.height, 1, static_cast<uint16_t>(format.layout.bitsPerPixel)});
}

AVICOMPRESSOPTIONS compressOptionsFor(const CompressionChoice& choice) {
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = choice.codec;
    options.dwQuality = choice.quality;
    options.dwKeyFrameEvery = choice.keyFrameEvery;
    // An interval of 0 leaves the key-frame flag out, so the compressor is not asked for key
    // frames at a fixed distance.
    options.dwFlags = AVICOMPRESSF_VALID | (choice.keyFrameEvery ? AVICOMPRESSF_KEYFRAMES : 0);
    return options;
}

// Takes back the three fields that compressOptionsFor() filled in, so a choice survives the way
// there and back; the flags are not consulted.
CompressionChoice compressionChoiceOf(const AVICOMPRESSOPTIONS& options) {
    return {options.fccHandler, options.dwQuality, options.dwKeyFrameEvery};
}

recording::Made<recording::FrameSink> openAviSink(const CaptureSettings& settings,
                                                  const recording::FrameFormat& format) {
    const auto failure = [&](const std::string& why) {
        return recording::StartFailure{recording::StartFailure::Stage::Sink,
                                       "\"" + settings.outputFile + "\" could not be recorded: " + why,
                                       {}};
    };
    const std::optional<FrameHeaderBlock> header = BuildFrameHeader(format);
    if (!header) return failure(aviErrorText(AVIERR_BADSIZE));
    std::string why;
    std::unique_ptr<AviFrameSink> sink = AviFrameSink::open(
        settings.outputFile, settings.framesPerSecond, compressOptionsFor(settings.compression),
        header->data(), header->size(), settings.replaceExisting, why);
    if (!sink) return failure(why);
    // From here a failure drops the sink, and the handles it took over in open() go with it.
    if (settings.sound.input != platform::SoundInput::None) {
        const recording::SinkResult added = sink->addSoundStream();
        if (!added.ok()) return failure(added.reason);
    }
    return std::unique_ptr<recording::FrameSink>(std::move(sink));
}

namespace {

// The layout whose rows already are those of a 32-bit DIB, read top row first.
bool isBgrx32(const platform::PixelLayout& l) {
    // With the low byte first, these masks put blue, green, red and a spare byte in memory in that
    // order: the pixel 0x00112233 lies there as 33 22 11 00. A layout that differs in any of these
    // points has to be converted.
    return l.bitsPerPixel == 32 && !l.msbFirst && l.redMask == 0xff0000 && l.greenMask == 0x00ff00 &&
           l.blueMask == 0x0000ff;
}

}  // namespace

std::unique_ptr<AviFrameSink> AviFrameSink::create(PAVIFILE file, PAVISTREAM compressed,
                                                   const BITMAPINFOHEADER& format, bool storedAsDib) {
    // A shortage of memory becomes a null result instead of an exception. open() reports it as
    // AVIERR_MEMORY, and OpenCompressedStream() with its own text.
    std::unique_ptr<AviFrameSink> sink(new (std::nothrow)
                                           AviFrameSink(file, compressed, format, storedAsDib));
    if (!sink) return nullptr;
    // A 32-bit stream reads a 32-bit copy's rows in place; other streams always need the buffer.
    if (format.biBitCount != 32 && !sink->makeDibBuffer()) return nullptr;
    return sink;
}

bool AviFrameSink::makeDibBuffer() {
    try {
        // Sized once for a whole picture and then reused for each converted frame. A failed resize
        // leaves dib_ empty, which write() takes to mean that there is no buffer yet.
        dib_.resize(format_.biSizeImage);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::unique_ptr<AviFrameSink> AviFrameSink::open(const std::string& outputFile, int32_t framesPerSecond,
                                                 const AVICOMPRESSOPTIONS& compressOptions,
                                                 const void* format, int32_t formatSize, bool replaceExisting,
                                                 std::string& why) {
    // A format shorter than the header would be read past its end by the copy below. The rate
    // becomes an unsigned field of the stream info, so zero and negative values are turned away
    // here.
    if (!format || formatSize < static_cast<int32_t>(sizeof(BITMAPINFOHEADER)) || framesPerSecond <= 0) {
        why = aviErrorText(AVIERR_BADPARAM);
        return nullptr;
    }
    BITMAPINFOHEADER header;
    // Copied rather than cast, because a plain void pointer promises no alignment for the header.
    std::memcpy(&header, format, sizeof header);
    // Until the sink takes them over, these handles belong to this function: a return on failure
    // lets them go in reverse order, the streams before the file.
    avifile::AviFileHandle file;
    avifile::AviStreamHandle source, compressed;
    const auto fail = [&](HRESULT code) -> std::unique_ptr<AviFrameSink> {
        why = aviErrorText(code);  // taken before the handles go, which may record failures of their own
        return nullptr;
    };
    HRESULT result = AVIFileOpen(file.put(), outputFile.c_str(),
                                 OF_WRITE | OF_CREATE | (replaceExisting ? OF_REPLACE : 0), nullptr);
    if (result != AVIERR_OK) return fail(result);
    const AVISTREAMINFO info = makeStreamInfo(framesPerSecond, header);
    if ((result = AVIFileCreateStream(file.get(), source.put(), &info)) != AVIERR_OK) return fail(result);
    if ((result = AVIMakeCompressedStream(compressed.put(), source.get(), &compressOptions, nullptr)) !=
        AVIERR_OK)
        return fail(result);
    // The whole block is passed, not just the header copied above, so that the colour table behind
    // it reaches the stream.
    if ((result = AVIStreamSetFormat(compressed.get(), 0, format, formatSize)) != AVIERR_OK)
        return fail(result);
    std::unique_ptr<AviFrameSink> sink = create(file.get(), compressed.get(), header,
                                                avifile::storesFramesAsTheyCome(compressOptions.fccHandler));
    if (!sink) return fail(AVIERR_MEMORY);
    // The sink already uses the file and the compressed stream through raw pointers; taking the
    // handles keeps those objects alive as long as the sink.
    sink->ownedFile_ = std::move(file);
    sink->ownedSource_ = std::move(source);
    sink->ownedCompressed_ = std::move(compressed);
    return sink;
}

AviFrameSink::~AviFrameSink() = default;

AviFrameSink::AviFrameSink(PAVIFILE file, PAVISTREAM compressed, const BITMAPINFOHEADER& format,
                           bool storedAsDib)
    : file_(file), stream_(compressed), format_(format), storedAsDib_(storedAsDib) {}

recording::SinkResult AviFrameSink::result(HRESULT code) const {
    if (code == AVIERR_OK) return {};
    return {code, aviErrorText(code)};  // this thread's most recent failure: the one just seen
}

recording::SinkResult AviFrameSink::write(uint32_t position, const platform::PixelView& frame) {
    // The frame must be the one the stream was set up for; anything else would be read past its end.
    if (frame.width != format_.biWidth || frame.height != format_.biHeight)
        return {AVIERR_BADSIZE, "The captured frame is not of the size the stream was set up for."};
    const auto sample = static_cast<int32_t>(position);
    if (format_.biBitCount == 32 && isBgrx32(frame.layout)) {
        // Full Frames keep an opaque alpha byte in the file. The copy is the recorder's to change
        // (FrameSink), so it is made opaque where it lies and its rows go to the file from there.
        if (storedAsDib_) platform::makeOpaque(frame);
        return result(AVIStreamWriteRows(stream_, sample, frame.data, frame.bytesPerLine, AVIIF_KEYFRAME));
    }

    // create() leaves a 32-bit stream without a buffer, so the first frame in another layout makes
    // it here. If that fails, the next such frame tries again.
    if (dib_.empty() && !makeDibBuffer())
        return {AVIERR_MEMORY, "There is not enough memory to convert the captured frame."};
    const uint16_t depth = roundedDepth(format_.biPlanes, format_.biBitCount);
    // DIB rows are padded to a multiple of four bytes: at 24 bits, 101 pixels need 303 bytes and
    // the row takes 304.
    const size_t rowSize = static_cast<size_t>(dibRowSize(depth, format_.biWidth));
    // A result other than the full buffer size counts as a failed conversion, and nothing goes to
    // the stream, since the buffer may still hold rows of an earlier frame.
    if (platform::writeBottomUpRows(frame, depth, rowSize, dib_.data(), dib_.size()) != dib_.size())
        return {AVIERR_BADFORMAT, "The captured frame could not be converted to the stream's format."};
    return result(AVIStreamWrite(stream_, sample, 1, dib_.data(), static_cast<int32_t>(dib_.size()),
                                 AVIIF_KEYFRAME, nullptr, nullptr));
}

// When the library can repeat the picture by itself, the frame is not looked at, not even for its
// size.
recording::SinkResult AviFrameSink::writeSame(uint32_t position, const platform::PixelView& frame) {
    // Key-frame-only compressors store the last chunk again; inter-frame ones compress the picture they
    // kept converted (into their cheap unchanged blocks), or, with none kept, the frame; Full Frames
    // store the rows, as with any frame.
    if (!AVIStreamCanWriteSame(stream_)) return write(position, frame);
    return result(AVIStreamWriteSame(stream_, static_cast<int32_t>(position)));
}

recording::SinkResult AviFrameSink::addSoundStream() {
    // A second call reports success and keeps the stream that is there.
    if (sound_) return {};
    AVISTREAMINFO info{};
    info.fccType = streamtypeAUDIO;
    info.dwScale = 1;
    info.dwRate = platform::kSoundRate;
    info.dwQuality = static_cast<uint32_t>(-1);
    // One sample frame is two channels of two bytes, so half a second is 48000 * 4 / 2 = 96000
    // bytes. writeSound() keeps its chunks within this; change both together.
    info.dwSuggestedBufferSize = platform::kSoundRate * 4 / 2;  // half a second: the most written at once
    // info starts zero-filled and the copy stops one short of the array, so the name stays
    // terminated.
    std::strncpy(info.szName, "Sound", sizeof info.szName - 1);
    HRESULT code = AVIFileCreateStream(file_, sound_.put(), &info);
    if (code != AVIERR_OK) return result(code);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = platform::kSoundChannels;
    format.nSamplesPerSec = platform::kSoundRate;
    format.wBitsPerSample = 16;
    // Two channels of 2 bytes make 4 bytes per sample frame, hence 48000 * 4 = 192000 bytes per
    // second below.
    format.nBlockAlign = static_cast<uint16_t>(format.nChannels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    code = AVIStreamSetFormat(sound_.get(), 0, &format, sizeof format);
    return result(code);
}

recording::SinkResult AviFrameSink::writeSound(const int16_t* samples, uint32_t frames) {
    if (!sound_) return {AVIERR_BADPARAM, "This recording has no sound stream."};
    // One chunk holds at most half a second, so a player never reads far ahead of the pictures.
    constexpr uint32_t kMostFrames = platform::kSoundRate / 2;
    // Counts in sample frames, one value for each channel: 60000 frames go out as 24000, 24000 and
    // 12000. Zero frames write nothing and succeed. On a failure the chunks already written stay
    // in the stream.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMostFrames);
        // No start position is counted here (-1), so the order of the calls is the order of the
        // sound. The pointer moves by values and the length is in bytes: after 24000 frames it
        // stands 48000 values on, and a full chunk is 96000 bytes.
        const HRESULT code = AVIStreamWrite(
            sound_.get(), -1, static_cast<int32_t>(n), samples + size_t{done} * platform::kSoundChannels,
            static_cast<int32_t>(n * platform::kSoundChannels * 2), 0, nullptr, nullptr);
        if (code != AVIERR_OK) return result(code);
        done += n;
    }
    return {};
}

int32_t AviFrameSink::framesInFile() const {
    return static_cast<int32_t>(AVIFilePictures(file_));
}

recording::SinkResult AviFrameSink::finish() {
    if (finished_) return {};
    // Set before the work, so a failed ending is not tried again; a later call returns success
    // whatever the first one returned.
    finished_ = true;
    // The chunks still inside the compressor first, then the final index and sizes.
    recording::SinkResult ended = result(AVIStreamEnd(stream_));
    // The file is completed even if ending the stream failed, so that the pictures already written
    // get their index. The stream's result is taken before this call, which could replace the
    // error text, and it is the one returned if both fail.
    recording::SinkResult completed = result(AVIFileFinish(file_));
    return ended.ok() ? completed : ended;
}
