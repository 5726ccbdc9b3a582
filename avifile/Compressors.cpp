// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/Compressors.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "avifile/AviErrors.h"
#include "avifile/ConversionBands.h"
#include "avifile/LibavHandles.h"
#include "avifile/PictureConversion.h"
#include "avifile/ZmbvEncoder.h"

namespace avifile {
namespace {

thread_local std::string lastLibavError;

void keepLibavMessage(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 0;  // the "[codec @ address]" part says nothing to a user
    av_log_format_line2(avcl, level, format, args, line, sizeof(line), &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) lastLibavError = std::move(text);
}

// How the dialog's quality (1 to 10000, 0 for the default) reaches an encoder.
enum class QualityScale {
    None,
    Quantiser,  // a fixed MPEG quantiser, 31 (worst) to 2; default 3
    RateFactor  // x264's constant rate factor, 51 (worst) to 5; default 20
};

struct CodecOption {
    const char* name;  // libavcodec's option, as ffmpeg's command line takes it
    const char* value;
};

// Everything known of one codec. Options come after the common ones (key-frame interval, no B-frames),
// so a row may override them.
struct Codec {
    CompressorInfo info;
    AVPixelFormat pixelFormat;  // what the encoder is given: its own RGB form where it has one, so
                                // lossless stays lossless; none for frames stored as they come
    QualityScale quality;
    std::array<CodecOption, 4> options;
    int minimumSide = 1;  // the least width and height the encoder takes with these options
};

constexpr Codec kCodecs[] = {
    {{"Full Frames (uncompressed)", "raw", kFullFramesCode, nullptr, 1, false, false},
     AV_PIX_FMT_NONE,
     QualityScale::None,
     {}},
    // The full motion search makes 1080p far too slow for live capture; a small one keeps scrolling cheap
    // and a fast zlib level does the rest. 32-bit frames go to our own encoder (ZmbvEncoder), which
    // spreads the work over the threads; libavcodec's takes the others, after conversion.
    {{"ZMBV (Zip Motion Blocks Video)", "zmbv", makeFourCC('Z', 'M', 'B', 'V'), "zmbv", 1, false, true},
     AV_PIX_FMT_BGR0,
     QualityScale::None,
     {{{"compression_level", "1"}, {"me_range", "1"}}}},
    {{"Motion JPEG", "mjpeg", makeFourCC('M', 'J', 'P', 'G'), "mjpeg", 1, true, false},
     AV_PIX_FMT_YUVJ420P,
     QualityScale::Quantiser,
     {{{"color_range", "pc"}}}},
    // The colour space is what the conversion to the encoder's pixel format produces.
    {{"H.264 (x264)", "h264", makeFourCC('H', '2', '6', '4'), "libx264", 2, true, true},
     AV_PIX_FMT_YUV420P,
     QualityScale::RateFactor,
     {{{"preset", "veryfast"}, {"colorspace", "smpte170m"}, {"color_range", "tv"}}}},
    // Version 3 with slices lets every core work on a frame; each frame stands alone. Sixteen slices are
    // four by four: below four pixels a side the encoder refuses them, and at four (slices one pixel
    // across) they do not read back, so a frame needs five each way.
    {{"FFV1 (lossless)", "ffv1", makeFourCC('F', 'F', 'V', '1'), "ffv1", 1, false, false},
     AV_PIX_FMT_BGR0,
     QualityScale::None,
     {{{"level", "3"}, {"slices", "16"}, {"g", "1"}}},
     5},
    {{"Ut Video (lossless RGB)", "utvideo", makeFourCC('U', 'L', 'R', 'G'), "utvideo", 1, false, false},
     AV_PIX_FMT_GBRP,
     QualityScale::None,
     {}},
    {{"Huffyuv (lossless)", "huffyuv", makeFourCC('H', 'F', 'Y', 'U'), "huffyuv", 1, false, false},
     AV_PIX_FMT_BGRA,
     QualityScale::None,
     {}},
    {{"MPEG-4 part 2", "mpeg4", makeFourCC('F', 'M', 'P', '4'), "mpeg4", 2, true, true},
     AV_PIX_FMT_YUV420P,
     QualityScale::Quantiser,
     {}},
    {{"PNG (lossless)", "png", makeFourCC('M', 'P', 'N', 'G'), "png", 1, false, false},
     AV_PIX_FMT_RGB24,
     QualityScale::None,
     {}},
    {{"Cinepak", "cinepak", makeFourCC('c', 'v', 'i', 'd'), "cinepak", 4, false, true},
     AV_PIX_FMT_RGB24,
     QualityScale::None,
     {}},
    {{"Microsoft Video 1", "msvideo1", makeFourCC('M', 'S', 'V', 'C'), "msvideo1", 4, false, true},
     AV_PIX_FMT_RGB555LE,
     QualityScale::None,
     {}},
};

// A row that misses a fact fails the build instead of falling back to a default at run time.
constexpr bool rowsComplete() {
    for (const Codec& c : kCodecs) {
        if ((c.info.encoder != nullptr) != (c.pixelFormat != AV_PIX_FMT_NONE)) return false;
        if (c.info.hasQuality != (c.quality != QualityScale::None)) return false;
        if (!c.info.commandName || !c.info.commandName[0]) return false;
        for (const Codec& other : kCodecs)
            if (&other != &c && other.info.fourcc == c.info.fourcc) return false;
    }
    return kCodecs[0].info.fourcc == kFullFramesCode;
}
static_assert(
    rowsComplete(),
    "every codec needs its own code and name, a pixel format with its encoder, and its quality scale");

const Codec* findCodec(uint32_t fourcc) {
    for (const Codec& c : kCodecs)
        if (c.info.fourcc == fourcc) return &c;
    return nullptr;
}

AVPixelFormat inputPixelFormat(uint16_t bitCount) {
    switch (bitCount) {
        case 32:
            return AV_PIX_FMT_BGR0;
        case 24:
            return AV_PIX_FMT_BGR24;
        case 16:
            return AV_PIX_FMT_RGB555LE;  // BI_RGB at 16 bits is 5-5-5
        default:
            return AV_PIX_FMT_NONE;
    }
}

// Dialog quality 1..10000 to an MPEG quantiser 31..2.
int quantiser(uint32_t quality, int byDefault) {
    if (quality == 0) return byDefault;
    return 2 + static_cast<int>((10000 - std::min<uint32_t>(quality, 10000)) * 29 / 10000);
}

// Why compressor cannot take frames of this header, or empty when it can.
std::string formatProblem(const CompressorInfo& compressor, const BITMAPINFOHEADER& h) {
    char text[200];
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1)
        return "The frame format is not a valid bitmap header.";
    if (h.biCompression != 0) return "The frames given must be uncompressed RGB.";
    const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    if (int64_t{h.biWidth} * height > (int64_t{1} << 28)) return "The frames are too large.";
    if (!compressor.encoder) {
        if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 16 &&
            h.biBitCount != 24 && h.biBitCount != 32)
            return "Frames of " + std::to_string(h.biBitCount) + " bits per pixel cannot be stored.";
        return {};
    }
    if (inputPixelFormat(h.biBitCount) == AV_PIX_FMT_NONE) {
        std::snprintf(text, sizeof(text), "%s takes frames of 16, 24 or 32 bits per pixel; these have %u.",
                      compressor.name, h.biBitCount);
        return text;
    }
    const Codec* row = findCodec(compressor.fourcc);
    const int least = row ? row->minimumSide : 1;
    if (h.biWidth < least || height < least) {
        std::snprintf(text, sizeof(text),
                      "%s needs frames of at least %d x %d pixels; the frames are %d x %lld.",
                      compressor.name, least, least, h.biWidth, static_cast<long long>(height));
        return text;
    }
    const int m = compressor.sizeMultiple;
    if (h.biWidth % m != 0 || height % m != 0) {
        std::snprintf(text, sizeof(text),
                      "%s needs a width and height divisible by %d; the frames are %d x %lld.",
                      compressor.name, m, h.biWidth, static_cast<long long>(height));
        return text;
    }
    return {};
}

