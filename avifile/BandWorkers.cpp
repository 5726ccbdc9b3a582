// SPDX-License-Identifier: GPL-2.0-or-later
#include "avifile/BandWorkers.h"

#include <algorithm>
#include <exception>

namespace avifile {

// Shares the numbered jobs of one run between the calling thread and helper threads that sleep
// between runs. run() publishes the job and its counters under the mutex and wakes the helpers;
// caller and helpers then claim indexes in takeJobs() until none is left.
BandWorkers::BandWorkers(unsigned threads) : threads_(std::clamp(threads, 1u, 8u)) {}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    // Joined after the lock is released, since a helper needs the mutex to wake and see ending_.
    for (std::thread& helper : helpers_) helper.join();
}

void BandWorkers::takeJobs(std::unique_lock<std::mutex>& lock) {
    while (job_ && next_ < count_) {
        const size_t index = next_++;
        const std::function<void(size_t)>& job = *job_;
        lock.unlock();
        job(index);
        lock.lock();
        // Counts returns, not claims: with three jobs, whichever thread makes it 3 wakes the
        // caller.
        if (++finished_ == count_) done_.notify_all();
    }
}

void BandWorkers::help() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || (job_ && next_ < count_); });
        if (ending_) return;
        takeJobs(lock);
    }
}

void BandWorkers::run(size_t count, const std::function<void(size_t)>& job) {
    if (count == 0) return;
    if (!started_ && threads_ > 1 && count > 1) {
        started_ = true;
        for (unsigned i = 1; i < threads_; ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (const std::exception&) {
                break;  // fewer helpers, the same jobs
            }
        }
    }
    if (helpers_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::unique_lock lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    wake_.notify_all();
    takeJobs(lock);
    // Helpers may still be inside the caller's function, so job_ must outlive the last return.
    done_.wait(lock, [&] { return finished_ == count_; });
    job_ = nullptr;
}

}  // namespace avifile
