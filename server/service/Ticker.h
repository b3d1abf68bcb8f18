#pragma once
// The ticker: time passing in games, on the writer's thread (Writer::Tick). Deadlines, auctions
// and the computer players' moves run when the earliest event of any game is due; now and then
// the chores (last-use times, expired sessions, old rooms out of memory, the join guard's
// counts) and the purge of old ended rooms, and of kept answers and limits' events gone out of
// their windows, from the database.
#include <cstdint>

#include "server/model/State.h"
#include "server/service/Accounts.h"
#include "server/service/Rooms.h"
#include "server/storage/Store.h"

namespace server {

class Ticker {
  public:
    // Each outlives the ticker.
    Ticker(State& state, Store& store, Accounts& accounts, Rooms& rooms)
        : state_(state), store_(store), accounts_(accounts), rooms_(rooms) {}

    // One pass of time, on the writer's thread: games and public lobbies with something due,
    // and chores. Answers when the next pass is due.
    int64_t Pass();

  private:
    // The same with a shared store: each due room in a transaction of its own, taken only
    // when no other instance holds it.
    int64_t SharedPass(int64_t now);
    void PurgeEnded(int64_t now);
    void PurgeKept(int64_t now);

    State& state_;
    Store& store_;
    Accounts& accounts_;
    Rooms& rooms_;
    int64_t nextChoreMs_ = 0;
    int64_t nextPurgeMs_ = 0;
    int64_t nextKeptPurgeMs_ = 0;
};

}  // namespace server