// Frames stored as they come: the format given is the stored format.
class FullFramesEncoder final : public FrameEncoder {
  public:
    FullFramesEncoder(const uint8_t* format, size_t size, uint32_t frameBytes)
        : format_(format, format + size), frameBytes_(frameBytes) {}
    const std::vector<uint8_t>& storedFormat() const override { return format_; }
    HRESULT encode(int64_t position, const uint8_t* frame, const ChunkSink& sink) override {
        return sink(position, frame, frameBytes_, true);
    }
    HRESULT encodeRows(int64_t, const uint8_t*, int64_t, const ChunkSink&) override {
        return failure(AVIERR_UNSUPPORTED, "Full Frames are stored as bottom-up rows in one block.");
    }
    HRESULT drain(const ChunkSink&) override { return AVIERR_OK; }

  private:
    std::vector<uint8_t> format_;
    uint32_t frameBytes_;
};

class LibavEncoder final : public FrameEncoder {
  public:
    HRESULT open(const CompressorInfo& compressor, const EncoderSettings& settings,
                 const BITMAPINFOHEADER& in);
    const std::vector<uint8_t>& storedFormat() const override { return format_; }
    HRESULT encode(int64_t position, const uint8_t* frame, const ChunkSink& sink) override;
    HRESULT encodeRows(int64_t position, const uint8_t* topRow, int64_t stride,
                       const ChunkSink& sink) override;
    HRESULT drain(const ChunkSink& sink) override;
    bool canEncodeSame() const override { return lastConverted_ != nullptr; }
    HRESULT encodeSame(int64_t position, const ChunkSink& sink) override;

