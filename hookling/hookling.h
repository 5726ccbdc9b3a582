// SPDX-License-Identifier: GPL-2.0-or-later
/* hookling: global keyboard and pointer watches for one process, on X11.
 *
 * The library observes input on a connection of its own and never grabs or changes it: every event
 * still reaches its normal receiver. Callbacks run on the thread that called a Start function, from
 * that thread's GLib main context (the loop Qt runs on Linux); a caller whose loop does not dispatch
 * that context must run it itself, or no callback arrives. The library starts no thread.
 *
 * Callers bind these five functions by name at run time; this header documents their C signatures. */
#ifndef HOOKLING_H
#define HOOKLING_H

#include <stdint.h>

#if defined(HOOKLING_BUILD)
#define HOOKLING_EXPORT __attribute__((visibility("default")))
#else
#define HOOKLING_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles: a module is what dlopen returned for this library; a hook is what a Start returns. */
typedef void* HooklingModule;
typedef void* HooklingHook;
typedef unsigned long HooklingWindow; /* an X11 Window id */

typedef void (*HooklingEscapeCallback)(void);
typedef void (*HooklingMoveCallback)(int32_t x, int32_t y);

/* Calls callback at every key-down of Esc anywhere on the display (auto-repeat included), but not
 * while Alt is held. Replaces a keyboard watch installed before. Returns null when the watch cannot
 * be installed (no X server, no RECORD extension); nothing is reported. */
HOOKLING_EXPORT HooklingHook StartKBHook(HooklingModule module, HooklingEscapeCallback callback);

/* Places window over the client area of the innermost window under the pointer at each left-button
 * press over another window. Replaces any pointer watch installed before. */
HOOKLING_EXPORT HooklingHook StartMouseHook(HooklingModule module, HooklingWindow window);

/* Calls callback with the root position of every pointer event. Replaces any pointer watch before. */
HOOKLING_EXPORT HooklingHook StartMoveHook(HooklingModule module, HooklingMoveCallback callback);

/* Nonzero when the keyboard watch was removed; 0 when none was installed or removal failed. */
HOOKLING_EXPORT int32_t EndKBHook(void);

/* Nonzero when the pointer watch was removed or none was installed; 0 when removal failed. */
HOOKLING_EXPORT int32_t EndMouseHook(void);

#ifdef __cplusplus
}
#endif

#endif
