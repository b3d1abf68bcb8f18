/*
 * Tracks the bytes held and their peak in two relaxed atomics, without a lock.
 */
#include "server/http/RequestMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace server {

void RequestMemory::Change(size_t from, size_t to) {
    if (to >= from) {
        size_t now = held_.fetch_add(to - from, std::memory_order_relaxed) + (to - from);
        size_t peak = peak_.load(std::memory_order_relaxed);
        // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
        // one.
        while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    } else {
        held_.fetch_sub(from - to, std::memory_order_relaxed);
    }
}

bool RequestMemory::BurstEnded() {
    size_t now = Held();
    size_t peak = peak_.load(std::memory_order_relaxed);
    // With a peak of 40 MiB, 20 MiB held passes both tests; 21 fails the second.
    if (peak < now + kBurstBytes || now > peak / 2) return false;
    peak_.store(now, std::memory_order_relaxed);
    return true;
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace server