  private:
    HRESULT openContext();
    HRESULT restartIfAsked();
    HRESULT send(AVFrame* frame, int64_t position, const ChunkSink& sink);
    HRESULT receive(const ChunkSink& sink);
    HRESULT libavFailure(HRESULT code, const char* what, int error);

    const CompressorInfo* compressor_ = nullptr;
    const AVCodec* codec_ = nullptr;
    EncoderSettings settings_;
    AVPixelFormat encFormat_ = AV_PIX_FMT_NONE;
    CodecContextPtr context_;
    // A chunk of an inter-frame codec did not reach the file, so what the encoder makes next would be
    // read against a picture the file lacks: it starts afresh (a key frame) at the next frame, and what
    // it still held is dropped.
    bool restart_ = false;
    FramePtr input_;                    // wraps the caller's frame
    std::vector<FramePtr> converted_;   // the encoder's pixel format, when it differs: a ring, so an
    size_t nextConverted_ = 0;          // encoder that still holds a picture never costs a new one
    AVFrame* lastConverted_ = nullptr;  // of the ring: the picture given last, while it is intact
    bool borrowsInput_ = false;         // the encoder is done with a frame when encode returns
    PacketPtr packet_;
    PictureConversion conversion_ = nullptr;  // the encoder's pixel format from ours: our own loops,
    std::unique_ptr<ConversionBands> bands_;  // in bands on several threads,
    ScalerPtr scaler_;                        // or where they have none, libswscale
    int width_ = 0;
    int height_ = 0;
    bool bottomUp_ = true;
    uint32_t stride_ = 0;
    std::vector<uint8_t> format_;
    bool drained_ = false;
};

HRESULT LibavEncoder::libavFailure(HRESULT code, const char* what, int error) {
    std::string reason = lastLibavError;
    if (reason.empty()) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof(text));
        reason = text;
    }
    return failure(code, std::string(compressor_->name) + " " + what + ": " + reason);
}

