// SPDX-License-Identifier: GPL-2.0-or-later
// The video-file calls over the RIFF AVI writer and the compressors. Files and streams are
// reference-counted; a stream holds a reference to its file, a compressing stream one to its source,
// so they may be released in any order and the file is completed when the last reference goes.
#include "avifile/AVIFile.h"

#include <cstring>
#include <deque>
#include <utility>

#include "avifile/AviErrors.h"
#include "avifile/Compressors.h"
#include "avifile/RiffAviWriter.h"

using avifile::failure;

struct AviFile {
    uint32_t references = 1;
    std::unique_ptr<avifile::RiffAviWriter> writer;
};

struct AviStream {
    virtual ~AviStream() = default;
    virtual HRESULT setFormat(int32_t position, const void* format, int32_t size) = 0;
    virtual HRESULT write(int32_t start, int32_t samples, const void* buffer, int32_t size,
                          uint32_t flags) = 0;
    virtual HRESULT writeRows(int32_t, const void*, int64_t, uint32_t) {
        return failure(AVIERR_UNSUPPORTED, "This stream takes frames only as one block.");
    }
    virtual bool canWriteSame() const { return false; }
    virtual HRESULT writeSame(int32_t) {
        return failure(AVIERR_UNSUPPORTED, "This stream cannot store a chunk again.");
    }
    virtual HRESULT end() { return AVIERR_OK; }
    // At the last release: lets go of what the stream holds; the first failure met on the way.
    virtual HRESULT close() = 0;
    uint32_t references = 1;
};

namespace {

int initialisations = 0;

void addReference(AviFile* file) {
    ++file->references;
}
void addReference(AviStream* stream) {
    ++stream->references;
}

HRESULT firstFailure(HRESULT first, HRESULT second) {
    return first != AVIERR_OK ? first : second;
}

// The stream stored in the file: what is written to it goes into the file as it comes.
class FileStream final : public AviStream {
  public:
    FileStream(AviFile* file, const AVISTREAMINFO& info) : file_(file), info_(info) { addReference(file_); }
    HRESULT close() override { return AVIFileRelease(std::exchange(file_, nullptr)); }

    avifile::RiffAviWriter& writer() { return *file_->writer; }
    const AVISTREAMINFO& info() const { return info_; }

    HRESULT setFormat(int32_t position, const void* format, int32_t size) override {
        if (position != 0 || size <= 0) return failure(AVIERR_BADPARAM);
        return writer().setFormat(format, static_cast<size_t>(size), info_.fccHandler);
    }
    HRESULT write(int32_t start, int32_t samples, const void* buffer, int32_t size, uint32_t flags) override {
        if (samples != 1 || size < 0) return failure(AVIERR_BADPARAM);
        return writer().writeFrame(start, buffer, static_cast<uint32_t>(size), (flags & AVIIF_KEYFRAME) != 0);
    }

  private:
    AviFile* file_;
    AVISTREAMINFO info_;
};

// A PCM sound stream stored in the file: each write is one chunk of whole samples at the stream's end.
class SoundStream final : public AviStream {
  public:
    SoundStream(AviFile* file, uint32_t number) : file_(file), number_(number) { addReference(file_); }
    HRESULT close() override { return AVIFileRelease(std::exchange(file_, nullptr)); }

    HRESULT setFormat(int32_t position, const void* format, int32_t size) override {
        if (position != 0 || !format || size < static_cast<int32_t>(sizeof(WAVEFORMATEX)))
            return failure(AVIERR_BADPARAM, "The format must be a WAVEFORMATEX given at position 0.");
        WAVEFORMATEX wave;
        std::memcpy(&wave, format, sizeof wave);
        return file_->writer->setSoundFormat(number_, wave);
    }
    // start: the stream's length so far (or -1, the same); the samples must fill size exactly.
    HRESULT write(int32_t start, int32_t samples, const void* buffer, int32_t size, uint32_t) override {
        const int64_t length = file_->writer->soundSamples(number_);
        if (start != -1 && start != length) return failure(AVIERR_BADPOSITION);
        if (samples < 0 || size < 0 || !buffer) return failure(AVIERR_BADPARAM);
        if (int64_t{samples} * file_->writer->soundBlock(number_) != size) return failure(AVIERR_BADSIZE);
        return file_->writer->writeSound(number_, buffer, static_cast<uint32_t>(size));
    }

