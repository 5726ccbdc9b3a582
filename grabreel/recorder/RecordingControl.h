#pragma once
// Recording from Start to the report: the frame tick, the Esc and time-limit stops, the release of
// everything a recording holds.

// Stops the frame timer, clears Recording and releases, in order and each only if held, the streams,
// the output file, the capture surface and the frame buffer. Safe to call any number of times.
void StopRecording();

// The Esc callback handed to the keyboard watch.
extern "C" void OnEscapePressed();