// A new encoder context, opened with the compressor's settings for the frames given.
HRESULT LibavEncoder::openContext() {
    context_.reset(avcodec_alloc_context3(codec_));
    if (!context_) return failure(AVIERR_MEMORY);
    AVCodecContext& c = *context_;
    c.width = width_;
    c.height = height_;
    c.pix_fmt = encFormat_;
    c.time_base = AVRational{static_cast<int>(settings_.scale), static_cast<int>(settings_.rate)};
    c.framerate = AVRational{static_cast<int>(settings_.rate), static_cast<int>(settings_.scale)};
    c.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;  // the count is among the options
    for (const auto& [name, value] : encoderSetup(*compressor_, settings_).options) {
        const int set = av_opt_set(&c, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
        if (set < 0) return libavFailure(AVIERR_COMPRESSOR, ("cannot be given " + name).c_str(), set);
    }
    lastLibavError.clear();
    const int opened = avcodec_open2(&c, codec_, nullptr);
    if (opened < 0) return libavFailure(AVIERR_BADFORMAT, "cannot take these frames", opened);
    return AVIERR_OK;
}

HRESULT LibavEncoder::open(const CompressorInfo& compressor, const EncoderSettings& settings,
                           const BITMAPINFOHEADER& in) {
    compressor_ = &compressor;
    settings_ = settings;
    const Codec* row = findCodec(compressor.fourcc);
    if (!row || !row->info.encoder)
        return failure(AVIERR_NOCOMPRESSOR,
                       "No compressor for the code \"" + fourccText(compressor.fourcc) + "\" is known.");
    codec_ = avcodec_find_encoder_by_name(row->info.encoder);
    if (!codec_)
        return failure(AVIERR_NOCOMPRESSOR,
                       std::string(compressor.name) + " is not available on this system.");
    width_ = in.biWidth;
    height_ = std::abs(in.biHeight);
    bottomUp_ = in.biHeight > 0;
    stride_ = static_cast<uint32_t>(dibRowSize(in.biBitCount, width_));
    const AVPixelFormat inFormat = inputPixelFormat(in.biBitCount);
    encFormat_ = row->pixelFormat;
    const AVPixelFormat encFormat = encFormat_;

    input_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!input_ || !packet_) return failure(AVIERR_MEMORY);
    const HRESULT opened = openContext();
    if (opened != AVIERR_OK) return opened;
    const AVCodecContext& c = *context_;
    if (encFormat != inFormat) {
        conversion_ = inFormat == AV_PIX_FMT_BGR0 ? conversionFromBgr0(encFormat) : nullptr;
        if (conversion_) {
            // As many bands as the encoder has threads: they wait for the picture meanwhile.
            bands_ = std::make_unique<ConversionBands>(conversion_, encFormat,
                                                       static_cast<unsigned>(std::max(c.thread_count, 1)));
        } else {
            scaler_.reset(sws_getContext(width_, height_, inFormat, width_, height_, encFormat, SWS_BICUBIC,
                                         nullptr, nullptr, nullptr));
            if (!scaler_) return failure(AVIERR_MEMORY);
        }
        // Frame threads each hold a picture; two more cover the one being filled and the one just given.
        const size_t ring = static_cast<size_t>(std::max(c.thread_count, 1)) + 2;
        for (size_t i = 0; i < ring; ++i) {
            FramePtr frame(av_frame_alloc());
            if (!frame) return failure(AVIERR_MEMORY);
            frame->format = encFormat;
            frame->width = width_;
            frame->height = height_;
            if (av_frame_get_buffer(frame.get(), 0) < 0) return failure(AVIERR_MEMORY);
            converted_.push_back(std::move(frame));
        }
    }
    // An encoder that neither delays frames nor encodes several at once is done with a frame when the
    // call returns: it may read the caller's pixels in place instead of a copy libavcodec would make.
    borrowsInput_ = !(codec_->capabilities & AV_CODEC_CAP_DELAY) && !(c.active_thread_type & FF_THREAD_FRAME);
    input_->format = inFormat;
    input_->width = width_;
    input_->height = height_;

    // strf: the stored frames' header, then what the decoder needs to start (extradata).
    BITMAPINFOHEADER out{};
    out.biSize = static_cast<uint32_t>(sizeof(out) + static_cast<size_t>(std::max(c.extradata_size, 0)));
    out.biWidth = width_;
    out.biHeight = height_;
    out.biPlanes = 1;
    out.biBitCount = static_cast<uint16_t>(c.bits_per_coded_sample > 0        ? c.bits_per_coded_sample
                                           : encFormat == AV_PIX_FMT_RGB555LE ? 16
                                                                              : 24);
    out.biCompression = compressor.fourcc;
    out.biSizeImage = static_cast<uint32_t>(dibImageSize(out));
    format_.resize(out.biSize);
    std::memcpy(format_.data(), &out, sizeof(out));
    if (c.extradata_size > 0)
        std::memcpy(format_.data() + sizeof(out), c.extradata, static_cast<size_t>(c.extradata_size));
    return AVIERR_OK;
}

