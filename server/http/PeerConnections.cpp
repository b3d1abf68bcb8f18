/*
 * Counts connections per address under one mutex; an Open that answered true needs one matching
 * Close.
 */
#include "server/http/PeerConnections.h"

#include <cassert>

namespace server {

bool PeerConnections::Open(const std::string& peer) {
    std::lock_guard lock(mutex_);
    size_t& open = open_[peer];
    // A refusal leaves no empty entry behind: with a cap of 1 or more, a full address already has
    // one.
    if (cap_ > 0 && open >= cap_) return false;
    ++open;
    return true;
}

void PeerConnections::Close(const std::string& peer) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(peer);
    assert(it != open_.end() && it->second > 0 && "a connection closed that was never opened");
    if (it == open_.end()) return;
    if (--it->second == 0) open_.erase(it);
}

size_t PeerConnections::OpenFrom(const std::string& peer) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(peer);
    return it == open_.end() ? 0 : it->second;
}

}  // namespace server
