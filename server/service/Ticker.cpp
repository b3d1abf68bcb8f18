#include "server/service/Ticker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "server/core/Clock.h"
#include "server/service/Limits.h"

namespace server {

int64_t Ticker::Pass() {
    int64_t now = NowMs();
    if (store_.Shared()) return SharedPass(now);
    Change change(state_, store_, now);
    int64_t next = rooms_.Tick(change);
    // Now and then: last-use times, expired sessions, old rooms, the guard's counts.
    if (now >= nextChoreMs_) {
        accounts_.Housekeep(change);
        rooms_.EvictOld(now);
        rooms_.PruneGuard(now);
        nextChoreMs_ = now + 60 * 1000;
    }
    PurgeEnded(now);
    PurgeKept(now);
    // A failed write is tried again shortly; the model stays as it was.
    if (!change.Commit()) return now + 100;
    return std::min(next, state_.TakeEarliestEvent());
}

int64_t Ticker::SharedPass(int64_t now) {
    // Every instance looks for rooms whose time has come; the row lock gives each to one
    // of them, and that one looks at the room again under the lock, so no move is made
    // twice and a room goes on as long as one instance is alive.
    constexpr int64_t kLookEveryMs = 200;
    int64_t next = now + kLookEveryMs;
    StoreResult<std::vector<std::string>> due = store_.DueRooms(now, 100);
    if (!due) return now + 500;
    for (const std::string& id : due.Value()) {
        Change change(state_, store_, now);
        if (!change.ClaimRoom(id)) continue;
        int64_t after = rooms_.TickRoom(change, id);
        if (change.Commit()) next = std::min(next, after);
    }
    if (now >= nextChoreMs_) {
        Change change(state_, store_, now);
        accounts_.Housekeep(change);
        if (change.Commit()) nextChoreMs_ = now + 60 * 1000;
        rooms_.EvictOld(now);
        rooms_.PruneGuard(now);
    }
    PurgeEnded(now);
    PurgeKept(now);
    return std::min(next, state_.TakeEarliestEvent());
}

void Ticker::PurgeEnded(int64_t now) {
    // Old ended rooms leave the database a few at a time, so that the writer never
    // stops for long; while there are more, soon again.
    if (now < nextPurgeMs_) return;
    constexpr int kPurgeBatch = 500;
    // One that fails is tried again with the next purge: the rooms only wait longer.
    StoreResult<int> deleted = store_.DeleteEndedRooms(now - Rooms::kKeepEndedStoredMs, kPurgeBatch);
    nextPurgeMs_ = now + (deleted && deleted.Value() == kPurgeBatch ? 100 : 60 * 1000);
}

void Ticker::PurgeKept(int64_t now) {
    // Outside any change's transaction, a few at a time, as the rooms above; an answer or an
    // event left a little longer only takes room, as none is read past its window.
    if (now < nextKeptPurgeMs_) return;
    constexpr int kPurgeBatch = 1000;
    StoreResult<int> deleted = store_.PurgeKept(now - kKeptAnswerMs, now - kLimitEventsKeptMs, kPurgeBatch);
    nextKeptPurgeMs_ = now + (deleted && deleted.Value() >= kPurgeBatch ? 100 : 60 * 1000);
}

}  // namespace server
