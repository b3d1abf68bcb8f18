#pragma once
// Slows down password guessing: wrong guesses are counted per player and per room, and
// past a few of them further tries are refused for a while, right passwords included.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace server {

class JoinGuard {
  public:
    // 0 when a try is allowed now, else how long until it is.
    int64_t WaitMs(const std::string& accountId, const std::string& roomCode, int64_t nowMs);
    void Failed(const std::string& accountId, const std::string& roomCode, int64_t nowMs);
    // Drops what has aged out of every window.
    void Prune(int64_t nowMs);

    static constexpr int kPlayerLimit = 5;                // wrong guesses per player ...
    static constexpr int kRoomLimit = 10;                 // ... and per room ...
    static constexpr int64_t kWindowMs = 10 * 60 * 1000;  // ... within ten minutes

  private:
    using Times = std::deque<int64_t>;
    static int64_t Wait(Times& times, int limit, int64_t nowMs);
    std::unordered_map<std::string, Times> players_;
    std::unordered_map<std::string, Times> rooms_;
};

}  // namespace server
