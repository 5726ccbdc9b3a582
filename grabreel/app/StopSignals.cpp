// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/StopSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

// Carries the watched signals from handler context into the event loop through a non-blocking
// pipe: onSignal() writes one byte per signal and readPipe() emits received() for each byte it
// finds. The pipe ends, the earlier handlers and the installed flag are shared by the whole
// process, so a second StopSignals made while one is active stays inert, with a null notifier_,
// and its destructor does nothing.
constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};
struct sigaction previous[std::size(kWatched)];
std::atomic<bool> installed{false};

void onSignal(int signalNumber) {
    // write() may change errno, and the interrupted code may be about to read its own value.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a stop: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

sigset_t watchedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kWatched) sigaddset(&set, signalNumber);
    return set;
}

}  // namespace

void holdStopSignals() {
    const sigset_t set = watchedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (installed.exchange(true)) return;
    // The pipe comes before the handlers, which write to it at once. O_NONBLOCK keeps onSignal()
    // from hanging on a full pipe and ends the loop in readPipe() once the pipe is empty.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        installed = false;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kWatched); ++i) sigaction(kWatched[i], &action, &previous[i]);
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    // What was held until now reaches the pipe.
    const sigset_t set = watchedSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
    if (!notifier_) return;
    // The earlier handlers return before the pipe is closed, so later signals no longer lead to a
    // write into it.
    for (size_t i = 0; i < std::size(kWatched); ++i) sigaction(kWatched[i], &previous[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    installed = false;
}

void StopSignals::readPipe() {
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1) emit received(byte);
}
