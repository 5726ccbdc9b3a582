// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A few numbered jobs run on several threads at once, for an encoder whose frame splits into bands.
//
// The caller's thread takes jobs too; helpers start at the first run with more than one job, from the
// caller's thread, so they take its priority. Without helpers (one thread asked, or none could be
// started) the caller runs every job. One run at a time: run() is called from one thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace avifile {

class BandWorkers {
  public:
    explicit BandWorkers(unsigned threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // The threads jobs may run on, the caller's included.
    unsigned threads() const { return threads_; }
    // Runs job(0) to job(count - 1), each once, in no set order; returns when all have returned.
    void run(size_t count, const std::function<void(size_t)>& job);

  private:
    void help();
    // Runs jobs of the current run until none is left unclaimed; called with the lock held.
    void takeJobs(std::unique_lock<std::mutex>& lock);

    const unsigned threads_;
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;  // the helpers: a run, or the end
    std::condition_variable done_;  // the caller: every job of the run has returned
    const std::function<void(size_t)>* job_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;      // the first job not yet claimed
    size_t finished_ = 0;  // jobs of the run that returned
    bool ending_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace avifile
