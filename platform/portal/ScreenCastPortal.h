// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast) over GDBus, on a private
// connection to the session bus with a main context of its own: the calls are made and their answers
// waited for on the caller's thread, whatever loop the toolkit runs. The connection stays open as long
// as the session: the portal ends a session whose connection closes.
// Internal to platform/.

#include <cstdint>
#include <memory>
#include <string>

namespace platform::portal {

// What the portal offers, read from its properties.
struct ScreenCastOffer {
    uint32_t sourceTypes = 0;  // bit 1 monitor, 2 window, 4 virtual
    uint32_t cursorModes = 0;  // bit 1 hidden, 2 embedded, 4 metadata
    uint32_t version = 0;
};

enum SourceType : uint32_t { kMonitor = 1, kWindow = 2 };
enum CursorMode : uint32_t { kHidden = 1, kEmbedded = 2, kMetadata = 4 };

// The offer when the session bus answers and has the ScreenCast portal; else why not, in words for the
// user.
bool readScreenCastOffer(ScreenCastOffer& offer, std::string& why);

// One ScreenCast session: made, its sources chosen (by the desktop's dialog, or by a restore token from
// an earlier one), started, and its PipeWire remote opened.
class ScreenCastSession {
  public:
    struct Request {
        uint32_t sourceType = kMonitor;
        uint32_t cursorMode = kHidden;
        std::string restoreToken;  // empty: the dialog chooses
        bool remember = true;      // ask the portal for a token that restores this choice later
    };
    // Null with why when the portal refused or failed at any step.
    static std::unique_ptr<ScreenCastSession> start(const Request& request, std::string& why);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    uint32_t node() const { return node_; }
    // The PipeWire remote's descriptor, handed over once (-1 after).
    int takeRemote();
    // The token for the next session's same choice; empty when the portal gave none.
    const std::string& restoreToken() const { return restoreToken_; }
    // Whether the portal has closed the session (sharing stopped from the desktop).
    bool closed();

    struct Connection;

  private:
    ScreenCastSession() = default;
    std::unique_ptr<Connection> connection_;
    std::string handle_;
    uint32_t node_ = 0;
    int remote_ = -1;
    std::string restoreToken_;
};

}  // namespace platform::portal
