#pragma once
// The published, in-memory model that answers reads without touching the database, and
// the unit of work through which every change goes.
//
// Locking: only the writer thread (service/Writer.h), or with a shared store its lanes,
// changes the model through Changes. With a store of its own the writer reads the maps
// freely; after a transaction has committed, its new records are swapped in under
// `mutex_`. Readers (the room poll) take `mutex_` just long enough to copy a shared
// pointer and keep the immutable record it points to. The calls below are grouped by what
// they may do to their caller: never block, wait, or read the database.
//
// With a shared store the database is the truth and this model is a cache: a Change reads
// every record it uses from the database under a row lock, and what other instances
// commit comes in through Follower (Follower.h), which publishes it here as well. A record
// is only ever replaced by a newer version of itself.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/core/Records.h"
#include "server/core/Result.h"
#include "server/core/ThreadSafety.h"
#include "server/model/Parked.h"
#include "server/storage/Codec.h"
#include "server/storage/Store.h"

namespace server {

// Fetches what the cache misses, for a shared store: a record another instance made a
// moment ago and whose news has not come in yet.
class MissLoader {
  public:
    virtual ~MissLoader() = default;
    // Reads the session and its account on the loader's own thread and publishes them; then
    // calls `done` there, found or not: `read` is false when the database could not be asked
    // (the session may exist). False when too many wait already (`done` is dropped).
    virtual bool LoadSession(const std::string& tokenHash, std::function<void(bool read)> done) = 0;
    virtual std::shared_ptr<const Room> LoadRoom(const std::string& id) = 0;
    // Reads the room on the loader's own thread and publishes it: a held room whose news were
    // left unread (State::SkipUnlessServed). Dropped when too many wait already.
    virtual void RefreshRoom(const std::string& id) = 0;
    // Reads the records again, off the caller's thread, and publishes what is newer: a change
    // whose commit went unanswered (OutcomeUnknown) may have been kept, and this instance
    // never hears its own news.
    virtual void Reread(const std::vector<Changed>& records) = 0;
};

class State {
  public:
    // ---- Never blocks: a short lock, held to find or swap a pointer. Any thread.
    std::shared_ptr<const Account> FindAccount(const std::string& id) const EXCLUDES(mutex_);
    std::shared_ptr<const Room> FindRoom(const std::string& id) const EXCLUDES(mutex_);
    std::shared_ptr<Session> FindSession(const std::string& tokenHash) const EXCLUDES(mutex_);
    size_t RoomCount() const EXCLUDES(mutex_);
    // Shared stores: whether the account and the room a read of it shows (`roomId`, else the
    // account's own) are published at least at the versions this instance has heard of.
    bool Current(const std::string& accountId, const std::string& roomId) const EXCLUDES(mutex_);
    // The same of the room alone.
    bool RoomCurrent(const std::string& roomId) const EXCLUDES(mutex_);
    // Whether news of the room were heard that are being read: not Current, and not skipped.
    bool RoomComing(const std::string& roomId) const EXCLUDES(mutex_);
    // Shared stores: a running game's news are read as they come only while this instance
    // serves it (a player's read of it here in the last kServedMs, ServeRead); the news of any
    // other game are heard and not read, and the game is read once a read waits for it
    // (AwaitCurrent) or at the follower's next catch-up. Behind a proxy that sends each
    // game's polls and moves to one instance, the others then read its changes only now and
    // then. The follower's call: true when the news of this held running game are to be left
    // unread (it is Skipped until it is published at the version heard).
    bool SkipUnlessServed(const std::string& roomId) EXCLUDES(mutex_);
    bool Skipped(const std::string& roomId) const EXCLUDES(mutex_);
    // A player's read of the account and of the room it shows came here: the room counts as
    // served, and the answer is Current's, in the same look.
    bool ServeRead(const std::string& accountId, const std::string& roomId) EXCLUDES(mutex_);
    // Shared stores: news that a room or an account has reached `version` elsewhere; reads
    // of it wait until that version is published.
    void Heard(const std::string& roomId, int64_t version) EXCLUDES(mutex_);
    void HeardAccount(const std::string& accountId, int64_t version) EXCLUDES(mutex_);
    // Shared stores: the rooms in memory that are still active and the accounts seated in
    // them, with the versions published, at most `maxRooms` rooms. What a follower asks the
    // database about now and then, for news that never came.
    std::vector<Changed> Following(size_t maxRooms) const EXCLUDES(mutex_);
    // Before any thread reads the model.
    void SetMissLoader(MissLoader* loader) { loader_ = loader; }

