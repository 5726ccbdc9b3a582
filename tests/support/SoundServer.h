// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A sound server of the test's own: PipeWire with its PulseAudio server and its session manager, on a
// private session bus and runtime folder, with a null sink made the default output, so that what is
// played into it comes back on its monitor (what "the computer's sound" records). Never the user's.
//
// WirePlumber 0.4 asks logind for its Bluetooth part and, without a login session, exits at once (and no
// stream is ever linked); a configuration of its own turns that part off.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/XServer.h"

namespace testsupport {

class SoundServer {
  public:
    // Starts everything and waits, with a bound, until the PulseAudio server answers and the null sink
    // is the default. ready() says whether it came up; why() says what did not.
    SoundServer();
    ~SoundServer();  // stops them, the PulseAudio server first
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    // VAR=value for a client of this server (the runtime folder, the server's socket, the bus).
    const std::vector<std::string>& clientEnvironment() const { return client_; }
    // The default output, a null sink.
    static constexpr const char* kSinkName = "vistrel_test_sink";
    // Runs pactl with arguments against this server.
    CommandResult pactl(const std::vector<std::string>& arguments) const;
    // Stops the PulseAudio server alone (as when a sound server goes away mid-recording).
    void stopPulseServer();

  private:
    bool fail(const std::string& reason);

    TemporaryFolder folder_;
    std::vector<std::string> client_;
    std::vector<std::string> daemons_;  // the servers' environment
    std::unique_ptr<ChildProcess> bus_, pipewire_, sessionManager_, pulse_;
    bool ready_ = false;
    std::string why_;
};

}  // namespace testsupport
