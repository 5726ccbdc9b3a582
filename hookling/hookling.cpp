// Placeholder watches: nothing is installed yet.
#include "hookling.h"

extern "C" {
HooklingHook StartKBHook(HooklingModule, HooklingEscapeCallback) { return nullptr; }
HooklingHook StartMouseHook(HooklingModule, HooklingWindow) { return nullptr; }
HooklingHook StartMoveHook(HooklingModule, HooklingMoveCallback) { return nullptr; }
int32_t EndKBHook(void) { return 0; }
int32_t EndMouseHook(void) { return 1; }
}