    // ---- May wait, but never on the caller's thread: the read is parked and `wake` or `done`
    // runs later on another thread.
    // Parks a read that is not Current until it is (`wake(true)`) or `waitMs` has passed
    // (`wake(false)`); Current when it is already (`wake` is not called), Full when too many
    // reads wait.
    ParkedReads::Outcome AwaitCurrent(const std::string& accountId, const std::string& roomId, int waitMs,
                                      ParkedReads::Wake wake) EXCLUDES(mutex_);
    // A session this instance has not seen, read off the caller's thread by the miss loader.
    // False when there is no miss loader or it is full; else `done` runs on its thread once
    // the session is published or known to be missing (`read`), or could not be read.
    bool LoadSession(const std::string& tokenHash, std::function<void(bool read)> done) const;
    // The records of a change whose outcome is unknown: read again through the miss loader.
    void Reread(const std::vector<Changed>& records) {
        if (loader_) loader_->Reread(records);
    }

    // ---- May read the database, on the caller's thread (bounded by the store's timeout): a
    // shared store's room that the cache misses.
    std::shared_ptr<const Room> FindOrLoadRoom(const std::string& id) const EXCLUDES(mutex_);

    // ---- Never blocks; the writer's (on the writer thread or its lanes, service/Writer.h),
    // and Publish the follower's too.
    std::vector<std::shared_ptr<const Room>> Rooms() const EXCLUDES(mutex_);
    std::vector<std::shared_ptr<Session>> Sessions() const EXCLUDES(mutex_);
    // Public lobbies still taking players, oldest first, per mode.
    std::vector<std::string> OpenPublicLobbies(rules::Mode mode) const EXCLUDES(indexMutex_);
    // Rooms that the ticker has to look at: running games and public lobbies on a timer.
    std::vector<std::string> Timed() const EXCLUDES(indexMutex_);
    // Swaps the records in, each unless a newer version of it is there already.
    void Publish(std::vector<std::shared_ptr<const Account>> accounts,
                 std::vector<std::shared_ptr<const Room>> rooms,
                 std::vector<std::shared_ptr<Session>> sessions,
                 const std::vector<std::string>& droppedSessions) EXCLUDES(mutex_, indexMutex_);
    // The earliest event (a game's next move or deadline, a lobby's start) among the rooms
    // published since the last call; INT64_MAX when none.
    int64_t TakeEarliestEvent() EXCLUDES(indexMutex_);
    // The same without taking it: what TakeEarliestEvent would answer now.
    int64_t EarliestEvent() const EXCLUDES(indexMutex_);
    // Forgets ended rooms from memory (they stay in the database).
    void Evict(const std::vector<std::string>& roomIds) EXCLUDES(mutex_);

  private:
    friend class Change;
    // The writer's own reads of the published records, without the lock: with a store of its
    // own the writer thread is the only one that changes the maps (Publish, Evict), and a
    // read beside a reader's read needs no lock.
    const Account* FindAccountOnWriter(const std::string& id) const NO_THREAD_SAFETY_ANALYSIS;
    const Room* FindRoomOnWriter(const std::string& id) const NO_THREAD_SAFETY_ANALYSIS;

