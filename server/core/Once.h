#pragma once
// Something made once, by the first caller that asks, while any other caller that asks meanwhile
// waits for it: std::call_once's promise, without its cost on this system. glibc wakes possible
// waiters of a once with a system call every time, waiting or not; a published room version's
// texts are made once each, for nearly every version, so that call was a good part of a record's
// cost. Here a waiter is woken only when there is one.
#include <atomic>

namespace server {

class Once {
  public:
    // Runs `make` unless it has run to its end already (on this or another thread); answers once
    // it has. Who calls it while another caller's `make` runs waits for that one. When `make`
    // throws, nothing was made: the exception goes to its caller, and the next caller tries again.
    template <typename Make>
    void Run(Make&& make) {
        if (state_.load(std::memory_order_acquire) == kDone) return;
        int seen = kNone;
        while (!state_.compare_exchange_strong(seen, kMaking, std::memory_order_acquire)) {
            if (seen == kDone) return;
            state_.wait(kMaking, std::memory_order_acquire);  // may wait: another caller is making it
            seen = kNone;
        }
        try {
            make();
        } catch (...) {
            state_.store(kNone, std::memory_order_release);
            state_.notify_all();
            throw;
        }
        state_.store(kDone, std::memory_order_release);
        state_.notify_all();  // a system call only when a caller waits
    }

  private:
    static constexpr int kNone = 0, kMaking = 1, kDone = 2;
    std::atomic<int> state_{kNone};
};

}  // namespace server
