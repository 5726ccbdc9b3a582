// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/ZmbvEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "avifile/AviErrors.h"
#include "avifile/BandWorkers.h"

namespace avifile {
namespace {

constexpr int kBlock = 16;
constexpr size_t kWindow = 32768;  // what inflate keeps of the stream before
// Below this a piece is not worth a thread's wake-up.
constexpr size_t kLeastPiece = 128 * 1024;

// The frame header's flags and a key frame's description of the stream.
constexpr uint8_t kKeyFrameFlag = 1;
constexpr uint8_t kVersionHigh = 0, kVersionLow = 1;
constexpr uint8_t kZlibCompressed = 1;
constexpr uint8_t kFormat32Bits = 8;

struct DeflateStream {
    z_stream z{};
    bool open = false;
    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream() {
        if (open) deflateEnd(&z);
    }
};

// Whether a block of rows x width pixels equals the one at other.
bool sameBlock(const uint32_t* a, ptrdiff_t aStride, const uint32_t* b, ptrdiff_t bStride, int width,
               int rows) {
    const size_t bytes = static_cast<size_t>(width) * 4;
    for (int j = 0; j < rows; ++j, a += aStride, b += bStride)
        if (std::memcmp(a, b, bytes) != 0) return false;
    return true;
}

// The pixels that differ between two blocks, counted no further than limit.
int differingPixels(const uint32_t* a, ptrdiff_t aStride, const uint32_t* b, ptrdiff_t bStride, int width,
                    int rows, int limit) {
    int count = 0;
    for (int j = 0; j < rows && count < limit; ++j, a += aStride, b += bStride) {
        int row = 0;
        for (int i = 0; i < width; ++i) row += a[i] != b[i];
        count += row;
    }
    return count;
}

class ZmbvEncoder final : public FrameEncoder {
  public:
    explicit ZmbvEncoder(ZmbvSettings settings);
    bool ready() const { return ready_; }

    const std::vector<uint8_t>& storedFormat() const override { return s_.storedFormat; }
    HRESULT encode(int64_t position, const uint8_t* frame, const ChunkSink& sink) override;
    HRESULT encodeRows(int64_t position, const uint8_t* topRow, int64_t stride,
                       const ChunkSink& sink) override;
    HRESULT drain(const ChunkSink&) override { return AVIERR_OK; }
    bool canEncodeSame() const override { return havePicture_; }
    HRESULT encodeSame(int64_t position, const ChunkSink& sink) override;

  private:
    struct Band {
        int firstBlockRow = 0;
        int blockRows = 0;
        std::vector<uint8_t> data;  // the key frame's rows or the XOR data, in stream order
    };
    struct Piece {
        DeflateStream stream;
        int64_t begin = 0;  // of the frame's stream
        int64_t end = 0;
        std::vector<uint8_t> dictionary;
        std::vector<uint8_t> out;
        bool failed = false;
    };
    // The pixels at (x, y) of the picture before, which has range_ zero pixels around it.
    uint32_t* previous(int x, int y) {
        return previous_.data() + static_cast<ptrdiff_t>(y + range_) * previousStride_ + x + range_;
    }
    HRESULT encodePicture(int64_t position, const uint32_t* top, ptrdiff_t stride, const ChunkSink& sink);
    void keyBand(Band& band, const uint32_t* top, ptrdiff_t stride);
    void searchBand(Band& band, const uint32_t* top, ptrdiff_t stride);
    void updateBand(const Band& band, const uint32_t* top, ptrdiff_t stride);
    void copyStream(int64_t from, int64_t to, uint8_t* out) const;
    void deflatePiece(Piece& piece);

