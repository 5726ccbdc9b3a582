// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The choice of what to capture: the list of top-level windows offered at step 2 and the rules it is
// built by, and the follow-mouse size presets.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "grabreel/app/MainUnit.h"

// Empties WindowHandles and WindCombo and fills both anew, top of the stacking order first.
void RefreshWindowList();

// Disables each choice the desktop does not offer (a window, the rectangle that follows the pointer, the
// region preview), its reason as its tool tip; the step's help says it too.
void DisableChoicesNotOffered(TCaptureForm& form);

// Adds window to the list when it is someone else's visible window reaching into the screen.
// Returns true so that the enumeration goes on.
bool EnumWindowProc(platform::WindowId window, intptr_t userValue);

// Whether b overlaps a, axis by axis. The two branches treat touching edges differently: when b begins
// before a, an a that begins exactly at b's high edge still overlaps; otherwise an a that ends exactly at
// b's low edge does not. The window list relies on exactly this.
constexpr bool RectsIntersect(const Rect& a, const Rect& b) {
    const auto axis = [](int32_t aLow, int32_t aHigh, int32_t bLow, int32_t bHigh) {
        if (bLow < aLow) return !(bHigh < aLow);
        return !(bLow >= aHigh);
    };
    return axis(a.left, a.right, b.left, b.right) && axis(a.top, a.bottom, b.top, b.bottom);
}

namespace wizard {

constexpr size_t MaxTitleCharacters = 109;
constexpr size_t MaxClassNameCharacters = 94;

// The first maxCharacters characters of UTF-8 text; a character is never cut in half.
constexpr std::string_view firstCharacters(std::string_view text, size_t maxCharacters) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u;
        if (startsCharacter && characters++ == maxCharacters) return text.substr(0, i);
    }
    return text;
}

// The list item for a window: its title, or its class name in square brackets when it has none.
inline std::string windowListItem(std::string_view title, std::string_view className) {
    const std::string_view shownTitle = firstCharacters(title, MaxTitleCharacters);
    if (!shownTitle.empty()) return std::string(shownTitle);
    return "[" + std::string(firstCharacters(className, MaxClassNameCharacters)) + "]";
}

// Width and height of each item of PresetsRGroup.
constexpr std::array<std::array<int32_t, 2>, 6> SizePresets = {{
    {320, 200},
    {640, 480},
    {100, 100},
    {200, 200},
    {800, 600},
    {720, 480},
}};

}  // namespace wizard
