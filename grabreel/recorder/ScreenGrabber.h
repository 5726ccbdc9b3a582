// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The screen grabber: a frame source over the screen, a window or the rectangle around the pointer,
// through the screen capture of the platform the loader chose. Each frame is a bitmap of its own (a
// shared-memory image where the display allows it), so the server writes every copy straight into the
// frame that is then queued; the cursor is drawn in when asked. Rows are top row first, as copied.

#include "grabreel/recorder/CaptureSession.h"
#include "grabreel/recorder/CaptureSettings.h"
#include "platform/Geometry.h"

// True: copies travel through shared memory when the display allows it. Tests clear it to check the
// plain path that remote displays take.
extern bool CaptureWithSharedMemory;

// Where the source reads from, as it was fixed when it was made.
struct PreparedSurface {
    platform::Rect area;    // the capture area, cut to the screen's size
    platform::Size screen;  // the display's size, read when the source was made; 0 x 0 when the source
                            // is a window's own picture (a Wayland portal's window), which says nothing
                            // of the screen
};

// The frame source for the settings' mode, target and area, after a test copy from the source's own
// corner; or why there is none, in the words the user is shown. An area a frame cannot hold is refused
// before any memory is taken. prepared, when given, learns the area and the screen's size.
recording::Made<recording::FrameSource> PrepareCaptureSurface(const CaptureSettings& settings,
                                                              PreparedSurface* prepared = nullptr);