  private:
    AviFile* file_;
    uint32_t number_;
};

// A stream that compresses each frame into its source stream.
class CompressingStream final : public AviStream {
  public:
    CompressingStream(FileStream* source, const avifile::CompressorInfo& compressor,
                      const AVICOMPRESSOPTIONS& options, uint32_t rate, uint32_t scale)
        : source_(source), compressor_(compressor) {
        addReference(source_);
        settings_.rate = rate;
        settings_.scale = scale;
        settings_.quality = options.dwQuality;
        settings_.keyFrameEvery = options.dwKeyFrameEvery;
        sink_ = [this](int64_t position, const uint8_t* data, uint32_t size, bool key) {
            return store(position, data, size, key);
        };
    }
    // Everything still inside the encoder reaches the file before the source is let go.
    HRESULT close() override {
        const HRESULT ended = end();
        return firstFailure(ended, AVIStreamRelease(std::exchange(source_, nullptr)));
    }

    HRESULT end() override {
        if (!encoder_ || ended_) return endResult_;
        ended_ = true;
        endResult_ = encoder_->drain(sink_);
        return endResult_;
    }

    HRESULT writeRows(int32_t start, const void* top, int64_t stride, uint32_t) override {
        const HRESULT checked = checkPosition(start, top);
        if (checked != AVIERR_OK) return checked;
        lastGiven_ = start;
        source_->writer().markStarted();
        if (!compressor_.encoder) return storeRows(start, static_cast<const uint8_t*>(top), stride);
        return encoded(start, encoder_->encodeRows(start, static_cast<const uint8_t*>(top), stride, sink_));
    }

    bool canWriteSame() const override {
        return compressor_.encoder && encoder_ && lastEncoded_ >= 0 && !ended_ &&
               (repeatable() || encoder_->canEncodeSame());
    }
    HRESULT writeSame(int32_t start) override {
        if (!canWriteSame()) return failure(AVIERR_UNSUPPORTED, "This stream cannot store a chunk again.");
        const HRESULT checked = checkPosition(start, this);
        if (checked != AVIERR_OK) return checked;
        lastGiven_ = start;
        // An inter-frame compressor takes the picture again, in its own pixel format as it kept it.
        if (!repeatable()) return encoded(start, encoder_->encodeSame(start, sink_));
        if (lastStored_ == lastEncoded_)
            return source_->writer().writeFrame(start, lastChunk_.data(),
                                                static_cast<uint32_t>(lastChunk_.size()), true);
        repeats_.push_back({lastEncoded_, start});  // written when the encoder hands that chunk over
        return AVIERR_OK;
    }

    HRESULT setFormat(int32_t position, const void* format, int32_t size) override {
        if (position != 0 || !format || size < static_cast<int32_t>(sizeof(BITMAPINFOHEADER)))
            return failure(AVIERR_BADPARAM, "The format must be a bitmap header given at position 0.");
        if (source_->writer().formatFixed()) return failure(AVIERR_FORMATFIXED);
        std::unique_ptr<avifile::FrameEncoder> encoder;
        const HRESULT made = avifile::makeEncoder(compressor_, settings_, static_cast<const uint8_t*>(format),
                                                  static_cast<size_t>(size), encoder);
        if (made != AVIERR_OK) return made;
        const std::vector<uint8_t>& stored = encoder->storedFormat();
        const HRESULT set = source_->writer().setFormat(stored.data(), stored.size(), compressor_.fourcc);
        if (set != AVIERR_OK) return set;
        std::memcpy(&input_, format, sizeof(input_));
        encoder_ = std::move(encoder);
        return AVIERR_OK;
    }

    HRESULT write(int32_t start, int32_t samples, const void* buffer, int32_t size, uint32_t) override {
        if (samples != 1) return failure(AVIERR_BADPARAM);
        const HRESULT checked = checkPosition(start, buffer);
        if (checked != AVIERR_OK) return checked;
        if (size < 0 || size < dibImageSize(input_)) return failure(AVIERR_BADSIZE);
        lastGiven_ = start;
        source_->writer().markStarted();
        return encoded(start, encoder_->encode(start, static_cast<const uint8_t*>(buffer), sink_));
    }

