// SPDX-License-Identifier: GPL-2.0-or-later
// A watch library as a damaged install might leave it: every export but StartKBHook.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) void* StartMouseHook(void*, unsigned long) {
    return nullptr;
}
__attribute__((visibility("default"))) void* StartMoveHook(void*, void (*)(int32_t, int32_t)) {
    return nullptr;
}
__attribute__((visibility("default"))) int32_t EndKBHook() {
    return 0;
}
__attribute__((visibility("default"))) int32_t EndMouseHook() {
    return 1;
}
}
