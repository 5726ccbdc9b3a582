// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// `grabreel --stop`: a recording listens on a socket in the user's runtime folder
// ($XDG_RUNTIME_DIR/grabreel/stop), and --stop asks it to stop there, for a key bound in the desktop
// where Esc cannot reach the program (Wayland). The folder must be the user's own and closed to others,
// and each side checks that the other runs as the same user; anyone else is not answered.

#include <sys/types.h>

#include <QObject>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace stoprequests {

// A descriptor closed with its owner.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// The socket's path, its folder made (0700) where missing; empty with the reason when the runtime folder
// is unset, not the user's own, open to others, or the folder in it is not the user's own and private.
std::string socketPath(std::string& why);

enum class Outcome {
    Stopped,         // a recording took the request; it has finished, or goes on finishing
    NothingRunning,  // no recording of this user listens
    Failed,          // the socket could not be reached safely (why says how)
};
// Asks the recording in progress to stop and waits (within a bound) until it has finished its file.
Outcome requestStop(std::string& why);

}  // namespace stoprequests

// The listening side, for one recording: received() for each request of the same user. Without the
// socket (another recording of the user holds it, or the folder is unsafe) it listens to nothing and says
// why. Those who asked are answered when it goes, that is once the recording has finished.
class StopRequests : public QObject {
    Q_OBJECT

  public:
    explicit StopRequests(QObject* parent = nullptr);
    ~StopRequests() override;
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    bool listening() const { return static_cast<bool>(listener_); }
    const std::string& unavailableReason() const { return why_; }

  signals:
    void received();

  private:
    struct Asker {
        stoprequests::UniqueFd fd;
        std::unique_ptr<QSocketNotifier> notifier;
        std::string text;
        bool asked = false;
    };
    void accept();
    void read(int fd);

    stoprequests::UniqueFd listener_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Each behind a pointer: a notifier's connection keeps the descriptor it reads.
    std::vector<std::unique_ptr<Asker>> askers_;
    std::string why_;
};
