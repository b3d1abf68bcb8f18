#pragma once
// Reads parked until the records they need are published (State::AwaitCurrent): a poll of
// a room that another instance has changed waits here for the follower to bring the change
// in, holding no thread, and is woken at its deadline at the latest by a thread of its own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace server {

class ParkedReads {
  public:
    // Called once: true when what the read needs is published, false at its deadline (or when
    // the model ends). It must only hand the outcome over, quickly.
    using Wake = std::function<void(bool current)>;
    // Whether the records a read of `accountId` (and `roomId`) needs are published.
    using Current = std::function<bool(const std::string& accountId, const std::string& roomId)>;
    enum class Outcome { Current, Parked, Full };

    explicit ParkedReads(size_t limit) : limit_(limit) {}
    ~ParkedReads();
    ParkedReads(const ParkedReads&) = delete;
    ParkedReads& operator=(const ParkedReads&) = delete;

    // Parks the read unless `current` holds already; Full (and `wake` dropped) when `limit`
    // reads wait already.
    Outcome Park(const Current& current, std::string accountId, std::string roomId, int waitMs, Wake wake);
    // After a publish: wakes every parked read for which `current` now holds.
    void WakeCurrent(const Current& current);

  private:
    struct Read {
        std::string accountId, roomId;
        int64_t deadlineMs;  // steady clock
        Wake wake;
    };
    void Expire();

    const size_t limit_;
    // Reads parked or being parked: a publish that sees none skips the lock.
    std::atomic<size_t> count_{0};
    std::mutex mutex_;  // guards reads_, stopping_ and the start of thread_
    std::condition_variable changed_;
    std::list<Read> reads_;
    bool stopping_ = false;
    std::thread thread_;  // started with the first parked read
};

}  // namespace server
