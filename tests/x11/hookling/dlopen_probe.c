/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Loads libhookling.so by file name and binds its five functions by name, as the program does, then
 * has the Esc watch call back once for an Esc injected with XTest. Exit code 0 when all of it works. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <glib.h>
#include <stdint.h>
#include <stdio.h>

typedef void* (*StartKBHookFn)(void* module, void (*callback)(void));
typedef void* (*StartMouseHookFn)(void* module, unsigned long window);
typedef void* (*StartMoveHookFn)(void* module, void (*callback)(int32_t x, int32_t y));
typedef int32_t (*EndHookFn)(void);

static int escapes = 0;
static void onEscape(void) {
    ++escapes;
}
static void onMove(int32_t x, int32_t y) {
    (void)x, (void)y;
}

static gboolean expire(gpointer flag) {
    *(int*)flag = 1;
    return G_SOURCE_REMOVE;
}

static int fail(const char* what) {
    fprintf(stderr, "hookling_dlopen_probe: %s\n", what);
    return 1;
}

int main(void) {
    void* library = dlopen("libhookling.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(dlerror());
    /* POSIX's way to turn dlsym's object pointer into a function pointer. */
    StartKBHookFn startKB;
    StartMouseHookFn startMouse;
    StartMoveHookFn startMove;
    EndHookFn endKB, endMouse;
    *(void**)&startKB = dlsym(library, "StartKBHook");
    *(void**)&startMouse = dlsym(library, "StartMouseHook");
    *(void**)&startMove = dlsym(library, "StartMoveHook");
    *(void**)&endKB = dlsym(library, "EndKBHook");
    *(void**)&endMouse = dlsym(library, "EndMouseHook");
    if (!startKB || !startMouse || !startMove || !endKB || !endMouse) return fail("an export is missing");
    if (endKB() != 0 || endMouse() != 1) return fail("End without a watch");

    if (!startKB(library, onEscape)) return fail("StartKBHook");
    Display* injector = XOpenDisplay(NULL);
    if (!injector) return fail("no display");
    const KeyCode escape = XKeysymToKeycode(injector, XK_Escape);
    XTestFakeKeyEvent(injector, escape, True, CurrentTime);
    XTestFakeKeyEvent(injector, escape, False, CurrentTime);
    XSync(injector, False);
    XCloseDisplay(injector);
    int expired = 0;
    const guint timer = g_timeout_add_seconds(10, expire, &expired);
    while (!escapes && !expired) g_main_context_iteration(NULL, TRUE);
    if (!expired) g_source_remove(timer);
    if (escapes != 1) return fail("no Esc callback");
    if (endKB() == 0) return fail("EndKBHook");

    if (!startMouse(library, 0) || !startMove(library, onMove)) return fail("a pointer watch");
    if (endMouse() == 0 || endMouse() != 1) return fail("EndMouseHook");
    dlclose(library);
    return 0;
}
