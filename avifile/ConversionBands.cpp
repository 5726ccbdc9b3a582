// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/ConversionBands.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace avifile {

// Splits a picture into horizontal bands and runs one conversion function on each, with source and
// plane pointers moved to the band's first row. The constructor reads the target's plane layout
// once. convert() then picks the band height, and convertBand() derives its rows from the band
// number alone, so bands write to separate rows.
ConversionBands::ConversionBands(PictureConversion conversion, AVPixelFormat format, unsigned threads,
                                 int leastRows)
    : conversion_(conversion), leastRows_(std::max(leastRows, 1)), workers_(threads) {
    if (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format)) {
        planeCount_ = std::clamp(av_pix_fmt_count_planes(format), 1, 4);
        chromaShift_ = descriptor->log2_chroma_h;
        rowAlign_ = 1 << chromaShift_;
    }
}

void ConversionBands::convertBand(const Job& job, size_t band) const {
    const int first = static_cast<int>(band) * job.bandRows;
    if (first >= job.height) return;
    const int rows = std::min(job.bandRows, job.height - first);
    uint8_t* planes[4] = {};
    for (int p = 0; p < planeCount_; ++p) {
        // Planes 0 and 3 have full height; with a shift of 1, picture row 272 starts at chroma row
        // 136.
        const int shift = p == 1 || p == 2 ? chromaShift_ : 0;
        planes[p] = job.planes[p] + static_cast<ptrdiff_t>(job.linesizes[p]) * (first >> shift);
    }
    conversion_(job.top + job.stride * first, job.stride, job.width, rows, planes, job.linesizes);
}

void ConversionBands::convert(const uint8_t* top, ptrdiff_t stride, int width, int height,
                              uint8_t* const planes[], const int linesizes[]) {
    // Rounds down, so no split happens below twice leastRows_: with 64, 127 rows give 1.
    const size_t most = std::min<size_t>(workers_.threads(), static_cast<size_t>(height / leastRows_));
    if (most <= 1) {
        conversion_(top, stride, width, height, planes, linesizes);
        return;
    }
    Job job;
    job.top = top;
    job.stride = stride;
    job.width = width;
    job.height = height;
    for (int p = 0; p < planeCount_; ++p) {
        job.planes[p] = planes[p];
        job.linesizes[p] = linesizes[p];
    }
    // Bands of whole chroma rows, the last one taking what remains.
    const int perBand = (height + static_cast<int>(most) - 1) / static_cast<int>(most);
    // For 1080 rows, 8 bands and alignment 2, 135 becomes 136; seven bands take 952 rows and the
    // last 128.
    job.bandRows = (perBand + rowAlign_ - 1) / rowAlign_ * rowAlign_;
    const auto bands = static_cast<size_t>((height + job.bandRows - 1) / job.bandRows);
    workers_.run(bands, [&](size_t band) { convertBand(job, band); });
}

}  // namespace avifile
