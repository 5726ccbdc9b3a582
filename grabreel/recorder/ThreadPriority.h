// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The copy comes first when the cores are busy: the threads that compress and write run a nice step
// below the thread that copies, so load elsewhere costs compression time, not positions. Lowering
// needs no privilege; nothing is ever raised.

#include <sys/types.h>

#include <vector>

namespace recording {

// How many nice steps the writing side runs below the copying thread. One: with four, the encoders lost
// so much time to busy loops beside them that H.264 and ZMBV at 1920x1080 filled fewer positions than
// before; with one, the copy still wins and the encoders keep up.
constexpr int kWriterNiceSteps = 1;

// The ids of this process's threads now (Linux: /proc/self/task); empty when they cannot be read.
std::vector<pid_t> processThreadIds();
// The calling thread's id.
pid_t currentThreadId();
// Lowers one thread of this process by steps nice steps from where it is; false when refused.
bool lowerThreadPriority(pid_t thread, int steps);

// Lowers the threads that appear between its making and lower() (an encoder's helpers, started while a
// sink is opened) by kWriterNiceSteps.
class NewThreadsLowering {
  public:
    NewThreadsLowering() : before_(processThreadIds()) {}
    // The number of threads lowered.
    int lower() const;

  private:
    std::vector<pid_t> before_;
};

}  // namespace recording
