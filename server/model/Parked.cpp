/*
 * Holds reads whose answer is not current yet and calls each one's wake exactly once: true when
 * WakeCurrent finds it current, false when its deadline passes or the object is destroyed. Whoever
 * takes a read off the list under the mutex owns its wake and calls it after unlocking, since a
 * wake that parked again would otherwise deadlock.
 */
#include "server/model/Parked.h"
#include "server/core/Clock.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace server {

ParkedReads::~ParkedReads() {
    std::list<Read> left;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        left.swap(reads_);
    }
    changed_.notify_all();
    // Not joinable when nothing was ever parked, as the first parked read starts the thread.
    if (thread_.joinable()) thread_.join();
    for (Read& read : left) read.wake(false);
}

ParkedReads::Outcome ParkedReads::Park(const Current& current, std::string accountId, std::string roomId,
                                       int waitMs, Wake wake) {
    std::unique_lock lock(mutex_);
    // Counted before the look: a publish between the look and the parking then finds it.
    if (count_.fetch_add(1) >= limit_ || stopping_) {
        count_.fetch_sub(1);
        return Outcome::Full;
    }
    if (current(accountId, roomId)) {
        count_.fetch_sub(1);
        return Outcome::Current;
    }
    reads_.push_back(Read{std::move(accountId), std::move(roomId), SteadyMs() + waitMs, std::move(wake)});
    if (!thread_.joinable()) thread_ = std::thread([this] { Expire(); });
    lock.unlock();
    // The new deadline may come before the one the thread sleeps towards.
    changed_.notify_one();
    return Outcome::Parked;
}

void ParkedReads::WakeCurrent(const Current& current) {
    // Skips the lock when nobody waits; Park raises the count before its own look, so a read
    // missed here sees the newer state itself.
    if (count_.load() == 0) return;
    std::vector<Wake> woken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = reads_.begin(); it != reads_.end();) {
            if (!current(it->accountId, it->roomId)) {
                ++it;
                continue;
            }
            woken.push_back(std::move(it->wake));
            it = reads_.erase(it);
            count_.fetch_sub(1);
        }
    }
    for (Wake& wake : woken) wake(true);
}

void ParkedReads::Expire() {
    pthread_setname_np(pthread_self(), "parked");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        int64_t now = SteadyMs();
        // Sleeps at most a second: at 5000 with deadlines 5300 and 7000 it waits 300 ms, with 7000
        // alone 1000 ms.
        int64_t next = now + 1000;
        std::vector<Wake> late;
        for (auto it = reads_.begin(); it != reads_.end();) {
            if (it->deadlineMs > now) {
                next = std::min(next, it->deadlineMs);
                ++it;
                continue;
            }
            late.push_back(std::move(it->wake));
            it = reads_.erase(it);
            count_.fetch_sub(1);
        }
        if (!late.empty()) {
            lock.unlock();
            for (Wake& wake : late) wake(false);
            lock.lock();
            // Scans anew, as reads and the stop flag may have changed while unlocked.
            continue;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(next - now));
    }
}

}  // namespace server
