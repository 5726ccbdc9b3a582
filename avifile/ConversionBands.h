// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A picture conversion run over bands of rows on several threads at once. On one thread the conversion
// of a 4K picture, or of 60 pictures a second, keeps the encoder's threads waiting for it long enough
// to lose positions; the bands cut that wait by the number of threads.
//
// The bands run on BandWorkers, the caller's thread among them. Without helpers (one thread asked, a
// picture too short, or no thread could be started) the caller converts the whole picture. One
// conversion at a time: convert() is called from one thread.

#include <cstddef>
#include <cstdint>

#include "avifile/BandWorkers.h"
#include "avifile/PictureConversion.h"

namespace avifile {

class ConversionBands {
  public:
    // format: the target's pixel format, for its planes and their rows. leastRows: the fewest picture
    // rows a band is given.
    ConversionBands(PictureConversion conversion, AVPixelFormat format, unsigned threads, int leastRows = 64);
    ConversionBands(const ConversionBands&) = delete;
    ConversionBands& operator=(const ConversionBands&) = delete;

    // As the conversion itself takes its arguments.
    void convert(const uint8_t* top, ptrdiff_t stride, int width, int height, uint8_t* const planes[],
                 const int linesizes[]);

  private:
    struct Job {
        const uint8_t* top = nullptr;
        ptrdiff_t stride = 0;
        int width = 0;
        int height = 0;
        uint8_t* planes[4] = {};
        int linesizes[4] = {};
        int bandRows = 0;
    };
    void convertBand(const Job& job, size_t band) const;

    const PictureConversion conversion_;
    int planeCount_ = 1;
    int chromaShift_ = 0;  // planes 1 and 2 have rows >> this
    int rowAlign_ = 1;     // a band starts at a multiple of this, so chroma rows are not split
    const int leastRows_;
    BandWorkers workers_;
};

}  // namespace avifile
