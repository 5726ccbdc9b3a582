// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Esc for a recording on Wayland, where no program sees the keys pressed in another: the desktop binds
// it through its GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts) and tells the program
// when it is pressed. Where the desktop has no such portal or refuses, the recording's other stops remain.

#include <functional>
#include <memory>
#include <string>

namespace platform {

// A binding held for one recording; the desktop's session is closed when it goes.
class StopShortcut {
  public:
    virtual ~StopShortcut() = default;
    // The key as the desktop names it; what was asked for ("Esc") when the desktop says nothing.
    virtual const std::string& key() const = 0;
};

// Asks the desktop to bind Esc to stopping the recording. `activated` runs on the calling thread's GLib
// main context (which the toolkit's loop runs) each time the key is pressed, while the binding lives.
// Null with why, in words for the user, when the desktop offers no shortcut portal or refused.
std::unique_ptr<StopShortcut> bindStopShortcut(std::function<void()> activated, std::string& why);

}  // namespace platform
