// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/recorder/SoundParts.h"

#include "grabreel/recorder/RecordingTexts.h"
#include "platform/SoundCapture.h"

// Opens the sound capture the settings name when a session asks for it, turning a null capture and
// its reason into a failure of the sound stage, and hands that opener to the session's parts along
// with a monotonic clock.
recording::Made<platform::SoundCapture> openSoundForRecording(const CaptureSettings& settings) {
    std::string why;
    std::unique_ptr<platform::SoundCapture> capture = platform::openSoundCapture(settings.sound, why);
    if (!capture)
        return recording::StartFailure{
            recording::StartFailure::Stage::Sound, recording::soundUnavailableText(why), {}};
    return capture;
}

void addSoundParts(recording::SessionParts& parts) {
    parts.makeSound = openSoundForRecording;
    parts.soundClock = platform::monotonicMicroseconds;
}
