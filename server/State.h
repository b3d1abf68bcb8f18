#pragma once
// The published, in-memory model that answers reads without touching SQLite, and the
// unit of work through which every change goes.
//
// Locking: only the writer thread (GameServer) changes the model. It reads the maps
// freely and, after its transaction has committed, swaps its new records in under
// `mutex_`. Readers (the room poll) take `mutex_` just long enough to copy a shared
// pointer and keep the immutable record it points to.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/Model.h"
#include "server/Result.h"
#include "server/Store.h"

namespace server {

class State {
  public:
    // Readers, any thread.
    std::shared_ptr<const Account> FindAccount(const std::string& id) const;
    std::shared_ptr<const Room> FindRoom(const std::string& id) const;
    std::shared_ptr<Session> FindSession(const std::string& tokenHash) const;

    // Writer only (the write lock held).
    const std::unordered_map<std::string, std::shared_ptr<const Room>>& Rooms() const { return rooms_; }
    const std::unordered_map<std::string, std::shared_ptr<Session>>& Sessions() const { return sessions_; }
    // Public lobbies still taking players, oldest first, per mode.
    std::vector<std::string> OpenPublicLobbies(const std::string& mode) const;
    // Rooms that the ticker has to look at: running games and public lobbies on a timer.
    const std::set<std::string>& Timed() const { return timed_; }
    void Publish(std::vector<std::shared_ptr<const Account>> accounts,
                 std::vector<std::shared_ptr<const Room>> rooms,
                 std::vector<std::shared_ptr<Session>> sessions,
                 const std::vector<std::string>& droppedSessions);
    // The earliest event (a game's next move or deadline, a lobby's start) among the rooms
    // published since the last call; INT64_MAX when none.
    int64_t TakeEarliestEvent();
    // Forgets ended rooms from memory (they stay in the database).
    void Evict(const std::vector<std::string>& roomIds);
    size_t RoomCount() const;

  private:
    friend class Change;
    // A plain mutex, held only to find or swap a pointer: a reader-preferring rwlock
    // lets a steady stream of polls keep the writer out.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Account>> accounts_;
    std::unordered_map<std::string, std::shared_ptr<const Room>> rooms_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    // Writer-side indexes, kept by Publish.
    std::map<std::pair<int64_t, std::string>, std::string> publicLobbies_;  // (created, id) -> mode
    std::set<std::string> timed_;
    int64_t earliestEvent_ = INT64_MAX;
};

// The texts that readers serve, made once a record is final.
void MakeTexts(Account& account);
void MakeTexts(Room& room);

// One change of the model: records are copied on first edit, written to SQLite in one
// transaction by Commit, and published only once that transaction has committed. A change
// that is dropped without Commit leaves no trace.
//
// A change made on top of another (a request's, inside the writer's batch) reads through
// it, and its Commit only hands its records to it: the batch's Commit writes them all in
// one transaction. Dropping the inner change drops only what it did.
class Change {
  public:
    Change(State& state, Store& store, int64_t nowMs) : state_(state), store_(store), nowMs_(nowMs) {}
    Change(Change& batch, int64_t nowMs)
        : state_(batch.state_), store_(batch.store_), nowMs_(nowMs), batch_(&batch) {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    int64_t Now() const { return nowMs_; }

    const Account* FindAccount(const std::string& id) const;
    Account* EditAccount(const std::string& id);
    Account& AddAccount(Account account);

    const Room* FindRoom(const std::string& id) const;
    Room* EditRoom(const std::string& id);
    Room& AddRoom(Room room);
    // The rooms this change (and the batch under it) has edited or added, not yet published.
    std::vector<const Room*> PendingRooms() const;

    void AddSession(std::shared_ptr<Session> session);
    void TouchSession(const std::shared_ptr<Session>& session, int64_t lastUsedMs);
    void DropSession(const std::string& tokenHash);

    // Moves coins into (amount > 0) or out of an account, with its ledger line.
    void MoveGold(Account& account, int64_t amount, const std::string& reason);

    bool Empty() const;
    // Writes everything in one transaction; publishes on success. A failed commit
    // rolls back and publishes nothing. A change on top of a batch hands its records
    // to the batch and always succeeds.
    Status Commit();

  private:
    // The record as this change sees it: its own copy, the batch's, or the published one.
    const Account* SeenAccount(const std::string& id) const;
    const Room* SeenRoom(const std::string& id) const;
    void MergeInto(Change& batch);
    void Clear();

    State& state_;
    Store& store_;
    int64_t nowMs_;
    Change* batch_ = nullptr;
    std::map<std::string, std::shared_ptr<Account>> accounts_;
    std::map<std::string, std::shared_ptr<Room>> rooms_;
    std::vector<std::shared_ptr<Session>> newSessions_;
    std::vector<std::pair<std::shared_ptr<Session>, int64_t>> touched_;
    std::vector<std::string> droppedSessions_;
    std::vector<std::pair<std::string, LedgerEntry>> ledger_;
};

}  // namespace server