    ZmbvSettings s_;
    bool ready_ = false;
    int range_ = 0;
    int blocksAcross_ = 0;
    int blocksDown_ = 0;
    ptrdiff_t previousStride_ = 0;    // pixels
    std::vector<uint32_t> previous_;  // the picture given last
    bool havePicture_ = false;
    int sinceKey_ = 0;              // frames since the last key frame; 0: the next is one
    bool restart_ = false;          // a chunk did not reach the file: the next frame is a key frame
    std::vector<uint8_t> motion_;   // two bytes a block, padded to four
    std::vector<uint8_t> changed_;  // a block whose pixels the picture before lacks
    bool key_ = false;
    // The frame's stream: the motion vectors (inter frames), then each band's data.
    std::vector<const std::vector<uint8_t>*> segments_;
    std::vector<uint8_t> history_;  // the end of the stream before the frame, at most kWindow
    std::vector<Band> bands_;
    std::vector<std::unique_ptr<Piece>> pieces_;
    std::vector<uint8_t> chunk_;
    BandWorkers workers_;
};

ZmbvEncoder::ZmbvEncoder(ZmbvSettings settings)
    : s_(std::move(settings)), range_(std::clamp(s_.range, 0, 63)), workers_(s_.threads) {
    s_.level = std::clamp(s_.level, 0, 9);
    s_.keyFrameEvery = std::max(s_.keyFrameEvery, 1);
    blocksAcross_ = (s_.width + kBlock - 1) / kBlock;
    blocksDown_ = (s_.height + kBlock - 1) / kBlock;
    previousStride_ = s_.width + 2 * range_;
    previous_.assign(static_cast<size_t>(previousStride_) * static_cast<size_t>(s_.height + 2 * range_), 0);
    motion_.assign(
        (static_cast<size_t>(blocksAcross_) * static_cast<size_t>(blocksDown_) * 2 + 3) & ~size_t{3}, 0);
    changed_.assign(static_cast<size_t>(blocksAcross_) * static_cast<size_t>(blocksDown_), 0);
    // A few bands a thread, so a band that takes longer does not leave the others idle.
    const int bandCount = workers_.threads() > 1 ? std::min<int>(blocksDown_, 4 * workers_.threads()) : 1;
    for (int b = 0; b < bandCount; ++b) {
        Band band;
        band.firstBlockRow = b * blocksDown_ / bandCount;
        band.blockRows = (b + 1) * blocksDown_ / bandCount - band.firstBlockRow;
        bands_.push_back(std::move(band));
    }
    // Two pieces a thread for the same reason; one thread deflates the stream whole.
    const unsigned pieceCount = workers_.threads() > 1 ? 2 * workers_.threads() : 1;
    for (unsigned p = 0; p < pieceCount; ++p) {
        auto piece = std::make_unique<Piece>();
        // Raw deflate: the zlib header is written once, at the start of a key frame's stream.
        if (deflateInit2(&piece->stream.z, s_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        piece->stream.open = true;
        pieces_.push_back(std::move(piece));
    }
    ready_ = true;
}

HRESULT ZmbvEncoder::encode(int64_t position, const uint8_t* frame, const ChunkSink& sink) {
    if (!frame) return failure(AVIERR_BADPARAM, "No frame was given.");
    // DIB rows run bottom to top: the last row in memory is the top of the picture.
    const uint8_t* top = s_.bottomUp ? frame + s_.dibStride * (s_.height - 1) : frame;
    return encodeRows(position, top, s_.bottomUp ? -s_.dibStride : s_.dibStride, sink);
}

HRESULT ZmbvEncoder::encodeRows(int64_t position, const uint8_t* topRow, int64_t stride,
                                const ChunkSink& sink) {
    if (!topRow || (stride < 0 ? -stride : stride) < int64_t{s_.width} * 4 || stride % 4 != 0 ||
        reinterpret_cast<uintptr_t>(topRow) % alignof(uint32_t) != 0)
        return failure(AVIERR_BADPARAM, "The rows of the frame are shorter than its format says.");
    return encodePicture(position, reinterpret_cast<const uint32_t*>(topRow), stride / 4, sink);
}

HRESULT ZmbvEncoder::encodeSame(int64_t position, const ChunkSink& sink) {
    if (!havePicture_) return failure(AVIERR_UNSUPPORTED, "No picture is kept to be compressed again.");
    return encodePicture(position, nullptr, 0, sink);
}

void ZmbvEncoder::keyBand(Band& band, const uint32_t* top, ptrdiff_t stride) {
    const int first = band.firstBlockRow * kBlock;
    const int last = std::min(s_.height, (band.firstBlockRow + band.blockRows) * kBlock);
    const size_t rowBytes = static_cast<size_t>(s_.width) * 4;
    band.data.resize(rowBytes * static_cast<size_t>(last - first));
    uint8_t* out = band.data.data();
    for (int y = first; y < last; ++y, out += rowBytes) {
        const uint32_t* row = top ? top + stride * y : previous(0, y);
        std::memcpy(out, row, rowBytes);
        if (top) std::memcpy(previous(0, y), row, rowBytes);
    }
}

void ZmbvEncoder::searchBand(Band& band, const uint32_t* top, ptrdiff_t stride) {
    band.data.clear();
    for (int by = band.firstBlockRow; by < band.firstBlockRow + band.blockRows; ++by) {
        const int y = by * kBlock;
        const int rows = std::min(kBlock, s_.height - y);
        int lastX = 0, lastY = 0;  // the vector of the block to the left: a scroll moves its neighbours alike
        for (int bx = 0; bx < blocksAcross_; ++bx) {
            const int x = bx * kBlock;
            const int width = std::min(kBlock, s_.width - x);
            const size_t block = static_cast<size_t>(by) * static_cast<size_t>(blocksAcross_) + bx;
            uint8_t* vector = motion_.data() + 2 * block;
            const uint32_t* source = top + stride * y + x;
            if (sameBlock(source, stride, previous(x, y), previousStride_, width, rows)) {
                vector[0] = vector[1] = 0;
                changed_[block] = 0;
                lastX = lastY = 0;
                continue;
            }
            changed_[block] = 1;
            int bestX = 0, bestY = 0;
            int best = width * rows;  // (0, 0) differs; a vector has to do better
            const auto consider = [&](int dx, int dy) {
                const int score = differingPixels(source, stride, previous(x + dx, y + dy), previousStride_,
                                                  width, rows, best);
                if (score < best) {
                    best = score;
                    bestX = dx;
                    bestY = dy;
                }
            };
            if (range_ > 0) {
                best =
                    differingPixels(source, stride, previous(x, y), previousStride_, width, rows, best + 1);
                if (lastX != 0 || lastY != 0) consider(lastX, lastY);
                for (int dy = -range_; dy <= range_ && best > 0; ++dy)
                    for (int dx = -range_; dx <= range_ && best > 0; ++dx)
                        if ((dx != 0 || dy != 0) && (dx != lastX || dy != lastY)) consider(dx, dy);
            }
            const bool xored = best > 0;
            vector[0] = static_cast<uint8_t>((bestX * 2) | (xored ? 1 : 0));
            vector[1] = static_cast<uint8_t>(bestY * 2);
            lastX = bestX;
            lastY = bestY;
            if (!xored) continue;
            const size_t start = band.data.size();
            band.data.resize(start + static_cast<size_t>(width) * static_cast<size_t>(rows) * 4);
            uint8_t* out = band.data.data() + start;
            const uint32_t* reference = previous(x + bestX, y + bestY);
            for (int j = 0; j < rows; ++j) {
                const uint32_t* a = source + stride * j;
                const uint32_t* b = reference + previousStride_ * j;
                for (int i = 0; i < width; ++i, out += 4) {
                    const uint32_t difference = a[i] ^ b[i];
                    std::memcpy(out, &difference, 4);
                }
            }
        }
    }
}

// Run after every band's search: the vectors read the picture before across band edges.
void ZmbvEncoder::updateBand(const Band& band, const uint32_t* top, ptrdiff_t stride) {
    for (int by = band.firstBlockRow; by < band.firstBlockRow + band.blockRows; ++by) {
        const int y = by * kBlock;
        const int rows = std::min(kBlock, s_.height - y);
        for (int bx = 0; bx < blocksAcross_; ++bx) {
            if (!changed_[static_cast<size_t>(by) * static_cast<size_t>(blocksAcross_) + bx]) continue;
            const int x = bx * kBlock;
            const size_t bytes = static_cast<size_t>(std::min(kBlock, s_.width - x)) * 4;
            for (int j = 0; j < rows; ++j) std::memcpy(previous(x, y + j), top + stride * (y + j) + x, bytes);
        }
    }
}

// Bytes [from, to) of the frame's stream; before 0, the stream before the frame.
void ZmbvEncoder::copyStream(int64_t from, int64_t to, uint8_t* out) const {
    if (from < 0) {
        const int64_t before = std::min<int64_t>(to, 0) - from;
        std::memcpy(out, history_.data() + history_.size() + from, static_cast<size_t>(before));
        out += before;
        from = 0;
    }
    int64_t start = 0;
    for (const std::vector<uint8_t>* segment : segments_) {
        const auto size = static_cast<int64_t>(segment->size());
        const int64_t a = std::max(from, start), b = std::min(to, start + size);
        if (a < b) {
            std::memcpy(out, segment->data() + (a - start), static_cast<size_t>(b - a));
            out += b - a;
        }
        start += size;
        if (start >= to) break;
    }
}

void ZmbvEncoder::deflatePiece(Piece& piece) {
    z_stream& z = piece.stream.z;
    piece.failed = true;
    if (deflateReset(&z) != Z_OK) return;
    // Primed with what the reader has already inflated, so matches reach back as one stream's would.
    const int64_t dictionaryStart = std::max<int64_t>(piece.begin - static_cast<int64_t>(kWindow),
                                                      -static_cast<int64_t>(history_.size()));
    if (dictionaryStart < piece.begin) {
        piece.dictionary.resize(static_cast<size_t>(piece.begin - dictionaryStart));
        copyStream(dictionaryStart, piece.begin, piece.dictionary.data());
        if (deflateSetDictionary(&z, piece.dictionary.data(), static_cast<uInt>(piece.dictionary.size())) !=
            Z_OK)
            return;
    }
    piece.out.resize(deflateBound(&z, static_cast<uLong>(piece.end - piece.begin)) + 64);
    z.next_out = piece.out.data();
    z.avail_out = static_cast<uInt>(piece.out.size());
    int64_t start = 0;
    for (const std::vector<uint8_t>* segment : segments_) {
        const auto size = static_cast<int64_t>(segment->size());
        const int64_t a = std::max(piece.begin, start), b = std::min(piece.end, start + size);
        start += size;
        if (a >= b) continue;
        // The piece ends on a byte boundary with no final block: the next piece's bits follow on.
        const int flush = b == piece.end ? Z_SYNC_FLUSH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(segment->data() + (a - (start - size)));
        z.avail_in = static_cast<uInt>(b - a);
        for (;;) {
            if (z.avail_out == 0) {
                const size_t used = piece.out.size();
                piece.out.resize(used * 2);
                z.next_out = piece.out.data() + used;
                z.avail_out = static_cast<uInt>(piece.out.size() - used);
            }
            const int result = deflate(&z, flush);
            if (result != Z_OK && result != Z_BUF_ERROR) return;
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
    }
    piece.out.resize(piece.out.size() - z.avail_out);
    piece.failed = false;
}

HRESULT ZmbvEncoder::encodePicture(int64_t position, const uint32_t* top, ptrdiff_t stride,
                                   const ChunkSink& sink) {
    if (restart_) {
        sinceKey_ = 0;
        restart_ = false;
    }
    key_ = sinceKey_ == 0;
    sinceKey_ = (sinceKey_ + 1) % s_.keyFrameEvery;

    segments_.clear();
    if (key_) {
        history_.clear();
        workers_.run(bands_.size(), [&](size_t b) { keyBand(bands_[b], top, stride); });
    } else {
        segments_.push_back(&motion_);
        if (top) {
            workers_.run(bands_.size(), [&](size_t b) { searchBand(bands_[b], top, stride); });
        } else {
            // The picture given last, again: every block unchanged.
            std::fill(motion_.begin(), motion_.end(), uint8_t{0});
            std::fill(changed_.begin(), changed_.end(), uint8_t{0});
            for (Band& band : bands_) band.data.clear();
        }
    }
    int64_t total = 0;
    for (const Band& band : bands_) segments_.push_back(&band.data);
    for (const std::vector<uint8_t>* segment : segments_) total += static_cast<int64_t>(segment->size());

    const size_t pieceCount = std::clamp<size_t>(static_cast<size_t>(total) / kLeastPiece, 1, pieces_.size());
    for (size_t p = 0; p < pieceCount; ++p) {
        pieces_[p]->begin = total * static_cast<int64_t>(p) / static_cast<int64_t>(pieceCount);
        pieces_[p]->end = total * static_cast<int64_t>(p + 1) / static_cast<int64_t>(pieceCount);
    }
    const bool update = !key_ && top;
    const size_t updates = update ? bands_.size() : 0;
    workers_.run(updates + pieceCount, [&](size_t job) {
        if (job < updates)
            updateBand(bands_[job], top, stride);
        else
            deflatePiece(*pieces_[job - updates]);
    });
    if (top) havePicture_ = true;
    for (size_t p = 0; p < pieceCount; ++p) {
        if (pieces_[p]->failed) {
            restart_ = true;
            return failure(AVIERR_COMPRESSOR,
                           "ZMBV (Zip Motion Blocks Video) failed: zlib could not compress.");
        }
    }

    chunk_.clear();
    if (key_) {
        const uint8_t header[] = {kKeyFrameFlag, kVersionHigh, kVersionLow, kZlibCompressed,
                                  kFormat32Bits, kBlock,       kBlock};
        chunk_.insert(chunk_.end(), std::begin(header), std::end(header));
        // The zlib header the reader starts its stream with: deflate with a 32 KiB window, and the level.
        const uint8_t method = 0x78;
        const int levelBits = s_.level < 2 ? 0 : s_.level < 6 ? 1 : s_.level == 6 ? 2 : 3;
        uint8_t flags = static_cast<uint8_t>(levelBits << 6);
        flags = static_cast<uint8_t>(flags + 31 - (method * 256 + flags) % 31);
        chunk_.push_back(method);
        chunk_.push_back(flags);
    } else {
        chunk_.push_back(0);
    }
    for (size_t p = 0; p < pieceCount; ++p)
        chunk_.insert(chunk_.end(), pieces_[p]->out.begin(), pieces_[p]->out.end());

    // The end of the stream so far primes the next frame's first piece.
    const int64_t keep =
        std::min<int64_t>(static_cast<int64_t>(kWindow), static_cast<int64_t>(history_.size()) + total);
    std::vector<uint8_t> next(static_cast<size_t>(keep));
    copyStream(total - keep, total, next.data());
    history_.swap(next);

    const HRESULT written = sink(position, chunk_.data(), static_cast<uint32_t>(chunk_.size()), key_);
    if (written != AVIERR_OK) restart_ = true;
    return written;
}

}  // namespace

std::unique_ptr<FrameEncoder> makeZmbvEncoder(ZmbvSettings settings) {
    auto encoder = std::make_unique<ZmbvEncoder>(std::move(settings));
    if (!encoder->ready()) {
        failure(AVIERR_MEMORY, "ZMBV (Zip Motion Blocks Video) could not start zlib.");
        return nullptr;
    }
    return encoder;
}

}  // namespace avifile
