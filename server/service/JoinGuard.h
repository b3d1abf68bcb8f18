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

//
// The guesses are counted in the database (StoredCounter), so that every instance and
// every start count the same ones.
class JoinGuard {
  public:
    // 0 when a try is allowed now, else how long until it is; the storage error when the
    // database could not tell.
    StoreResult<int64_t> WaitMs(Change& change, const std::string& accountId, const std::string& address);
    // Counts a wrong guess; it is kept although the join is refused.
    void Failed(Change& change, const std::string& accountId, const std::string& address);
    // Drops what has aged out of every window.
    void Prune(int64_t nowMs);

    static constexpr int kPlayerLimit = 5;                       // wrong guesses per player ...
    static constexpr int64_t kPlayerWindowMs = 10 * 60 * 1000;   // ... within ten minutes
    static constexpr int kAddressLimit = 30;                     // wrong guesses per address ...
    static constexpr int64_t kAddressWindowMs = 60 * 60 * 1000;  // ... within an hour
    static constexpr size_t kMaxKeys = 100000;                   // players and addresses remembered

  private:
    StoredCounter players_{"guess-player", kPlayerLimit, kPlayerWindowMs, kMaxKeys};
    StoredCounter addresses_{"guess-address", kAddressLimit, kAddressWindowMs, kMaxKeys};
};

}  // namespace server
