// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the portal clients share about reaching the desktop portal. Internal to platform/.

#include <string>

namespace platform::portal {

// The session bus's address from the environment, or the runtime folder's bus; never an autolaunched
// one (that forks a helper from a threaded program). Empty when there is none.
std::string sessionBusAddress();

// A token for a request or session handle, unique in this process.
std::string nextPortalToken();

}  // namespace platform::portal
