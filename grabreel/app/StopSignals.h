// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// SIGTERM, SIGINT and SIGHUP (a terminal closing) turned into a Qt signal on the thread that made the
// watch: the handler only writes the signal's number into a pipe, and a socket notifier reads it in the
// event loop, where the program can end in order (finish the file, then leave). One watch per process;
// the previous handlers come back when it goes.

#include <QObject>
#include <memory>

class QSocketNotifier;

// Holds the signals the watch takes, in this thread and the threads it starts from here on, until a watch
// is made on this thread: one that comes while a recording is being set up is served then as a stop,
// rather than ending the program half-way.
void holdStopSignals();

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