HRESULT LibavEncoder::receive(const ChunkSink& sink) {
    for (;;) {
        const int got = avcodec_receive_packet(context_.get(), packet_.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return AVIERR_OK;
        if (got < 0) return libavFailure(AVIERR_COMPRESSOR, "failed", got);
        const HRESULT written = sink(packet_->pts, packet_->data, static_cast<uint32_t>(packet_->size),
                                     (packet_->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(packet_.get());
        if (written != AVIERR_OK) {
            restart_ = compressor_->hasKeyFrames;
            return written;
        }
    }
}

HRESULT LibavEncoder::encode(int64_t position, const uint8_t* frame, const ChunkSink& sink) {
    // DIB rows run bottom to top: the last row in memory is the top of the picture.
    const uint8_t* top =
        bottomUp_ ? frame + static_cast<size_t>(stride_) * static_cast<size_t>(height_ - 1) : frame;
    const int64_t linesize = bottomUp_ ? -static_cast<int64_t>(stride_) : static_cast<int64_t>(stride_);
    return encodeRows(position, top, linesize, sink);
}

HRESULT LibavEncoder::encodeRows(int64_t position, const uint8_t* top, int64_t stride,
                                 const ChunkSink& sink) {
    if (!top || (stride < 0 ? -stride : stride) < static_cast<int64_t>(stride_) || stride > INT32_MAX ||
        stride < -INT32_MAX)
        return failure(AVIERR_BADPARAM, "The rows of the frame are shorter than its format says.");
    const int linesize = static_cast<int>(stride);
    const HRESULT restarted = restartIfAsked();
    if (restarted != AVIERR_OK) return restarted;
    lastConverted_ = nullptr;
    AVFrame* given = input_.get();
    given->data[0] = const_cast<uint8_t*>(top);
    given->linesize[0] = linesize;
    if (!converted_.empty()) {
        // The next picture of the ring the encoder no longer holds.
        AVFrame* target = nullptr;
        for (size_t tried = 0; tried < converted_.size() && !target; ++tried) {
            AVFrame* candidate = converted_[nextConverted_].get();
            nextConverted_ = (nextConverted_ + 1) % converted_.size();
            if (av_frame_is_writable(candidate)) target = candidate;
        }
        if (!target) {
            target = converted_[nextConverted_].get();
            if (av_frame_make_writable(target) < 0) return failure(AVIERR_MEMORY);
        }
        if (bands_) {
            bands_->convert(top, linesize, width_, height_, target->data, target->linesize);
        } else {
            const uint8_t* const source[4] = {top, nullptr, nullptr, nullptr};
            const int sourceStride[4] = {linesize, 0, 0, 0};
            sws_scale(scaler_.get(), source, sourceStride, 0, height_, target->data, target->linesize);
        }
        given = target;
        lastConverted_ = target;
    } else if (borrowsInput_) {
        // A reference that frees nothing: libavcodec takes it instead of copying the picture.
        given->buf[0] = av_buffer_create(
            const_cast<uint8_t*>(linesize < 0 ? top + static_cast<ptrdiff_t>(linesize) * (height_ - 1) : top),
            static_cast<size_t>(std::abs(linesize)) * static_cast<size_t>(height_), [](void*, uint8_t*) {},
            nullptr, AV_BUFFER_FLAG_READONLY);
        if (!given->buf[0]) return failure(AVIERR_MEMORY);
    }
    const HRESULT result = send(given, position, sink);
    av_buffer_unref(&input_->buf[0]);
    return result;
}

HRESULT LibavEncoder::restartIfAsked() {
    if (!restart_) return AVIERR_OK;
    // The same settings give the same stored format; the first chunk is a key frame.
    const std::vector<uint8_t> extradata(format_.begin() + sizeof(BITMAPINFOHEADER), format_.end());
    const HRESULT opened = openContext();
    if (opened != AVIERR_OK) return opened;
    if (context_->extradata_size != static_cast<int>(extradata.size()) ||
        !std::equal(extradata.begin(), extradata.end(), context_->extradata))
        return failure(AVIERR_COMPRESSOR,
                       std::string(compressor_->name) + " could not start again after a failed write.");
    restart_ = false;
    return AVIERR_OK;
}

HRESULT LibavEncoder::send(AVFrame* frame, int64_t position, const ChunkSink& sink) {
    frame->pts = position;
    lastLibavError.clear();
    const int sent = avcodec_send_frame(context_.get(), frame);
    if (sent < 0) {
        restart_ = compressor_->hasKeyFrames;
        lastConverted_ = nullptr;
        return libavFailure(AVIERR_COMPRESSOR, "failed", sent);
    }
    return receive(sink);
}

HRESULT LibavEncoder::encodeSame(int64_t position, const ChunkSink& sink) {
    if (!lastConverted_) return failure(AVIERR_UNSUPPORTED, "No picture is kept to be compressed again.");
    // Nothing writes into the ring's picture until the next encodeRows, so it is still the last one.
    AVFrame* same = lastConverted_;
    const HRESULT restarted = restartIfAsked();
    if (restarted != AVIERR_OK) return restarted;
    return send(same, position, sink);
}

HRESULT LibavEncoder::drain(const ChunkSink& sink) {
    if (drained_) return AVIERR_OK;
    drained_ = true;
    // What the encoder still holds follows a chunk the file lacks.
    if (restart_) return AVIERR_OK;
    const int sent = avcodec_send_frame(context_.get(), nullptr);
    if (sent < 0 && sent != AVERROR_EOF) return libavFailure(AVIERR_COMPRESSOR, "failed", sent);
    return receive(sink);
}

constexpr uint32_t kZmbvCode = makeFourCC('Z', 'M', 'B', 'V');

// The value of an option of the encoder's setup, or otherwise when it has none.
int optionValue(const EncoderSetup& setup, const char* name, int otherwise) {
    for (const auto& [option, value] : setup.options)
        if (option == name) return std::atoi(value.c_str());
    return otherwise;
}

// Our ZMBV encoder set up as libavcodec's would be with the row's options, so files and the benchmark's
// peer stay alike.
ZmbvSettings zmbvSettings(const CompressorInfo& compressor, const EncoderSettings& settings,
                          const BITMAPINFOHEADER& in) {
    const EncoderSetup setup = encoderSetup(compressor, settings);
    ZmbvSettings zmbv;
    zmbv.width = in.biWidth;
    zmbv.height = std::abs(in.biHeight);
    zmbv.bottomUp = in.biHeight > 0;
    zmbv.dibStride = dibRowSize(in.biBitCount, in.biWidth);
    zmbv.level = optionValue(setup, "compression_level", 9);
    zmbv.range = optionValue(setup, "me_range", 8);
    zmbv.threads = static_cast<unsigned>(std::max(optionValue(setup, "threads", 1), 1));
    // libavcodec's ZMBV encoder starts a key frame every keyint_min frames (25 unless set), whatever the
    // interval (-g) says.
    zmbv.keyFrameEvery = 25;
    // strf: the stored frames' header as libavcodec's encoder leaves it (no extradata, 24 bits given).
    BITMAPINFOHEADER out{};
    out.biSize = sizeof(out);
    out.biWidth = zmbv.width;
    out.biHeight = zmbv.height;
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = compressor.fourcc;
    out.biSizeImage = static_cast<uint32_t>(dibImageSize(out));
    zmbv.storedFormat.resize(sizeof(out));
    std::memcpy(zmbv.storedFormat.data(), &out, sizeof(out));
    return zmbv;
}

}  // namespace

HRESULT FrameEncoder::encodeSame(int64_t, const ChunkSink&) {
    return failure(AVIERR_UNSUPPORTED, "This compressor keeps no picture to compress again.");
}

void captureLibavMessages() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(keepLibavMessage); });
}

