// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/SoundServer.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Command.h"

namespace testsupport {

namespace fs = std::filesystem;

// Starts a private bus, PipeWire, WirePlumber and pipewire-pulse in turn, then makes a null sink
// the default output. The constructor returns at the first step that fails: fail() keeps the
// reason and leaves ready_ false, and the servers already up stay until the destructor. The
// servers run with daemons_ as their environment and pactl() with client_; both point into
// folder_, which is declared first and so is removed after the processes have ended.
SoundServer::SoundServer() : folder_("sound-server-") {
    const fs::path root = folder_.path();
    if (root.empty()) {
        fail("no temporary folder");
        return;
    }
    const fs::path runtime = root / "run", config = root / "config", state = root / "state";
    std::error_code error;
    fs::create_directories(runtime, error);
    fs::create_directories(config / "wireplumber" / "bluetooth.lua.d", error);
    fs::create_directories(state, error);
    ::chmod(runtime.c_str(), 0700);
    // Sorted before the 90-enable-all.lua that starts the Bluetooth monitor.
    std::ofstream(config / "wireplumber" / "bluetooth.lua.d" / "80-no-logind.lua")
        << "bluez_monitor.enabled = false\n"
           "bluez_monitor.properties[\"with-logind\"] = false\n";
    const std::string bus = "unix:path=" + (root / "bus").string();
    daemons_ = {
        "XDG_RUNTIME_DIR=" + runtime.string(),      "XDG_CONFIG_HOME=" + config.string(),
        "XDG_STATE_HOME=" + state.string(),         "DBUS_SESSION_BUS_ADDRESS=" + bus,
        "PIPEWIRE_RUNTIME_DIR=" + runtime.string(), "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string()};
    client_ = {"XDG_RUNTIME_DIR=" + runtime.string(), "DBUS_SESSION_BUS_ADDRESS=" + bus,
               "PULSE_SERVER=unix:" + (runtime / "pulse" / "native").string()};
    // Checked before anything starts, so that a missing program is named at once instead of
    // showing up as a wait that ran out.
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl"})
        if (!haveProgram(program)) {
            fail(std::string(program) + " is not installed (scripts/install-deps installs it)");
            return;
        }

    const auto logTo = [&](const char* name) {
        return ChildOptions()
            .environment(daemons_)
            .outputTo((root / name).string())
            .errorsTo((root / name).string());
    };
    bus_ = std::make_unique<ChildProcess>(
        "dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + bus},
        logTo("bus.log"));
    // The socket file is the sign that the bus is up; the servers started next are handed its
    // address.
    if (!waitUntil([&] { return fs::exists(root / "bus"); })) {
        fail("the session bus did not start");
        return;
    }
    pipewire_ = std::make_unique<ChildProcess>("pipewire", std::vector<std::string>{}, logTo("pipewire.log"));
    if (!waitUntil([&] { return fs::exists(runtime / "pipewire-0"); })) {
        fail("PipeWire did not start");
        return;
    }
    sessionManager_ =
        std::make_unique<ChildProcess>("wireplumber", std::vector<std::string>{}, logTo("wireplumber.log"));
    pulse_ = std::make_unique<ChildProcess>("pipewire-pulse", std::vector<std::string>{}, logTo("pulse.log"));
    // Asked a real question instead of looking for its socket, because the module load that
    // follows needs a server that answers.
    if (!waitUntil([&] { return pactl({"info"}).exitCode == 0; }, std::chrono::seconds(20))) {
        fail("the PulseAudio server did not answer");
        return;
    }
    const CommandResult loaded =
        pactl({"load-module", "module-null-sink", std::string("sink_name=") + kSinkName});
    if (loaded.exitCode != 0) {
        fail("the null sink could not be made: " + loaded.err);
        return;
    }
    // The session manager links streams; it is up once the sink can be made the default.
    if (!waitUntil(
            [&] {
                // Asked for again in each round, and its own result is ignored: only what
                // get-default-sink prints counts, the sink's name and a newline.
                pactl({"set-default-sink", kSinkName});
                return pactl({"get-default-sink"}).out == std::string(kSinkName) + "\n" &&
                       sessionManager_->running();
            },
            std::chrono::seconds(20))) {
        fail("the null sink did not become the default (is WirePlumber running?)");
        return;
    }
    ready_ = true;
}

SoundServer::~SoundServer() {
    // Last started, first stopped, so no server loses the one it is connected to. Resetting a
    // pointer that was not filled, or that stopPulseServer() has emptied, does nothing.
    pulse_.reset();
    sessionManager_.reset();
    pipewire_.reset();
    bus_.reset();
}

bool SoundServer::fail(const std::string& reason) {
    why_ = reason;
    ready_ = false;
    return false;
}

CommandResult SoundServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, CommandOptions().environment(client_));
}

void SoundServer::stopPulseServer() {
    pulse_.reset();
}

}  // namespace testsupport
