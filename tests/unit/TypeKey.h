// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Types a key on the test's display (DISPLAY) through XTest, as a person at the keyboard would.

// Presses and releases Esc; false when the display cannot be reached.
bool typeEscape();