    // A plain mutex, held only to find or swap a pointer: a reader-preferring rwlock
    // lets a steady stream of polls keep the writer out.
    mutable Mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Account>> accounts_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, std::shared_ptr<const Room>> rooms_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_ GUARDED_BY(mutex_);
    // room id -> version heard of, not yet here; and the same of accounts
    std::unordered_map<std::string, int64_t> heard_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, int64_t> heardAccounts_ GUARDED_BY(mutex_);
    bool CurrentLocked(const std::string& accountId, const std::string& roomId) const REQUIRES(mutex_);
    bool RoomCurrentLocked(const std::string& roomId) const REQUIRES(mutex_);
    // The room a read of the account shows: `roomId`, else the account's own ("" for none).
    const std::string& ShownRoomLocked(const std::string& accountId, const std::string& roomId) const
        REQUIRES(mutex_);
    static constexpr int64_t kServedMs = 5000;
    // held room id -> steady ms of the last player's read of it here; and the held rooms whose
    // news were heard and left unread. Both only of rooms in rooms_.
    std::unordered_map<std::string, int64_t> served_ GUARDED_BY(mutex_);
    std::unordered_set<std::string> skipped_ GUARDED_BY(mutex_);
    // At most this many reads wait for news at once; more are refused (503).
    mutable ParkedReads parked_{10000};
    MissLoader* loader_ = nullptr;
    // Writer-side indexes, kept by Publish (which a follower may call too).
    mutable Mutex indexMutex_ ACQUIRED_AFTER(mutex_);
    // (created, id) -> mode
    std::map<std::pair<int64_t, std::string>, rules::Mode> publicLobbies_ GUARDED_BY(indexMutex_);
    std::set<std::string> timed_ GUARDED_BY(indexMutex_);
    int64_t earliestEvent_ GUARDED_BY(indexMutex_) = INT64_MAX;
};

// The texts that readers serve, made once a record is final.
void MakeTexts(Account& account);
void MakeTexts(Room& room);
// The room as the database keeps it, and back. The story table takes a game's lines a whole
// block at a time; the newest, fewer than a block, ride in the room's own row (StoryTail).
// The row carries the lines that complete the table's blocks (Room::storyStored tells what it
// holds), and says when the oldest may go.
RoomRow ToRow(const Room& room);
std::optional<Room> FromRow(const RoomRow& row, bool& gameLost);
// The story lines the table holds once the room is written: those numbered up to this.
int64_t StoryInTable(const Room& room);
// Gives the room's game the story read with its row: the table's lines, then the row's own.
// A game stored in the old form, with its story inside, keeps that one, and the room's next
// write moves it over.
void ReadStory(const RoomRow& row, const StoryTail& tail, Room& room);
// When time next has to pass in the room: a running game's next move or deadline, a lobby's
// start; 0 never. The published record keeps it (Room::nextEventMs).
int64_t NextEventMs(const Room& room);

// One change of the model: records are copied on first edit, written in one transaction
// by Commit, and published only once that transaction has committed. A change that is
// dropped without Commit leaves no trace.
//
// With a shared store the transaction begins at the first record the change reads: each
// is read under a row lock and held until the end, so that concurrent changes on other
// instances wait for each other; a storage error on the way is kept and returned by Commit.
//
// A change made on top of another (a request's, inside the writer's batch) reads through
// it, and its Commit only hands its records to it: the batch's Commit writes them all in
// one transaction. Dropping the inner change drops only what it did.
class Change {
  public:
    Change(State& state, Store& store, int64_t nowMs) : state_(state), store_(store), nowMs_(nowMs) {}
    Change(Change& batch, int64_t nowMs)
        : state_(batch.state_), store_(batch.store_), nowMs_(nowMs), batch_(&batch) {}
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    int64_t Now() const { return nowMs_; }
    // The store the change is written to: a read on the change's own connection.
    Store& Storage() const { return store_; }

    const Account* FindAccount(const std::string& id) const;
    Account* EditAccount(const std::string& id);
    Account& AddAccount(Account account);

    const Room* FindRoom(const std::string& id) const;
    Room* EditRoom(const std::string& id);
    Room& AddRoom(Room room);
    // The rooms this change (and the batch under it) has edited or added, not yet published.
    std::vector<const Room*> PendingRooms() const;
    // Shared stores: takes the room for this change unless another transaction holds it.
    bool ClaimRoom(const std::string& id);

