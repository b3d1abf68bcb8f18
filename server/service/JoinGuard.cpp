#include "server/service/JoinGuard.h"

#include <algorithm>

namespace server {

int64_t JoinGuard::WaitMs(const std::string& accountId, const std::string& address, int64_t nowMs) {
    return std::max(players_.WaitMs(accountId, nowMs), addresses_.WaitMs(address, nowMs));
}

void JoinGuard::Failed(const std::string& accountId, const std::string& address, int64_t nowMs) {
    players_.Add(accountId, nowMs);
    addresses_.Add(address, nowMs);
}

void JoinGuard::Prune(int64_t nowMs) {
    players_.Prune(nowMs);
    addresses_.Prune(nowMs);
}

}  // namespace server
