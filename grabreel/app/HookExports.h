// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The C signatures of the watch library's exports, as the program binds them by name at each use.

#include <cstdint>

using EscapeCallback = void (*)();
using MoveCallback = void (*)(int32_t x, int32_t y);

using StartKBHookFn = void* (*)(void* module, EscapeCallback callback);
using StartMoveHookFn = void* (*)(void* module, MoveCallback callback);
using EndKBHookFn = int32_t (*)();
using EndMouseHookFn = int32_t (*)();
