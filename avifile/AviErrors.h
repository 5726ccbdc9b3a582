// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Result codes carry their reason: a failure records its code with what else is known (the system's
// text, the compressor's reason), and aviErrorText gives it back for the most recent failure.

#include <string>

#include "avifile/AVIFile.h"

namespace avifile {

// Records code, with detail when there is one, as this thread's most recent failure; returns code.
HRESULT failure(HRESULT code, std::string detail = {});

// The code for a failed file operation's errno: disk full, no such folder, access denied, ...
HRESULT codeForErrno(int error, HRESULT otherwise);

}  // namespace avifile