  private:
    // Every frame a key frame: a chunk stands for its picture wherever it lies.
    bool repeatable() const { return compressor_.encoder && !compressor_.hasKeyFrames; }

    // A frame given to the encoder; after a failure no chunk may be repeated until the next success.
    HRESULT encoded(int32_t start, HRESULT result) {
        lastEncoded_ = result == AVIERR_OK ? start : -1;
        return result;
    }

    // Each chunk the encoder hands over, followed by the copies asked of it meanwhile.
    HRESULT store(int64_t position, const uint8_t* data, uint32_t size, bool key) {
        HRESULT result = source_->writer().writeFrame(position, data, size, key);
        if (repeatable()) {
            lastStored_ = result == AVIERR_OK ? position : -1;
            if (result == AVIERR_OK) lastChunk_.assign(data, data + size);
        }
        while (!repeats_.empty() && repeats_.front().of <= position) {
            const Repeat repeat = repeats_.front();
            repeats_.pop_front();
            if (result == AVIERR_OK && repeat.of == position)
                result = source_->writer().writeFrame(repeat.at, data, size, key);
        }
        return result;
    }
    // Frames stored as they come: the rows go into the chunk in the format's order (bottom row first
    // unless the height is negative), gathered from where the caller holds them.
    HRESULT storeRows(int32_t start, const uint8_t* top, int64_t stride) {
        // The format was checked when it was set: its height is not 0.
        const auto height = static_cast<uint32_t>(std::abs(int64_t{input_.biHeight}));
        const auto rowBytes = static_cast<uint32_t>(dibRowSize(input_.biBitCount, input_.biWidth));
        if ((stride < 0 ? -stride : stride) < int64_t{rowBytes})
            return failure(AVIERR_BADPARAM, "The rows of the frame are shorter than its format says.");
        avifile::ChunkRows rows{top, stride, rowBytes, height};
        if (input_.biHeight > 0) {
            rows.first = top + static_cast<ptrdiff_t>(stride) * (height - 1);
            rows.stride = -stride;
        }
        return source_->writer().writeFrameRows(start, rows, true);
    }

    HRESULT checkPosition(int32_t start, const void* buffer) const {
        if (!encoder_) return failure(AVIERR_NOFORMAT);
        if (ended_) return failure(AVIERR_UNSUPPORTED, "The stream has ended.");
        if (start < 0 || !buffer) return failure(AVIERR_BADPARAM);
        // Compressed chunks may lag behind their frames; positions are checked against what was given.
        if (start <= lastGiven_ || start <= source_->writer().lastPosition())
            return failure(AVIERR_BADPOSITION);
        return AVIERR_OK;
    }

    FileStream* source_;
    avifile::CompressorInfo compressor_;
    avifile::EncoderSettings settings_;
    avifile::ChunkSink sink_;
    std::unique_ptr<avifile::FrameEncoder> encoder_;
    BITMAPINFOHEADER input_{};
    int64_t lastGiven_ = -1;
    int64_t lastEncoded_ = -1;  // the frame given last, when the encoder took it
    int64_t lastStored_ = -1;   // the position of lastChunk_, when it was stored well
    std::vector<uint8_t> lastChunk_;
    struct Repeat {
        int64_t of;  // the frame whose chunk is repeated
        int64_t at;  // where the copy goes
    };
    std::deque<Repeat> repeats_;
    bool ended_ = false;
    HRESULT endResult_ = AVIERR_OK;
};

}  // namespace

void AVIFileInit() {
    avifile::captureLibavMessages();
    ++initialisations;
}

void AVIFileExit() {
    if (initialisations > 0) --initialisations;
}

HRESULT AVIFileOpen(PAVIFILE* file, const char* fileName, uint32_t mode, void*) {
    if (!file) return failure(AVIERR_BADPARAM);
    *file = nullptr;
    if (!fileName) return failure(AVIERR_BADPARAM);
    if ((mode & (OF_WRITE | OF_CREATE)) != (OF_WRITE | OF_CREATE))
        return failure(AVIERR_UNSUPPORTED, "Files can only be created for writing.");
    auto opened = std::make_unique<AviFile>();
    const HRESULT result = avifile::RiffAviWriter::create(
        fileName, opened->writer,
        (mode & OF_REPLACE) ? avifile::ExistingName::Replace : avifile::ExistingName::Refuse);
    if (result != AVIERR_OK) return result;
    *file = opened.release();
    return AVIERR_OK;
}

HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info) {
    if (!stream) return failure(AVIERR_BADPARAM);
    *stream = nullptr;
    if (!file || !info) return failure(AVIERR_BADPARAM);
    if (info->fccType == streamtypeAUDIO) {
        // PCM of the rate info gives (dwRate / dwScale samples a second), 16-bit stereo until a format
        // is set.
        WAVEFORMATEX wave{};
        wave.wFormatTag = WAVE_FORMAT_PCM;
        wave.nChannels = 2;
        wave.wBitsPerSample = 16;
        wave.nBlockAlign = 4;
        wave.nSamplesPerSec = info->dwScale ? info->dwRate / info->dwScale : 0;
        wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
        uint32_t number = 0;
        const HRESULT added = file->writer->addSoundStream(*info, wave, number);
        if (added != AVIERR_OK) return added;
        *stream = new SoundStream(file, number);
        return AVIERR_OK;
    }
    const HRESULT result = file->writer->addVideoStream(*info);
    if (result != AVIERR_OK) return result;
    *stream = new FileStream(file, *info);
    return AVIERR_OK;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                void*) {
    if (!compressed) return failure(AVIERR_BADPARAM);
    *compressed = nullptr;
    auto* fileStream = dynamic_cast<FileStream*>(source);
    if (!fileStream || !options) return failure(AVIERR_BADPARAM);
    // No code chosen: the frames are stored as they come.
    const uint32_t code = avifile::compressorCode(options->fccHandler);
    const avifile::CompressorInfo* compressor = avifile::findCompressor(code);
    bool available = false;
    for (const avifile::CompressorInfo& c : avifile::availableCompressors()) available |= c.fourcc == code;
    if (!compressor || !available)
        return failure(AVIERR_NOCOMPRESSOR,
                       "No compressor for the code \"" + avifile::fourccText(code) + "\" is available.");
    const AVISTREAMINFO& info = fileStream->info();
    *compressed = new CompressingStream(fileStream, *compressor, *options, info.dwRate, info.dwScale);
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void* format, int32_t formatSize) {
    if (!stream) return failure(AVIERR_BADPARAM);
    return stream->setFormat(position, format, formatSize);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void* buffer,
                       int32_t bufferSize, uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten) {
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    if (!stream) return failure(AVIERR_BADPARAM);
    const HRESULT result = stream->write(start, samples, buffer, bufferSize, flags);
    if (result == AVIERR_OK) {
        if (samplesWritten) *samplesWritten = samples;
        if (bytesWritten) *bytesWritten = bufferSize;
    }
    return result;
}

HRESULT AVIStreamRelease(PAVISTREAM stream) {
    if (!stream || --stream->references > 0) return AVIERR_OK;
    const HRESULT closed = stream->close();
    delete stream;
    return closed;
}

HRESULT AVIFileRelease(PAVIFILE file) {
    if (!file || --file->references > 0) return AVIERR_OK;
    const HRESULT finished = file->writer->finish();
    delete file;
    return finished;
}

HRESULT AVIStreamWriteRows(PAVISTREAM stream, int32_t start, const void* topRow, int64_t stride,
                           uint32_t flags) {
    if (!stream) return failure(AVIERR_BADPARAM);
    return stream->writeRows(start, topRow, stride, flags);
}

bool AVIStreamCanWriteSame(PAVISTREAM stream) {
    return stream && stream->canWriteSame();
}

HRESULT AVIStreamWriteSame(PAVISTREAM stream, int32_t start) {
    if (!stream) return failure(AVIERR_BADPARAM);
    return stream->writeSame(start);
}

HRESULT AVIStreamEnd(PAVISTREAM stream) {
    if (!stream) return failure(AVIERR_BADPARAM);
    return stream->end();
}

HRESULT AVIFileFinish(PAVIFILE file) {
    if (!file || !file->writer) return failure(AVIERR_BADPARAM);
    return file->writer->finish();
}

int64_t AVIFilePictures(PAVIFILE file) {
    return file && file->writer ? file->writer->pictures() : 0;
}

bool AVIFileInPlace(PAVIFILE file) {
    return file && file->writer && file->writer->placed();
}
