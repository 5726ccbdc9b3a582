// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A sign that a recording runs while the window is hidden: an icon in the desktop's system tray whose
// tooltip shows the elapsed time and the frames written, and whose click or menu stops the recording as
// Esc does. Where the desktop has no tray nothing is shown and nothing else changes.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QTimer;

struct RecordingProgress {
    uint32_t elapsedMs = 0;
    int32_t framesWritten = 0;
};

// "Recording: 1:05, 1950 frames written"; hours appear once the hour is reached.
std::string recordingProgressText(const RecordingProgress& progress);

class RecordingIndicator : public QObject {
    Q_OBJECT
  public:
    // progress is asked once a second while shown; stop runs on a click or the menu's Stop.
    RecordingIndicator(std::function<RecordingProgress()> progress, std::function<void()> stop);
    ~RecordingIndicator() override;

    // Shows the icon where a tray exists; false where none does.
    bool show();
    void hide();

  private:
    void refresh();

    std::function<RecordingProgress()> progress_;
    std::function<void()> stop_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QTimer> timer_;
};
