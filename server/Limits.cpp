/*
 * Counts events per key over a sliding time window and works out which address a request counts
 * under. WaitMs answers 0 when a key may go on, else the milliseconds to wait; it records nothing,
 * so the caller calls Add for what is to count. Both share one map with a capped number of keys.
 * ClientAddress picks the client's address and AddressKey turns an address into a key.
 */
#include "server/Limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace server {

// Times must run oldest first. With limit 3, window 60000 and times 10000, 20000, 30000, a call at
// 40000 answers 30000; at exactly 70000 the first has expired.
int64_t WindowCounter::Trim(std::vector<int64_t>& times, int64_t nowMs) const {
    auto fresh = std::find_if(times.begin(), times.end(), [&](int64_t t) { return t + windowMs_ > nowMs; });
    times.erase(times.begin(), fresh);
    if (static_cast<int>(times.size()) < limit_) return 0;
    return times.front() + windowMs_ - nowMs;
}

int64_t WindowCounter::WaitMs(const std::string& key, int64_t nowMs) {
    if (limit_ <= 0) return windowMs_;
    if (auto it = times_.find(key); it != times_.end()) return Trim(it->second, nowMs);
    if (times_.size() < maxKeys_) return 0;
    // Full: make room from what has aged out, at most once a second.
    if (nowMs - prunedMs_ >= 1000) Prune(nowMs);
    return times_.size() < maxKeys_ ? 0 : std::min<int64_t>(windowMs_, 1000);
}

void WindowCounter::Add(const std::string& key, int64_t nowMs) {
    // With the map full, an event of an unknown key goes uncounted; known keys still count.
    if (times_.size() >= maxKeys_ && !times_.count(key)) return;
    std::vector<int64_t>& times = times_[key];
    times.push_back(nowMs);
    // The newest `limit_` times are enough: the oldest of them decides the wait.
    if (static_cast<int>(times.size()) > limit_) times.erase(times.begin());
}

void WindowCounter::Prune(int64_t nowMs) {
    prunedMs_ = nowMs;
    for (auto it = times_.begin(); it != times_.end();) {
        Trim(it->second, nowMs);
        it = it->second.empty() ? times_.erase(it) : std::next(it);
    }
}

std::string AddressKey(std::string_view remoteAddress) {
    std::string text(remoteAddress.substr(0, 64));
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return inet_ntop(AF_INET, bytes, out, sizeof out);
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(bytes, bytes + 12, kMapped)) return inet_ntop(AF_INET, bytes + 12, out, sizeof out);
    // Clearing the low 64 bits gives all addresses of one IPv6 /64 network the same key.
    std::fill(bytes + 8, bytes + 16, 0);
    return std::string(inet_ntop(AF_INET6, bytes, out, sizeof out)) + "/64";
}

std::string CanonicalAddress(std::string_view text) {
    if (text.size() > INET6_ADDRSTRLEN) return {};
    std::string copy(text);
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) return inet_ntop(AF_INET, bytes, out, sizeof out);
    if (inet_pton(AF_INET6, copy.c_str(), bytes) != 1) return {};
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(bytes, bytes + 12, kMapped)) return inet_ntop(AF_INET, bytes + 12, out, sizeof out);
    return inet_ntop(AF_INET6, bytes, out, sizeof out);
}

std::string ClientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trusted) {
    if (trusted.empty() || forwardedFor.empty()) return std::string(peer);
    // The list is compared as text, so its entries must be spelled as CanonicalAddress prints
    // them.
    if (std::find(trusted.begin(), trusted.end(), CanonicalAddress(peer)) == trusted.end())
        return std::string(peer);
    // Only the last entry is used: the listed proxy appended it, while earlier ones came with the
    // request.
    size_t comma = forwardedFor.rfind(',');
    std::string_view last = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    std::string address = CanonicalAddress(last);
    return address.empty() ? std::string(peer) : address;
}

}  // namespace server
