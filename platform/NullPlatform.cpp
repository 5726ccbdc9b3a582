// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/NullPlatform.h"

namespace platform {

namespace {
// Supplies a tracker that reports no rectangle on each query, so callers get a real object
// whatever the window id.
class NoOuterRect final : public OuterRectTracker {
  public:
    std::optional<Rect> current() override { return std::nullopt; }
};
}  // namespace

std::unique_ptr<OuterRectTracker> NullWindowList::trackOuterRect(WindowId) {
    return std::make_unique<NoOuterRect>();
}

}  // namespace platform
