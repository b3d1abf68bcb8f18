/*
 * Runs queued jobs on threads that are started on demand and then wait for more. One mutex guards
 * the queue, the idle count and the stop flag; shutdown lets the queued jobs finish before it
 * returns.
 */
#include "server/Workers.h"

namespace server {

void Workers::enqueue(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(fn));
    // With one idle thread and two queued jobs, 1 < 2 starts another thread.
    if (idle_ < jobs_.size() && threads_.size() < max_) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // No more threads to be had: the job waits for a free one.
        }
    }
    lock.unlock();
    ready_.notify_one();
}

void Workers::shutdown() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        // Joining happens without the lock, which the workers need to finish; a second shutdown
        // finds nothing to join.
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (auto& t : threads) t.join();
}

void Workers::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // stopping, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace server
