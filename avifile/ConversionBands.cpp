// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/ConversionBands.h"

#include <algorithm>
#include <exception>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace avifile {

ConversionBands::ConversionBands(PictureConversion conversion, AVPixelFormat format, unsigned threads,
                                 int leastRows)
    : conversion_(conversion), threads_(std::clamp(threads, 1u, 8u)), leastRows_(std::max(leastRows, 1)) {
    if (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format)) {
        planeCount_ = std::clamp(av_pix_fmt_count_planes(format), 1, 4);
        chromaShift_ = descriptor->log2_chroma_h;
        rowAlign_ = 1 << chromaShift_;
    }
}

ConversionBands::~ConversionBands() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void ConversionBands::startHelpers() {
    started_ = true;
    for (size_t band = 1; band < threads_; ++band) {
        try {
            helpers_.emplace_back([this, band] { help(band); });
        } catch (const std::exception&) {
            break;  // fewer bands, converted all the same
        }
    }
}

void ConversionBands::convertBand(const Job& job, size_t band) const {
    const int first = static_cast<int>(band) * job.bandRows;
    if (first >= job.height) return;
    const int rows = std::min(job.bandRows, job.height - first);
    uint8_t* planes[4] = {};
    for (int p = 0; p < planeCount_; ++p) {
        const int shift = p == 1 || p == 2 ? chromaShift_ : 0;
        planes[p] = job.planes[p] + static_cast<ptrdiff_t>(job.linesizes[p]) * (first >> shift);
    }
    conversion_(job.top + job.stride * first, job.stride, job.width, rows, planes, job.linesizes);
}

void ConversionBands::help(size_t band) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || generation_ != seen; });
        if (ending_) return;
        seen = generation_;
        if (band >= bands_) continue;
        const Job job = job_;
        lock.unlock();
        convertBand(job, band);
        lock.lock();
        if (--pending_ == 0) done_.notify_one();
    }
}

void ConversionBands::convert(const uint8_t* top, ptrdiff_t stride, int width, int height,
                              uint8_t* const planes[], const int linesizes[]) {
    if (!started_ && threads_ > 1 && height >= 2 * leastRows_) startHelpers();
    const size_t most = std::min<size_t>(helpers_.size() + 1, static_cast<size_t>(height / leastRows_));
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
    job.bandRows = (perBand + rowAlign_ - 1) / rowAlign_ * rowAlign_;
    const auto bands = static_cast<size_t>((height + job.bandRows - 1) / job.bandRows);
    {
        std::lock_guard lock(mutex_);
        job_ = job;
        bands_ = bands;
        pending_ = bands - 1;
        ++generation_;
    }
    wake_.notify_all();
    convertBand(job, 0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace avifile
