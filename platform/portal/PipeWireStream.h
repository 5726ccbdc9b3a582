// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The screen's frames from a PipeWire node, on a thread of their own (PipeWire's thread loop). The
// compositor sends a frame only when the picture changes, so the stream keeps the newest one and every
// copy reads it: a still screen still fills every position. Shared-memory buffers only (MemFd, MemPtr),
// in BGRx, BGRA, RGBx or RGBA; corrupted or empty buffers are skipped. The size is the negotiated
// format's, in device pixels.
// Internal to platform/.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Cursor.h"
#include "platform/Geometry.h"
#include "platform/PixelLayout.h"

namespace platform::portal {

class PipeWireStream {
  public:
    // Connects to the PipeWire remote on fd (taken, closed with the stream) and to the node, and waits
    // up to the bound for the format and the first frame. Null with why when that fails.
    static std::unique_ptr<PipeWireStream> open(int fd, uint32_t node, std::string& why);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // The negotiated size in pixels.
    Size size() const;
    // Copies the newest frame's area at (x, y) of view's size into view (B,G,R,x rows); what lies outside
    // the frame is black. False once the stream has ended (ended() says why).
    bool copyNewest(const PixelView& view, int x, int y);
    // Empty while the stream runs; else why it ended, in words for the user.
    std::string ended() const;
    // The cursor as the stream's metadata last gave it, when it gives one.
    std::optional<Point> pointer() const;
    std::optional<CursorImage> cursor() const;

    struct State;

  private:
    explicit PipeWireStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::portal
