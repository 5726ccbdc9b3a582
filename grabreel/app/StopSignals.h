// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// SIGTERM and SIGINT turned into a Qt signal on the thread that made the watch: the handler only writes
// the signal's number into a pipe, and a socket notifier reads it in the event loop, where the program
// can end in order (finish the file, then leave). One watch per process; the previous handlers come
// back when it goes.

#include <QObject>
#include <memory>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT

  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  signals:
    void received(int signalNumber);

  private:
    void readPipe();
    QSocketNotifier* notifier_ = nullptr;
};
