#pragma once
// Rate limits keyed by what a client sends or where it comes from: counts of events per
// key within a sliding window, in a table of bounded size. A counter may be used from
// several threads (the writer's lanes) at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/ThreadSafety.h"
#include "server/model/State.h"

namespace server {

class WindowCounter {
  public:
    // At most `limit` events per key within `windowMs`, for at most `maxKeys` keys at once.
    WindowCounter(int limit, int64_t windowMs, size_t maxKeys)
        : limit_(limit), windowMs_(windowMs), maxKeys_(maxKeys) {}

    // 0 when one more event for `key` is allowed now, else how long until it is. While
    // the table is full of fresh keys a new key waits too: the table never grows past
    // its bound.
    int64_t WaitMs(const std::string& key, int64_t nowMs) EXCLUDES(mutex_);
    // Counts an event; call only after WaitMs answered 0.
    void Add(const std::string& key, int64_t nowMs) EXCLUDES(mutex_);
    // Drops what has aged out of the window.
    void Prune(int64_t nowMs) EXCLUDES(mutex_);
    size_t Keys() const EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return times_.size();
    }
    int Limit() const { return limit_; }

  private:
    int64_t Trim(std::vector<int64_t>& times, int64_t nowMs) const;
    void PruneLocked(int64_t nowMs) REQUIRES(mutex_);

    int limit_;
    int64_t windowMs_;
    size_t maxKeys_;
    mutable Mutex mutex_;
    int64_t prunedMs_ GUARDED_BY(mutex_) = -1000000;  // when Prune last ran
    // oldest first, at most limit_
    std::unordered_map<std::string, std::vector<int64_t>> times_ GUARDED_BY(mutex_);
};

// A limit counted in the database, in the change's own transaction: every instance on one
// database counts the same events, and a restart forgets none. A WindowCounter of this
// instance's own events stands in front of it and refuses what it already knows is too
// much without asking the database. The lanes share it: what it holds is set once, and
// the counter in front takes its own lock.
class StoredCounter {
  public:
    // `kind` names the limit in the database.
    StoredCounter(std::string kind, int limit, int64_t windowMs, size_t maxKeys)
        : kind_(std::move(kind)), limit_(limit), windowMs_(windowMs), memory_(limit, windowMs, maxKeys) {}

    // 0 when one more event for `key` is allowed now, else how long until it is; the
    // storage error when the database could not tell (with a shared store the change is
    // broken with it too).
    StoreResult<int64_t> WaitMs(Change& change, const std::string& key);
    // Counts an event with the change: written once the change is, or also when it is
    // refused (`evenIfRefused`). Call only after WaitMs answered 0.
    void Add(Change& change, const std::string& key, bool evenIfRefused = false);
    void Prune(int64_t nowMs) { memory_.Prune(nowMs); }
    int Limit() const { return limit_; }

  private:
    std::string kind_;
    int limit_;
    int64_t windowMs_;
    WindowCounter memory_;  // this instance's events only
};

// How long the limits' events are kept in the database: the longest window of any.
inline constexpr int64_t kLimitEventsKeptMs = 3600 * 1000;

// The part of a client's address that one machine controls: an IPv4 address as it is
// (also when written as an IPv6-mapped one), the first 64 bits of an IPv6 address. The
// text as given when it is neither (bounded in length).
std::string AddressKey(std::string_view remoteAddress);

// An IPv4 address (also written as an IPv6-mapped one) or an IPv6 address in one spelling;
// empty when the text is neither.
std::string CanonicalAddress(std::string_view text);

// Where a request comes from for the limits: the peer, or when the peer is one of the
// `trusted` proxies (canonical addresses) and says whom it forwards for, the last address
// of its X-Forwarded-For (the one it saw itself; the ones before it are the client's word).
// `forwardedFor` is the last X-Forwarded-For header, empty when there is none.
std::string ClientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trusted);

}  // namespace server
