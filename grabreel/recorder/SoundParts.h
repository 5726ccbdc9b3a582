// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The sound part of a session for the front ends: the capture of the sound the settings chose, from the
// sound server, and the clock its blocks are timed on.

#include "grabreel/recorder/CaptureSession.h"

// The capture of settings.sound; a failure says why no sound can be recorded, before anything is made.
recording::Made<platform::SoundCapture> openSoundForRecording(const CaptureSettings& settings);

// Adds the sound's parts to parts.
void addSoundParts(recording::SessionParts& parts);