    void AddSession(std::shared_ptr<Session> session);
    void TouchSession(const std::shared_ptr<Session>& session, int64_t lastUsedMs);
    // Drops the session unless it has been used since `unusedSinceMs`.
    void DropSession(const std::string& tokenHash, int64_t unusedSinceMs);

    // Moves coins into (amount > 0) or out of an account, with its ledger line.
    void MoveGold(Account& account, int64_t amount, const std::string& reason);

    // Answers kept under an Idempotency-Key (KeptAnswer, storage/Store.h), written with the
    // change: the one kept under the key since `sinceMs`, this change's and its batch's too.
    // With a shared store the key stays locked until the change ends.
    StoreResult<std::optional<KeptAnswer>> FindKept(const std::string& scope, const std::string& keyHash,
                                                    int64_t sinceMs);
    StoreResult<int> CountKept(const std::string& scope, int64_t sinceMs);
    void Keep(KeptAnswer answer);
    // The events a rate limit counts, written with the change; one `evenIfRefused` is kept
    // also when the change is refused (a wrong password is counted, though nothing else is).
    StoreResult<Tally> CountEvents(const std::string& kind, const std::string& key, int64_t sinceMs);
    void AddEvent(const std::string& kind, const std::string& key, bool evenIfRefused);
    // For a refused change: drops everything but the events counted even so; false when
    // nothing is left to write.
    bool KeepOnlyRefusalEvents();

    bool Empty() const;
    // A storage error met while reading, before Commit.
    bool Broken() const { return batch_ ? batch_->Broken() : failed_.has_value(); }
    // For a change that writes nothing (refused, or nothing to do): ends its transaction, if
    // any. A Conflict when what the change was decided on has moved on in the database
    // meanwhile: its answer does not stand, and the change is to be made again.
    StoreStatus EndUnchanged();
    // Writes everything in one transaction; publishes on success. A failed commit (or a
    // change that met a storage error) rolls back and publishes nothing. A change on top
    // of a batch hands its records to the batch and always succeeds.
    StoreStatus Commit();

  private:
    // The record as this change sees it: its own copy, the batch's, or the base one.
    const Account* SeenAccount(const std::string& id) const;
    const Room* SeenRoom(const std::string& id) const;
    void MergeInto(Change& batch);
    // The record as the change found it: the published one, or with a shared store the
    // one read under lock. Null when there is none (or on a storage error).
    const Account* BaseAccount(const std::string& id) const;
    const Room* BaseRoom(const std::string& id, bool skipLocked = false) const;
    bool Open() const;
    // Keeps the first storage error: the change is refused with it.
    void Broke(StoreError error) const;
    // Rolls back the open transaction, if any.
    void Abandon() const;
    void Clear();

    State& state_;
    Store& store_;
    int64_t nowMs_;
    Change* batch_ = nullptr;
    std::map<std::string, std::shared_ptr<Account>> accounts_;
    std::map<std::string, std::shared_ptr<Room>> rooms_;
    std::set<std::string> addedAccounts_, addedRooms_;  // made by this change
    std::vector<std::shared_ptr<Session>> newSessions_;
    std::vector<std::pair<std::shared_ptr<Session>, int64_t>> touched_;
    std::vector<std::pair<std::string, int64_t>> droppedSessions_;
    std::vector<std::pair<std::string, LedgerEntry>> ledger_;
    struct Event {
        std::string kind, key;
        int64_t atMs;
        bool evenIfRefused;
    };
    std::vector<KeptAnswer> kept_;
    std::vector<Event> events_;
    // Shared stores: the records read under lock (null: none with that id), the open
    // transaction, the first storage error.
    mutable std::map<std::string, std::shared_ptr<const Account>> lockedAccounts_;
    mutable std::map<std::string, std::shared_ptr<const Room>> lockedRooms_;
    mutable bool open_ = false;
    mutable std::optional<StoreError> failed_;
};

}  // namespace server