std::vector<CompressorInfo> availableCompressors() {
    std::vector<CompressorInfo> available;
    for (const Codec& c : kCodecs)
        if (!c.info.encoder || avcodec_find_encoder_by_name(c.info.encoder)) available.push_back(c.info);
    return available;
}

std::vector<CompressorInfo> knownCompressors() {
    std::vector<CompressorInfo> known;
    for (const Codec& c : kCodecs) known.push_back(c.info);
    return known;
}

const CompressorInfo* findCompressor(uint32_t fourcc) {
    const Codec* codec = findCodec(fourcc);
    return codec ? &codec->info : nullptr;
}

EncoderSetup encoderSetup(const CompressorInfo& compressor, const EncoderSettings& settings) {
    EncoderSetup setup;
    const Codec* codec = findCodec(compressor.fourcc);
    if (!codec || !codec->info.encoder) return setup;
    setup.encoder = codec->info.encoder;
    setup.pixelFormat = av_get_pix_fmt_name(codec->pixelFormat);
    const uint32_t keyFrameEvery = settings.keyFrameEvery
                                       ? settings.keyFrameEvery
                                       : std::max<uint32_t>(10 * settings.rate / settings.scale, 1);
    // A thread a core; no B-frames: chunks leave in the order the frames came.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    setup.options = {{"threads", std::to_string(threads)}, {"g", std::to_string(keyFrameEvery)}, {"bf", "0"}};
    switch (codec->quality) {
        case QualityScale::None:
            break;
        case QualityScale::Quantiser:
            setup.options.emplace_back("flags", "+qscale");
            setup.options.emplace_back("global_quality",
                                       std::to_string(FF_QP2LAMBDA * quantiser(settings.quality, 3)));
            break;
        case QualityScale::RateFactor: {
            const uint32_t quality = std::min<uint32_t>(settings.quality, 10000);
            setup.options.emplace_back("crf", std::to_string(quality ? 51 - quality * 46 / 10000 : 20));
            break;
        }
    }
    for (const CodecOption& option : codec->options)
        if (option.name) setup.options.emplace_back(option.name, option.value);
    return setup;
}

