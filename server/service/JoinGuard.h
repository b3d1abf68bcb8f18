#pragma once
// Slows down password guessing. Wrong guesses are counted per player and per source
// address (every guest account on one address shares its count), never per room: a
// stranger's guesses must not shut the door on the players who have the password.
//
// A room's password is six digits: 1,000,000 values. One address may guess wrong 30 times
// an hour, 720 a day, 262,800 a year: trying every value takes 3.8 years, finding a given
// one takes 1.9 years on average, however many accounts it signs up. (A player alone may
// guess wrong 5 times in ten minutes.)
#include <cstdint>
#include <string>

#include "server/service/Limits.h"

namespace server {

class JoinGuard {
  public:
    // 0 when a try is allowed now, else how long until it is.
    int64_t WaitMs(const std::string& accountId, const std::string& address, int64_t nowMs);
    void Failed(const std::string& accountId, const std::string& address, int64_t nowMs);
    // Drops what has aged out of every window.
    void Prune(int64_t nowMs);

    static constexpr int kPlayerLimit = 5;                       // wrong guesses per player ...
    static constexpr int64_t kPlayerWindowMs = 10 * 60 * 1000;   // ... within ten minutes
    static constexpr int kAddressLimit = 30;                     // wrong guesses per address ...
    static constexpr int64_t kAddressWindowMs = 60 * 60 * 1000;  // ... within an hour
    static constexpr size_t kMaxKeys = 100000;                   // players and addresses remembered

  private:
    WindowCounter players_{kPlayerLimit, kPlayerWindowMs, kMaxKeys};
    WindowCounter addresses_{kAddressLimit, kAddressWindowMs, kMaxKeys};
};

}  // namespace server
