// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/GlibMainContextDriver.h"

#include <glib.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

struct GlibMainContextDriver::State {
    State(GMainContext* acquired, int epollFd);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void prepare();
    void iterate();
    bool watchDescriptors();

    GMainContext* context;
    int epoll;
    std::unique_ptr<QSocketNotifier> readable;  // on epoll
    QTimer timeout;
    std::vector<GPollFD> fds;  // as the last query gave them
    std::vector<int> watched;  // in epoll
    gint priority = 0;
    bool prepared = false;
};

GlibMainContextDriver::State::State(GMainContext* acquired, int epollFd)
    : context(acquired),
      epoll(epollFd),
      readable(std::make_unique<QSocketNotifier>(epollFd, QSocketNotifier::Read)) {
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(readable.get(), &QSocketNotifier::activated, readable.get(), [this] { iterate(); });
    QObject::connect(&timeout, &QTimer::timeout, &timeout, [this] { iterate(); });
}

GlibMainContextDriver::State::~State() {
    readable.reset();
    ::close(epoll);
    g_main_context_release(context);
    g_main_context_unref(context);
}

// What GLib's own loop does before it polls: prepare the sources, then ask what to wait for.
void GlibMainContextDriver::State::prepare() {
    const bool ready = g_main_context_prepare(context, &priority);
    gint timeoutMs = -1;
    while (true) {
        const gint wanted =
            g_main_context_query(context, priority, &timeoutMs, fds.data(), static_cast<gint>(fds.size()));
        const bool complete = wanted <= static_cast<gint>(fds.size());
        fds.resize(static_cast<size_t>(wanted));
        if (complete) break;
    }
    prepared = true;
    // A descriptor epoll cannot watch (a plain file) is always ready, as poll would say.
    const bool allWatched = watchDescriptors();
    if (ready || timeoutMs == 0 || !allWatched)
        timeout.start(0);
    else if (timeoutMs > 0)
        timeout.start(timeoutMs);
    else
        timeout.stop();
}

void GlibMainContextDriver::State::iterate() {
    if (!prepared) prepare();
    prepared = false;
    g_main_context_get_poll_func(context)(fds.data(), static_cast<guint>(fds.size()), 0);
    if (g_main_context_check(context, priority, fds.data(), static_cast<gint>(fds.size())))
        g_main_context_dispatch(context);
    // Ready for the next wait even when Qt's loop goes on without blocking first.
    prepare();
}

bool GlibMainContextDriver::State::watchDescriptors() {
    // One entry per descriptor, with every condition that any source asks of it.
    std::vector<std::pair<int, uint32_t>> wanted;
    for (const GPollFD& fd : fds) {
        if (fd.fd < 0) continue;
        uint32_t events = 0;
        if (fd.events & G_IO_IN) events |= EPOLLIN;
        if (fd.events & G_IO_OUT) events |= EPOLLOUT;
        if (fd.events & G_IO_PRI) events |= EPOLLPRI;
        const auto same =
            std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == fd.fd; });
        if (same != wanted.end())
            same->second |= events;
        else
            wanted.emplace_back(fd.fd, events);
    }
    bool allWatched = true;
    for (const auto& [fd, events] : wanted) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        // A descriptor closed since the last query has left the set by itself, even if its number is back.
        if (::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0 &&
            (errno != ENOENT || ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0))
            allWatched = false;
    }
    for (int fd : watched) {
        if (std::none_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == fd; }))
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    }
    watched.clear();
    for (const auto& w : wanted) watched.push_back(w.first);
    return allWatched;
}

GlibMainContextDriver::GlibMainContextDriver() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher->inherits("QEventDispatcherGlib")) return;
    GMainContext* context = g_main_context_ref_thread_default();
    // Another owner is already running it; two loops on one context would fight.
    if (!g_main_context_acquire(context)) {
        g_main_context_unref(context);
        return;
    }
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        g_main_context_release(context);
        g_main_context_unref(context);
        return;
    }
    state_ = std::make_unique<State>(context, epoll);
    // Sources come and go from Qt's side too (a watch started by a click); each pass of Qt's loop asks
    // again, also the passes that poll without blocking.
    for (auto signal : {&QAbstractEventDispatcher::aboutToBlock, &QAbstractEventDispatcher::awake})
        QObject::connect(dispatcher, signal, &state_->timeout, [state = state_.get()] { state->prepare(); });
    state_->prepare();
}

GlibMainContextDriver::~GlibMainContextDriver() = default;
