/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Stand-ins for libhookling.so in start-up and shutdown tests: they watch nothing and only note which
 * exports were called, in order. Built once with every export and once without the two End exports. */
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char calls[256];

static void note(const char* name) {
    if (strlen(calls) + strlen(name) + 2 < sizeof calls) {
        strcat(calls, name);
        strcat(calls, " ");
    }
}

EXPORT const char* TestHooksCalls(void) {
    return calls;
}

EXPORT void* StartKBHook(void* module, void (*callback)(void)) {
    (void)module;
    (void)callback;
    note("StartKBHook");
    return 0;
}

EXPORT void* StartMouseHook(void* module, void (*callback)(int, int)) {
    (void)module;
    (void)callback;
    note("StartMouseHook");
    return 0;
}

EXPORT void* StartMoveHook(void* module, void (*callback)(int, int)) {
    (void)module;
    (void)callback;
    note("StartMoveHook");
    return 0;
}

#ifndef WITHOUT_END_EXPORTS
EXPORT int EndKBHook(void) {
    note("EndKBHook");
    return 1;
}

EXPORT int EndMouseHook(void) {
    note("EndMouseHook");
    return 1;
}
#endif
