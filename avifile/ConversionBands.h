// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A picture conversion run over bands of rows on several threads at once. On one thread the conversion
// of a 4K picture, or of 60 pictures a second, keeps the encoder's threads waiting for it long enough
// to lose positions; the bands cut that wait by the number of threads.
//
// The caller's thread converts the first band; the others go to helper threads started at the first
// conversion, from the caller's thread, so they take its priority. Without helpers (one thread asked,
// a picture too short, or no thread could be started) the caller converts the whole picture. One
// conversion at a time: convert() is called from one thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "avifile/PictureConversion.h"

namespace avifile {

class ConversionBands {
  public:
    // format: the target's pixel format, for its planes and their rows. leastRows: the fewest picture
    // rows a band is given.
    ConversionBands(PictureConversion conversion, AVPixelFormat format, unsigned threads, int leastRows = 64);
    ~ConversionBands();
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
    void help(size_t band);
    void startHelpers();

    const PictureConversion conversion_;
    int planeCount_ = 1;
    int chromaShift_ = 0;  // planes 1 and 2 have rows >> this
    int rowAlign_ = 1;     // a band starts at a multiple of this, so chroma rows are not split
    const unsigned threads_;
    const int leastRows_;
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;  // the helpers: a job, or the end
    std::condition_variable done_;  // the caller: every helper's band is converted
    Job job_;
    uint64_t generation_ = 0;  // counts the jobs handed out
    size_t bands_ = 0;         // of the job handed out
    size_t pending_ = 0;       // helper bands not yet converted
    bool ending_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace avifile
