// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/RecordingIndicator.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>

namespace {

// The usual sign of a recording: a red dot.
QIcon recordingIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 30, 30));
    painter.drawEllipse(4, 4, 24, 24);
    return QIcon(pixmap);
}

}  // namespace

std::string recordingProgressText(const RecordingProgress& progress) {
    // Whole seconds, rounded down: 65999 ms counts as 65 and reads 1:05.
    const uint32_t seconds = progress.elapsedMs / 1000;
    char elapsed[32];
    // From one hour on, the minutes need their own % 60: 3725 s gives 3725 / 3600 = 1, 62 % 60 = 2
    // and 3725 % 60 = 5, shown as 1:02:05.
    if (seconds >= 3600)
        std::snprintf(elapsed, sizeof elapsed, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(elapsed, sizeof elapsed, "%u:%02u", seconds / 60, seconds % 60);
    return std::string("Recording: ") + elapsed + ", " + std::to_string(progress.framesWritten) +
           " frames written";
}

RecordingIndicator::RecordingIndicator(std::function<RecordingProgress()> progress,
                                       std::function<void()> stop)
    : progress_(std::move(progress)), stop_(std::move(stop)) {}

// Defined here because the header only forward-declares the Qt classes, and unique_ptr needs the
// complete types to delete them.
RecordingIndicator::~RecordingIndicator() = default;

bool RecordingIndicator::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    // Built once and reused by later calls, so the signals are not connected twice.
    if (!icon_) {
        menu_ = std::make_unique<QMenu>();
        QObject::connect(menu_->addAction(QStringLiteral("Stop recording")), &QAction::triggered, this,
                         [this] { stop_(); });
        icon_ = std::make_unique<QSystemTrayIcon>(recordingIcon());
        // The icon does not take ownership of the menu; menu_ is declared before icon_ and so
        // outlives it.
        icon_->setContextMenu(menu_.get());
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Other reasons, such as the right click that opens the menu, must
                             // not stop the recording.
                             if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                                 stop_();
                         });
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(1000);
        QObject::connect(timer_.get(), &QTimer::timeout, this, &RecordingIndicator::refresh);
    }
    // Fills the tooltip now, as the timer first fires a second later.
    refresh();
    icon_->show();
    timer_->start();
    return true;
}

// Harmless before show() has built anything; the objects are kept for the next show().
void RecordingIndicator::hide() {
    if (timer_) timer_->stop();
    if (icon_) icon_->hide();
}

void RecordingIndicator::refresh() {
    if (icon_) icon_->setToolTip(QString::fromStdString(recordingProgressText(progress_())));
}
