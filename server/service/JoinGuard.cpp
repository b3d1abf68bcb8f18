/*
 * Keeps two counts of wrong guesses, by account and by address, and allows a try only when both
 * answer 0.
 */
#include "server/service/JoinGuard.h"

#include <algorithm>

namespace server {

StoreResult<int64_t> JoinGuard::WaitMs(Change& change, const std::string& accountId,
                                       const std::string& address) {
    StoreResult<int64_t> player = players_.WaitMs(change, accountId);
    // A storage error or a player's wait is returned at once, without asking for the address's
    // wait.
    if (!player || player.Value() > 0) return player;
    return addresses_.WaitMs(change, address);
}

void JoinGuard::Failed(Change& change, const std::string& accountId, const std::string& address) {
    players_.Add(change, accountId, true);
    addresses_.Add(change, address, true);
}

void JoinGuard::Prune(int64_t nowMs) {
    players_.Prune(nowMs);
    addresses_.Prune(nowMs);
}

}  // namespace server
