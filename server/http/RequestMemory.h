#pragma once
// The memory that requests still arriving hold, all connections together, against one budget.
// Each connection tells what its unfinished request holds (its input buffer and what the
// parser has made of it) as that changes; past the budget the front closes the oldest of
// them, and once a burst is over it gives the freed memory back to the system.
#include <atomic>
#include <cstddef>

namespace server {

class RequestMemory {
  public:
    // `budget`: bytes all unfinished requests together may hold; 0: no budget.
    explicit RequestMemory(size_t budget) : budget_(budget) {}

    // One connection's holding went from `from` to `to` bytes.
    void Change(size_t from, size_t to);
    size_t Held() const { return held_.load(std::memory_order_relaxed); }
    bool Over() const { return budget_ > 0 && Held() > budget_; }
    // Where closing the oldest stops: a quarter below the budget, so that the next few reads
    // do not cross it again at once.
    size_t Target() const { return budget_ - budget_ / 4; }
    // True once after a burst: what is held has fallen far below its peak since the last
    // time this answered true. One caller at a time (the sweep).
    bool BurstEnded();

  private:
    // A burst that held less than this is left to the allocator.
    static constexpr size_t kBurstBytes = 16u << 20;

    const size_t budget_;
    std::atomic<size_t> held_{0};
    std::atomic<size_t> peak_{0};
};

// Gives the heap's free pages back to the system where the allocator can (glibc's
// malloc_trim); elsewhere nothing.
void ReturnFreeMemory();

}  // namespace server
