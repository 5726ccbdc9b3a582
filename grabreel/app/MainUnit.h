// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The program's shared state: the capture settings and the status of the one recording of a run.
// Handlers read and write these on the one user-interface thread; nothing here is locked.
// What the screen grabber and the AVI writer own lives beside them (ScreenGrabber.h, AviWriter.h).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/SharedLibrary.h"
#include "platform/WindowId.h"

class QGroupBox;
class TCaptureForm;
class TOverlayForm;

using Rect = platform::Rect;

// Set when each form is created, before its own creation code runs; valid until the program ends.
extern TCaptureForm* CaptureForm;
extern TOverlayForm* OverlayForm;

extern const std::string HookLibraryName;  // "libhookling.so": the file the watch library is loaded from
extern const std::string AppTitle;         // "Vistrel": caption of the program's own message boxes
extern const std::array<std::string, 6> HelpTexts;  // one per step box, indexed by the box's tag
// The help for the step box with the tag: HelpTexts, but on Wayland the last step says how a recording
// stops there (no Esc), and a step says why a choice the desktop does not offer is disabled.
std::string helpText(size_t tag);
extern const std::string DownloadAddress;  // where the program can be fetched again (a build setting)

extern platform::SharedLibrary
    HookLibrary;  // the loaded watch library; null before start-up and after shutdown

extern int32_t StepPos;                      // wizard position 1 to 6
extern std::array<QGroupBox*, 7> StepBoxes;  // by position 1 to 6; [0] unused

extern std::vector<platform::WindowId> WindowHandles;  // parallel to the items of WindCombo
extern platform::WindowId TargetWindow;                // 0: the whole screen
extern Rect CaptureRect;  // relative to the capture source's top-left corner (window frame or screen)

extern int32_t ScreenWidth;
extern int32_t ScreenHeight;
extern int32_t FramesPerSecond;  // 10, 15, 20, 25 or 30
extern bool IncludeCursor;
extern bool Recording;
extern int32_t FramesWritten;
extern uint32_t RecordStart;  // millisecond clock at Start
