// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/StopRequests.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace stoprequests {

namespace {

// On the wire neither text carries its terminating NUL, hence the sizeof - 1 wherever they are
// sent or counted: 5 bytes for the request, 9 for the answer.
constexpr char kRequest[] = "stop\n";
constexpr char kAnswer[] = "stopping\n";
// Longer than any request: a peer that sends more is not one of ours.
constexpr size_t kLongestRequest = 64;
// How long --stop waits for the answer, and then for the file to be finished.
constexpr int kAnswerBoundMs = 5000;
constexpr int kFinishBoundMs = 60000;

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // One byte must stay free for the terminating NUL, which copy() does not write; it comes from
    // zeroing the struct above.
    if (path.size() >= sizeof(address.sun_path)) return false;
    path.copy(address.sun_path, path.size());
    return true;
}

// Whether the peer on a connected socket runs as this process's user.
bool sameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    // The kernel supplies these credentials, so the peer cannot choose what they say.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer) &&
           peer.uid == ::geteuid();
}

// Waits up to the bound for fd to become readable; false on timeout or error.
bool waitReadable(int fd, int boundMs) {
    // A fixed deadline keeps interruptions by signals from stretching the wait: with a bound of
    // 5000 ms and a signal after 2000, the next poll gets about 3000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        // A closed or broken connection also counts as ready; the caller's next read tells it
        // apart from data.
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // release() leaves the other object empty, so the descriptor is not closed a second time
        // when that object goes.
        fd_ = other.release();
    }
    return *this;
}

// Used by both the asking and the recording side, so they agree on the path. It makes the folder
// if needed; an empty result means failure, with the reason in why.
std::string socketPath(std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        why = "XDG_RUNTIME_DIR does not name the user's runtime folder.";
        return {};
    }
    struct stat info {};
    if (::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "the runtime folder " + std::string(runtime) + " does not exist.";
        return {};
    }
    // Another user who could write there could put a socket of their own in place of ours.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        why = "the runtime folder " + std::string(runtime) + " is not the user's alone.";
        return {};
    }
    const std::string folder = std::string(runtime) + "/grabreel";
    // An existing folder is fine at this point; the check that follows decides whether it can be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "the folder " + folder + " cannot be made: " + std::strerror(errno) + ".";
        return {};
    }
    // lstat does not follow links, so a symbolic link put in the folder's place fails the S_ISDIR
    // test.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO))) {
        why = folder + " is not a folder of the user's own, closed to others (mode 0700).";
        return {};
    }
    const std::string path = folder + "/stop";
    sockaddr_un address;
    // Tested here so that the callers can fill their own address from the returned path without
    // checking again.
    if (!fillAddress(path, address)) {
        why = "the path " + path + " is too long for a socket.";
        return {};
    }
    return path;
}

// Sends the request, waits for the answer, then waits for the connection to close. why is set
// whenever Failed is returned.
Outcome requestStop(std::string& why) {
    const std::string path = socketPath(why);
    if (path.empty()) return Outcome::Failed;
    sockaddr_un address;
    fillAddress(path, address);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        why = std::string("no socket: ") + std::strerror(errno) + ".";
        return Outcome::Failed;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // No socket, or one left by a recording that ended without removing it.
        if (errno == ENOENT || errno == ECONNREFUSED) return Outcome::NothingRunning;
        why = "cannot reach " + path + ": " + std::strerror(errno) + ".";
        return Outcome::Failed;
    }
    if (!sameUser(socket.get())) {
        why = path + " is held by a program of another user.";
        return Outcome::Failed;
    }
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error; otherwise SIGPIPE could end the
    // program.
    if (::send(socket.get(), kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof(kRequest) - 1)) {
        why = std::string("the recording did not take the request: ") + std::strerror(errno) + ".";
        return Outcome::Failed;
    }
    std::string answer;
    while (answer.size() < sizeof(kAnswer) - 1) {
        char chunk[sizeof(kAnswer)];
        if (!waitReadable(socket.get(), kAnswerBoundMs)) break;
        // A stream may deliver the answer in pieces. Only the missing bytes are asked for, so
        // after 4 of the 9 the next read takes at most 5 and the answer cannot grow past its
        // length.
        const ssize_t got = ::read(socket.get(), chunk, sizeof(kAnswer) - 1 - answer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(chunk, static_cast<size_t>(got));
    }
    if (answer != kAnswer) {
        // It was ending already, or it is not a recording of ours that answers.
        why = "the recording did not answer.";
        return answer.empty() ? Outcome::NothingRunning : Outcome::Failed;
    }
    // The recording closes the connection once its file is finished.
    char rest[16];
    // Bytes arriving here are discarded; end of file is what ends the wait early. Each pass gets a
    // fresh bound.
    while (waitReadable(socket.get(), kFinishBoundMs)) {
        const ssize_t got = ::read(socket.get(), rest, sizeof(rest));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
    }
    return Outcome::Stopped;
}

}  // namespace stoprequests

