#pragma once
// The players of the load run on keep-alive connections, driven by a few threads with epoll.
// One request per player is in flight at a time, as in the client. A connection carries one
// player, or several in turn as a proxy's pooled upstream connection does (`playersPerConnection`):
// a request that finds its connection busy waits for it, and its latency still counts from
// when it was due.
#include <cstdint>
#include <string>
#include <vector>

namespace load {

struct Player {
    std::string token;
    std::string roomId;
    int seat = 0;
};

struct Figures {
    std::vector<uint32_t> pollMicros;    // latency of each poll, from when it was due
    std::vector<uint32_t> actionMicros;  // latency of each action
    uint64_t polls = 0, actions = 0, refused = 0, failures = 0, reconnects = 0, latePolls = 0;
    uint64_t lateActions = 0;  // with a set action rate: an action due while its room's last was out
    uint64_t bytes = 0;
};

struct RunSettings {
    std::string host = "127.0.0.1";
    int port = 0;
    double pollIntervalMs = 1500;  // each player polls this often
    double seconds = 10;
    int threads = 4;
    bool act = true;              // players act on their turn ...
    double actIntervalMs = 1500;  // ... at most this often each, however fast they poll; 0: each
                                  // action's answer is acted on at once
    int playersPerConnection = 1;
    // Actions a second for all rooms together, sent on a fixed schedule whatever the answers
    // (open loop: latency counts from when an action was due). Each room acts in turn,
    // its player who may act doing what its last answer allows; players then act only
    // then. 0: players act on their own turn as above.
    double actionsPerSecond = 0;
};

// Runs the players for the given time and answers what was measured.
Figures Run(const std::vector<Player>& players, const RunSettings& settings);

}  // namespace load
