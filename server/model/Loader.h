#pragma once
// The model as the store keeps it, read once at start and published.
#include <cstdint>
#include <string>
#include <vector>

#include "server/model/State.h"
#include "server/storage/Store.h"

namespace server {

// What the load leaves to the services: the sessions that went unused too long while the
// server was down, and the rooms whose game can no longer be read.
struct Loaded {
    std::vector<std::string> expiredSessions;
    std::vector<std::string> lostGames;
};

// Reads the accounts, the sessions used within `sessionIdleMs` of `nowMs`, and the rooms still
// running with the ended ones touched since `endedSinceMs`, and publishes them in `state`.
StoreResult<Loaded> LoadModel(State& state, Store& store, int64_t nowMs, int64_t sessionIdleMs,
                              int64_t endedSinceMs);

}  // namespace server
