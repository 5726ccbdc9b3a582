// SPDX-License-Identifier: GPL-2.0-or-later
// A build without a sound library: no sound can be recorded, and the choice says why before the start.
#include "platform/SoundCapture.h"

namespace platform {

std::unique_ptr<SoundCapture> openSoundCapture(const SoundChoice& choice, std::string& why) {
    why = choice.input == SoundInput::None
              ? "no sound was chosen"
              : "this build of the program records no sound (it was built without "
                "the PulseAudio client library)";
    return nullptr;
}

}  // namespace platform