std::string fourccText(uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char ch = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        text += (ch >= 32 && ch < 127) ? ch : '?';
    }
    return text;
}

HRESULT makeEncoder(const CompressorInfo& compressor, const EncoderSettings& settings, const uint8_t* format,
                    size_t formatSize, std::unique_ptr<FrameEncoder>& encoder) {
    captureLibavMessages();
    if (!format || formatSize < sizeof(BITMAPINFOHEADER))
        return failure(AVIERR_BADPARAM, "The format is shorter than a bitmap header.");
    BITMAPINFOHEADER header{};
    std::memcpy(&header, format, sizeof(header));
    if (std::string problem = formatProblem(compressor, header); !problem.empty())
        return failure(AVIERR_BADFORMAT, std::move(problem));
    if (!compressor.encoder) {
        encoder = std::make_unique<FullFramesEncoder>(format, formatSize,
                                                      static_cast<uint32_t>(dibImageSize(header)));
        return AVIERR_OK;
    }
    if (compressor.fourcc == kZmbvCode && header.biBitCount == 32) {
        encoder = makeZmbvEncoder(zmbvSettings(compressor, settings, header));
        return encoder ? AVIERR_OK : AVIERR_MEMORY;
    }
    auto libav = std::make_unique<LibavEncoder>();
    const HRESULT opened = libav->open(compressor, settings, header);
    if (opened != AVIERR_OK) return opened;
    encoder = std::move(libav);
    return AVIERR_OK;
}

}  // namespace avifile
