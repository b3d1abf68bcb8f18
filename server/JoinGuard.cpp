/*
 * Keeps the times of recent failures by account and by room code, and answers the longer of the
 * two waits. Nothing here locks, and even WaitMs drops old times, so calls must not overlap.
 */
#include "server/JoinGuard.h"

#include <algorithm>

namespace server {

int64_t JoinGuard::Wait(Times& times, int limit, int64_t nowMs) {
    while (!times.empty() && times.front() + kWindowMs <= nowMs) times.pop_front();
    if (static_cast<int>(times.size()) < limit) return 0;
    // Times are oldest first, so the wait ends when the front one ages out: a front at 0 and now
    // at 240000 leave 360000 ms.
    return times.front() + kWindowMs - nowMs;
}

int64_t JoinGuard::WaitMs(const std::string& accountId, const std::string& roomCode, int64_t nowMs) {
    int64_t wait = 0;
    if (auto it = players_.find(accountId); it != players_.end())
        wait = Wait(it->second, kPlayerLimit, nowMs);
    if (auto it = rooms_.find(roomCode); it != rooms_.end())
        wait = std::max(wait, Wait(it->second, kRoomLimit, nowMs));
    return wait;
}

void JoinGuard::Failed(const std::string& accountId, const std::string& roomCode, int64_t nowMs) {
    Times& p = players_[accountId];
    p.push_back(nowMs);
    // Holding no more than the limit makes the front the one failure whose expiry allows a try
    // again.
    if (p.size() > kPlayerLimit) p.pop_front();
    Times& r = rooms_[roomCode];
    r.push_back(nowMs);
    if (r.size() > kRoomLimit) r.pop_front();
}

void JoinGuard::Prune(int64_t nowMs) {
    for (auto* map : {&players_, &rooms_}) {
        for (auto it = map->begin(); it != map->end();) {
            // Called only to drop old times; its answer is not needed.
            Wait(it->second, 1, nowMs);
            it = it->second.empty() ? map->erase(it) : std::next(it);
        }
    }
}

}  // namespace server