using stoprequests::UniqueFd;

// Every early return leaves listener_ empty and the reason in why_; the object then simply
// receives no requests.
StopRequests::StopRequests(QObject* parent) : QObject(parent) {
    path_ = stoprequests::socketPath(why_);
    if (path_.empty()) return;
    sockaddr_un address;
    stoprequests::fillAddress(path_, address);
    struct stat info {};
    // bind fails on a path that exists, so a leftover socket has to be removed first, but nothing
    // other than a socket is touched.
    if (::lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            why_ = path_ + " is not a socket.";
            return;
        }
        // A recording that answers keeps it; one that ended without removing it left it behind.
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A successful connect proves that someone is listening. The probe closes without sending,
        // which the other recording's read() sees as end of file and drops.
        if (probe &&
            ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            why_ = "another recording of this user answers it.";
            return;
        }
        ::unlink(path_.c_str());
    }
    // Must be non-blocking: accept() loops until accept4 fails, and on a blocking socket that last
    // call would hang the event loop.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        why_ = std::string("no socket: ") + std::strerror(errno) + ".";
        return;
    }
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        why_ = errno == EADDRINUSE ? "another recording of this user answers it."
                                   : "cannot listen on " + path_ + ": " + std::strerror(errno) + ".";
        return;
    }
    // bind has just created the socket file; its identity is read here for the destructor to
    // compare.
    if (::lstat(path_.c_str(), &info) != 0 || ::listen(listener.get(), 4) != 0) {
        why_ = "cannot listen on " + path_ + ": " + std::strerror(errno) + ".";
        ::unlink(path_.c_str());
        return;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    // Handed over only after every step has succeeded, so a set listener_ means that the file at
    // path_ was made by this object.
    listener_ = std::move(listener);
    notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopRequests::accept);
}

StopRequests::~StopRequests() {
    // Those who asked learn here that the recording has finished.
    askers_.clear();
    // The notifier must go before the descriptor it watches is closed, which happens when
    // listener_ is destroyed.
    notifier_.reset();
    // Without a listener, any socket at the path belongs to another recording and must stay.
    if (!listener_) return;
    // Only our own: a later recording may have put its socket there.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
        ::unlink(path_.c_str());
}

// Takes all waiting connections in one go, ending when accept4 has none left or fails.
void StopRequests::accept() {
    for (;;) {
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) return;
        if (!stoprequests::sameUser(connection.get())) continue;  // closed unanswered
        auto asker = std::make_unique<Asker>();
        asker->fd = std::move(connection);
        asker->notifier = std::make_unique<QSocketNotifier>(asker->fd.get(), QSocketNotifier::Read, this);
        // The descriptor identifies the asker because positions in askers_ shift when one is
        // erased; it stays unique while the connection is open.
        const int fd = asker->fd.get();
        connect(asker->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { read(fd); });
        askers_.push_back(std::move(asker));
    }
}

void StopRequests::read(int fd) {
    for (size_t i = 0; i < askers_.size(); ++i) {
        Asker& asker = *askers_[i];
        if (asker.fd.get() != fd) continue;
        char chunk[stoprequests::kLongestRequest];
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Zero bytes means the peer closed. The limit covers everything kept so far: 4 bytes held
        // and 61 more make 65, over 64, and the asker is dropped.
        if (got <= 0 || asker.text.size() + static_cast<size_t>(got) > stoprequests::kLongestRequest) {
            // Gone, or not a request of ours. Its notifier is the one calling: deleted from the loop.
            asker.notifier->setEnabled(false);
            // Taken out of the unique_ptr first, or the erase below would delete the notifier
            // while its own signal is still being delivered.
            asker.notifier.release()->deleteLater();
            askers_.erase(askers_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
        // Checked after the read, so late bytes are drained and do not keep waking the notifier,
        // and one asker cannot cause a second received().
        if (asker.asked) return;
        asker.text.append(chunk, static_cast<size_t>(got));
        // A request may come in pieces: "st" is kept until "op\n" completes it.
        if (asker.text.find(stoprequests::kRequest) == std::string::npos) return;
        // Set before the signal goes out, so a handler that runs the event loop cannot get here
        // again for the same asker.
        asker.asked = true;
        [[maybe_unused]] const ssize_t sent =
            ::send(fd, stoprequests::kAnswer, sizeof(stoprequests::kAnswer) - 1, MSG_NOSIGNAL);
        // The asker stays in askers_ with its connection open; requestStop waits for the close
        // that comes when this object is destroyed.
        emit received();
        return;
    }
}
