// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/PictureConversion.h"

#include <algorithm>
#include <bit>

// The row loops are written for the compiler's vectoriser (built with -O3); where the compiler can, it
// also makes an AVX2 copy of each, picked at load time on processors that have it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define VISTREL_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define VISTREL_ROW_LOOP
#endif

namespace avifile {
namespace {

// Pixels are read as 32-bit words: B, G, R, X in memory is X, R, G, B from the high byte down.
static_assert(std::endian::native == std::endian::little);

constexpr int kShift = 16;  // fixed-point fraction bits of the coefficients

// BT.601 from 8-bit R, G, B; luma coefficients sum to its full scale and chroma ones to zero, so white
// and greys land exactly.
struct Coefficients {
    int yr, yg, yb, yOffset;
    int ur, ug, ub, vr, vg, vb;
};

constexpr int fixedPoint(double value) {
    return static_cast<int>(value * (1 << kShift) + (value < 0 ? -0.5 : 0.5));
}

constexpr Coefficients bt601(bool fullRange) {
    const double lumaScale = fullRange ? 1.0 : 219.0 / 255.0, chromaScale = fullRange ? 1.0 : 224.0 / 255.0;
    Coefficients c{};
    c.yr = fixedPoint(0.299 * lumaScale);
    c.yb = fixedPoint(0.114 * lumaScale);
    c.yg = fixedPoint(lumaScale) - c.yr - c.yb;
    c.yOffset = ((fullRange ? 0 : 16) << kShift) + (1 << (kShift - 1));
    c.ub = fixedPoint(0.5 * chromaScale);
    c.ur = fixedPoint(-0.168736 * chromaScale);
    c.ug = -c.ub - c.ur;
    c.vr = c.ub;
    c.vb = fixedPoint(-0.081312 * chromaScale);
    c.vg = -c.vr - c.vb;
    return c;
}

constexpr Coefficients kLimited = bt601(false), kFull = bt601(true);

inline int blue(uint32_t pixel) {
    return static_cast<int>(pixel & 255);
}
inline int green(uint32_t pixel) {
    return static_cast<int>(pixel >> 8 & 255);
}
inline int red(uint32_t pixel) {
    return static_cast<int>(pixel >> 16 & 255);
}

inline const uint32_t* pixelRow(const uint8_t* top, ptrdiff_t stride, int y) {
    return reinterpret_cast<const uint32_t*>(top + stride * y);
}

VISTREL_ROW_LOOP void lumaRow(const uint32_t* __restrict in, int width, uint8_t* __restrict luma,
                              Coefficients c) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = in[x];
        luma[x] =
            static_cast<uint8_t>((c.yr * red(p) + c.yg * green(p) + c.yb * blue(p) + c.yOffset) >> kShift);
    }
}

// The chroma of one 2x2 block, pixels a and b above d and e. Full range reaches 255.5 for pure blue and
// red, hence the clamp.
inline void blockChroma(uint32_t a, uint32_t b, uint32_t d, uint32_t e, const Coefficients& c, uint8_t& cb,
                        uint8_t& cr) {
    constexpr int kSumShift = kShift + 2;  // four pixels summed
    constexpr int kOffset = (128 << kSumShift) + (1 << (kSumShift - 1));
    const int r = red(a) + red(b) + red(d) + red(e);
    const int g = green(a) + green(b) + green(d) + green(e);
    const int bl = blue(a) + blue(b) + blue(d) + blue(e);
    cb = static_cast<uint8_t>(std::min((c.ur * r + c.ug * g + c.ub * bl + kOffset) >> kSumShift, 255));
    cr = static_cast<uint8_t>(std::min((c.vr * r + c.vg * g + c.vb * bl + kOffset) >> kSumShift, 255));
}

// One chroma row from the 2x2 blocks of two picture rows (the same row twice at an odd height's end);
// an odd width's last column counts twice.
VISTREL_ROW_LOOP void chromaRow(const uint32_t* __restrict upper, const uint32_t* __restrict lower, int width,
                                uint8_t* __restrict cb, uint8_t* __restrict cr, Coefficients c) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i)
        blockChroma(upper[2 * i], upper[2 * i + 1], lower[2 * i], lower[2 * i + 1], c, cb[i], cr[i]);
    if (width % 2)
        blockChroma(upper[width - 1], upper[width - 1], lower[width - 1], lower[width - 1], c, cb[pairs],
                    cr[pairs]);
}

// Row pair by row pair, so the chroma loop reads rows the luma loop has just brought into the cache: a
// picture read twice from memory cost twice the time.
template <const Coefficients& c>
void toYuv420(const uint8_t* top, ptrdiff_t stride, int width, int height, uint8_t* const planes[],
              const int linesizes[]) {
    for (int y = 0; y < height; y += 2) {
        const int below = std::min(y + 1, height - 1);
        lumaRow(pixelRow(top, stride, y), width, planes[0] + linesizes[0] * y, c);
        if (below != y) lumaRow(pixelRow(top, stride, below), width, planes[0] + linesizes[0] * below, c);
        chromaRow(pixelRow(top, stride, y), pixelRow(top, stride, below), width,
                  planes[1] + linesizes[1] * (y / 2), planes[2] + linesizes[2] * (y / 2), c);
    }
}

VISTREL_ROW_LOOP void planarRow(const uint32_t* __restrict in, int width, uint8_t* __restrict g,
                                uint8_t* __restrict b, uint8_t* __restrict r) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = in[x];
        g[x] = static_cast<uint8_t>(green(p));
        b[x] = static_cast<uint8_t>(blue(p));
        r[x] = static_cast<uint8_t>(red(p));
    }
}

// AV_PIX_FMT_GBRP keeps its planes in the order G, B, R.
void toGbrp(const uint8_t* top, ptrdiff_t stride, int width, int height, uint8_t* const planes[],
            const int linesizes[]) {
    for (int y = 0; y < height; ++y)
        planarRow(pixelRow(top, stride, y), width, planes[0] + linesizes[0] * y, planes[1] + linesizes[1] * y,
                  planes[2] + linesizes[2] * y);
}

VISTREL_ROW_LOOP void opaqueRow(const uint32_t* __restrict in, int width, uint32_t* __restrict out) {
    for (int x = 0; x < width; ++x) out[x] = in[x] | 0xff000000u;
}

void toBgra(const uint8_t* top, ptrdiff_t stride, int width, int height, uint8_t* const planes[],
            const int linesizes[]) {
    for (int y = 0; y < height; ++y)
        opaqueRow(pixelRow(top, stride, y), width, reinterpret_cast<uint32_t*>(planes[0] + linesizes[0] * y));
}

}  // namespace

PictureConversion conversionFromBgr0(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
            return toYuv420<kLimited>;
        case AV_PIX_FMT_YUVJ420P:
            return toYuv420<kFull>;
        case AV_PIX_FMT_GBRP:
            return toGbrp;
        case AV_PIX_FMT_BGRA:
            return toBgra;
        default:
            return nullptr;
    }
}

}  // namespace avifile
