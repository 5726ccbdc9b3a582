// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Owners of one reference to a file or a stream of the video-file calls. release() drops it and gives
// the result (a file or a compressing stream whose completion failed says so); the destructor drops it
// too, for the paths where that result has already been taken or no longer matters.

#include <utility>

#include "avifile/AVIFile.h"

namespace avifile {

template <typename Object, HRESULT (*Release)(Object*)>
class AviHandle {
  public:
    AviHandle() = default;
    explicit AviHandle(Object* held) : held_(held) {}
    ~AviHandle() { Release(held_); }
    AviHandle(AviHandle&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    AviHandle& operator=(AviHandle&& other) noexcept {
        if (this != &other) {
            Release(held_);
            held_ = std::exchange(other.held_, nullptr);
        }
        return *this;
    }
    AviHandle(const AviHandle&) = delete;
    AviHandle& operator=(const AviHandle&) = delete;

    Object* get() const { return held_; }
    explicit operator bool() const { return held_ != nullptr; }

    // For the calls that make an object into a pointer they are given: what was held is let go first.
    Object** put() {
        Release(std::exchange(held_, nullptr));
        return &held_;
    }
    // Hands the reference on to a caller that releases it itself.
    Object* take() { return std::exchange(held_, nullptr); }
    HRESULT release() { return Release(std::exchange(held_, nullptr)); }

  private:
    Object* held_ = nullptr;
};

using AviFileHandle = AviHandle<AviFile, AVIFileRelease>;
using AviStreamHandle = AviHandle<AviStream, AVIStreamRelease>;

}  // namespace avifile
