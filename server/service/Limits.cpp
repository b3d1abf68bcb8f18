/*
 * Counts events per key in a sliding window, and turns a client's address into the text used as a
 * key. WindowCounter keeps times in memory under a mutex; StoredCounter asks it first and goes on
 * to the database count only when memory allows the event. WaitMs records no event, so a caller
 * that goes ahead must follow it with Add.
 */
#include "server/service/Limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "text/WhiteSpace.h"

namespace server {

int64_t WindowCounter::Trim(std::vector<int64_t>& times, int64_t nowMs) const {
    // An event exactly windowMs_ old has aged out. The times are oldest first, so what precedes
    // the first fresh one can go in one cut.
    auto fresh = std::find_if(times.begin(), times.end(), [&](int64_t t) { return t + windowMs_ > nowMs; });
    times.erase(times.begin(), fresh);
    if (static_cast<int>(times.size()) < limit_) return 0;
    // A place frees up when the oldest event ages out: with a window of 600,000 ms, that event at
    // 0 and now at 200,000, the wait is 400,000 ms.
    return times.front() + windowMs_ - nowMs;
}

int64_t WindowCounter::WaitMs(const std::string& key, int64_t nowMs) {
    // Without this, a limit of 0 would fall through Trim's size test and call front() on an empty
    // list.
    if (limit_ <= 0) return windowMs_;
    MutexLock lock(mutex_);
    if (auto it = times_.find(key); it != times_.end()) return Trim(it->second, nowMs);
    if (times_.size() < maxKeys_) return 0;
    // Full: make room from what has aged out, at most once a second.
    if (nowMs - prunedMs_ >= 1000) PruneLocked(nowMs);
    return times_.size() < maxKeys_ ? 0 : std::min<int64_t>(windowMs_, 1000);
}

void WindowCounter::Add(const std::string& key, int64_t nowMs) {
    MutexLock lock(mutex_);
    if (times_.size() >= maxKeys_ && !times_.count(key)) return;
    std::vector<int64_t>& times = times_[key];
    times.push_back(nowMs);
    if (static_cast<int>(times.size()) > limit_) times.erase(times.begin());
}

void WindowCounter::Prune(int64_t nowMs) {
    MutexLock lock(mutex_);
    PruneLocked(nowMs);
}

void WindowCounter::PruneLocked(int64_t nowMs) {
    prunedMs_ = nowMs;
    for (auto it = times_.begin(); it != times_.end();) {
        Trim(it->second, nowMs);
        it = it->second.empty() ? times_.erase(it) : std::next(it);
    }
}

StoreResult<int64_t> StoredCounter::WaitMs(Change& change, const std::string& key) {
    const int64_t now = change.Now();
    if (int64_t wait = memory_.WaitMs(key, now); wait > 0) return wait;
    // The earliest time that Trim would still call fresh: a window of 1,000 and now at 5,000 give
    // 4,001.
    StoreResult<Tally> tally = change.CountEvents(kind_, key, now - windowMs_ + 1);
    if (!tally) return tally.Error();
    if (tally.Value().count < limit_) return int64_t{0};
    // At least 1, since 0 would tell the caller that the event is allowed.
    return std::max<int64_t>(1, tally.Value().oldestMs + windowMs_ - now);
}

void StoredCounter::Add(Change& change, const std::string& key, bool evenIfRefused) {
    memory_.Add(key, change.Now());
    change.AddEvent(kind_, key, evenIfRefused);
}

namespace {

// Reads an IP address: its 16 bytes (an IPv4 one as IPv6-mapped) and whether it is IPv4.
bool ParseAddress(std::string_view text, unsigned char (&bytes)[16], bool& v4) {
    if (text.size() > INET6_ADDRSTRLEN) return false;
    std::string copy(text);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (inet_pton(AF_INET, copy.c_str(), bytes + 12) == 1) {
        std::copy(kMapped, kMapped + 12, bytes);
        v4 = true;
        return true;
    }
    if (inet_pton(AF_INET6, copy.c_str(), bytes) != 1) return false;
    v4 = std::equal(bytes, bytes + 12, kMapped);
    return true;
}

std::string AddressText(const unsigned char (&bytes)[16], bool v4) {
    char out[INET6_ADDRSTRLEN];
    return v4 ? inet_ntop(AF_INET, bytes + 12, out, sizeof out) : inet_ntop(AF_INET6, bytes, out, sizeof out);
}

}  // namespace

std::string AddressKey(std::string_view remoteAddress) {
    unsigned char bytes[16];
    bool v4 = false;
    if (!ParseAddress(remoteAddress, bytes, v4)) return std::string(remoteAddress.substr(0, 64));
    if (v4) return AddressText(bytes, true);
    // Clears the lower 64 bits, so every address in one /64 network gets the same key.
    std::fill(bytes + 8, bytes + 16, 0);
    return AddressText(bytes, false) + "/64";
}

std::string CanonicalAddress(std::string_view text) {
    unsigned char bytes[16];
    bool v4 = false;
    return ParseAddress(text, bytes, v4) ? AddressText(bytes, v4) : std::string();
}

std::string ClientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trusted) {
    if (trusted.empty() || forwardedFor.empty()) return std::string(peer);
    // The peer is put in its canonical spelling first, because the list is compared as text.
    if (std::find(trusted.begin(), trusted.end(), CanonicalAddress(peer)) == trusted.end())
        return std::string(peer);
    size_t comma = forwardedFor.rfind(',');
    std::string_view last = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
    std::string address = CanonicalAddress(text::Trim(last));
    return address.empty() ? std::string(peer) : address;
}

}  // namespace server
