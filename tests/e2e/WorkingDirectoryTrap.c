/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A library that only announces that it was loaded: it leaves a file in the current directory. */
#include <stdio.h>

__attribute__((constructor)) static void announceLoad(void) {
    FILE* marker = fopen("trap-was-loaded", "w");
    if (marker) fclose(marker);
}
