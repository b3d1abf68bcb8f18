#pragma once
// Storage behind one interface, with two implementations: SQLite for one process
// (SqliteStore.h) and PostgreSQL for several instances in front of one database
// (PgStore.h). Every write happens inside a transaction that a Change opens and commits
// before the request is answered. Storage reports its own errors (StoreError); only the
// HTTP layer turns them into answers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/core/Metrics.h"
#include "server/core/Records.h"
#include "server/core/Result.h"

namespace server {

struct StoreError {
    enum class Kind {
        Failed,       // the statement or the data is at fault; trying again will not help
        Unavailable,  // the database cannot be reached now; it may come back
        Conflict,     // another transaction got in the way (deadlock, same new key): try again
        // The commit went out and no answer came: it may have been kept or not. Nothing was
        // published; only a request that can tell its own repeat may be tried again.
        OutcomeUnknown,
    };
    Kind kind = Kind::Failed;
    std::string message;  // for the log: never shown to players, never holds a password
};

template <typename T>
using StoreResult = Result<T, StoreError>;
using StoreStatus = StoreResult<Done>;

struct RoomRow {
    std::string id;
    std::string status;
    std::string data;       // the room as JSON text, its game's story left out
    int64_t version = 0;    // how many times the room was written (shared stores)
    int64_t startAtMs = 0;  // a public lobby's start (shared stores)
    // The game's story, kept apart and only ever added to: lines oldest first, the newest
    // numbered `told`. Read, the newest rules::kLogLines lines; written, the lines the
    // database does not hold yet.
    std::vector<std::string> story = {};
    int64_t told = 0;
    // Written: lines numbered up to this go first (0 none), a few at a time.
    int64_t forgetThrough = 0;
    // Read under lock with a version the reader holds already: that is the stored one, and
    // only `id` and `version` were read.
    bool known = false;
    // Read with what the reader holds (HeldRoom): `story` holds only the lines numbered past
    // this, and the reader's own come before them; 0: the newest lines, as always.
    int64_t storyAfter = 0;
};

// What a reader holds of a room it reads again: its version (0: none), and the newest line
// of the story table it holds with its number (0: none), so that only the lines past it are
// read, as long as the table holds that same line.
struct HeldRoom {
    std::string id;
    int64_t version = 0;
    int64_t storyFrom = 0;
    std::string anchor;  // the text of line `storyFrom`
};

struct SessionRow {
    std::string tokenHash;
    std::string accountId;
    int64_t createdMs = 0;
    int64_t lastUsedMs = 0;
};

// The answer a change was given under an Idempotency-Key, kept with the change so that the
// client's retry of the same request is answered the same and changes nothing.
// How long a kept answer is given again: a client's retries of one request come within it.
inline constexpr int64_t kKeptAnswerMs = 10 * 60 * 1000;

struct KeptAnswer {
    std::string scope;        // whose key it is: an account, or the address a sign-up came from
    std::string keyHash;      // the key's hash: the key itself is the client's secret
    std::string requestHash;  // the hash of the request the key was first sent with
    std::string memo;         // what the answer is made from, sealed with the key
    int64_t atMs = 0;
};

// Events of one kind and key within a window, as a rate limit counts them.
struct Tally {
    int count = 0;
    int64_t oldestMs = 0;  // the oldest event counted; 0 when none
};

// A record that another instance has changed, as the database tells it.
struct Changed {
    enum class Kind { Account, Room, Session } kind = Kind::Room;
    std::string id;  // account id, room id or token hash
    int64_t version = 0;
};

// What a feed heard in one wait: other instances' changes, oldest first, and whether the
// connection was made again first (news may have been missed: read everything anew).
struct News {
    std::vector<Changed> changes;
    bool resync = false;
};

// A shared store's second connection: it hears what other instances commit and reads
// the records they changed, off the writer's connection.
class ChangeFeed {
  public:
    virtual ~ChangeFeed() = default;
    // Waits up to `timeoutMs` for news of other instances' commits. Unavailable when the
    // connection was lost: news may have been missed, and the next call connects again
    // (with `resync` set once it is back).
    [[nodiscard]] virtual StoreResult<News> Wait(int timeoutMs) = 0;
    // The latest committed record, none when there is no such record.
    [[nodiscard]] virtual StoreResult<std::optional<Account>> ReadAccount(const std::string& id) = 0;
    [[nodiscard]] virtual StoreResult<std::optional<RoomRow>> ReadRoom(const std::string& id) = 0;
    [[nodiscard]] virtual StoreResult<std::optional<SessionRow>> ReadSession(
        const std::string& tokenHash) = 0;
    // The same for many records in one statement each, for a follower's batch of news: the
    // rooms of `held` stored at a newer version than held, with the story lines past those
    // held (RoomRow::storyAfter); the accounts (ids and the versions held) stored at a newer
    // version; the sessions stored. Records missing, or not newer, are left out.
    [[nodiscard]] virtual StoreResult<std::vector<RoomRow>> ReadRooms(const std::vector<HeldRoom>& held) = 0;
    [[nodiscard]] virtual StoreResult<std::vector<Account>> ReadAccounts(
        const std::vector<Changed>& held) = 0;
    [[nodiscard]] virtual StoreResult<std::vector<SessionRow>> ReadSessions(
        const std::vector<std::string>& tokenHashes) = 0;
    [[nodiscard]] virtual StoreStatus ReadAll(const std::function<void(Account)>& account,
                                              const std::function<void(RoomRow)>& room,
                                              int64_t endedSinceMs) = 0;
    // The stored versions of the rooms and accounts of `records` (their versions ignored);
    // a record no longer stored is left out. A follower compares them with its own to find a
    // change whose news never came (an instance that stopped between its commit and its news).
    [[nodiscard]] virtual StoreResult<std::vector<Changed>> Versions(const std::vector<Changed>& records) = 0;
};

// What a store counts for the metrics page: each store fills what it has, on whatever thread
// does the work; the page reads it at any time. What a store does not have stays as it starts
// and is left off the page.
struct StoreCounters {
    std::atomic<int64_t> logBytes{-1};     // its write-ahead log in use; -1: no log of its own
    std::atomic<uint64_t> logRestarts{0};  // the log started over from its beginning by the writer
    // A store with a pool of connections sets `pooled`, and counts each time a connection was
    // asked for while none was free, and the seconds (in microseconds) such waits took.
    std::atomic<bool> pooled{false};
    std::atomic<uint64_t> poolWaits{0};
    std::atomic<uint64_t> poolWaitMicros{0};
};

class Store {
  public:
    virtual ~Store() = default;

    // Whether the database answers within `deadlineMs`, asked from any thread and never on the
    // writer's connection: the readiness check's question. It may wait up to the deadline.
    [[nodiscard]] virtual StoreStatus Probe(int deadlineMs) = 0;
    StoreCounters& Counters() { return counters_; }
    const StoreCounters& Counters() const { return counters_; }
    // Writes what Counters() holds.
    void WriteMetrics(MetricsText& page) const;

    // True when other processes share the database: a change then reads each record it
    // uses from the database under a row lock, and tells the others what it wrote.
    [[nodiscard]] virtual bool Shared() const = 0;
    // Where the data lives, for messages: a file path, or a URI without its password.
    [[nodiscard]] virtual std::string Address() const = 0;
    // True once the store found its data gone from under it (a database file deleted or
    // replaced): writes are refused, and the process should end with a failure.
    [[nodiscard]] virtual bool Lost() const { return false; }

    // Copies the store's write-ahead log back and has the next transaction write it from
    // its start, between transactions; a failure when it could not (a store without a log
    // of its own has nothing to cut).
    [[nodiscard]] virtual StoreStatus CutLog() { return Done{}; }
    // The store's own work in the background while it serves (SQLite: copying its write-ahead
    // log back, from a connection of its own), until the store ends; `quiet`: its failures are
    // not told on stderr.
    [[nodiscard]] virtual StoreStatus StartBackground(bool quiet) {
        (void)quiet;
        return Done{};
    }
    // Called by the writer between its batches, when no transaction is open: the moment for
    // what must not come inside one (SQLite starts a long log over here).
    virtual void BetweenBatches() {}

    // A shared store may hold a transaction's writes back and send them with its next read
    // or its commit, in one round trip: that call then answers their error.
    [[nodiscard]] virtual StoreStatus Begin() = 0;
    [[nodiscard]] virtual StoreStatus Commit() = 0;
    // Ends the open transaction, if any, writing nothing.
    [[nodiscard]] virtual StoreStatus Rollback() = 0;
    // Ends the open transaction of a change that writes nothing (refused, or with nothing to
    // do), whose answer stands only if what it was decided on is still stored: a Conflict
    // when a room taken on trust (LockRoom) has moved on since, to make the change again.
    [[nodiscard]] virtual StoreStatus EndUnchanged() { return Rollback(); }

    // `fresh`: the record is new; a shared store refuses a key that exists already.
    [[nodiscard]] virtual StoreStatus PutAccount(const Account& account, bool fresh) = 0;
    [[nodiscard]] virtual StoreStatus PutSession(const Session& session, int64_t lastUsedMs) = 0;
    // Drops the session unless it has been used since `unusedSinceMs` (by any instance).
    [[nodiscard]] virtual StoreStatus DropSession(const std::string& tokenHash, int64_t unusedSinceMs) = 0;
    [[nodiscard]] virtual StoreStatus AddLedger(const std::string& accountId, const LedgerEntry& entry) = 0;
    // `dueMs`: when time next has to pass in the room (0 never).
    [[nodiscard]] virtual StoreStatus PutRoom(const RoomRow& row, int64_t updatedMs, int64_t dueMs,
                                              bool fresh) = 0;

    [[nodiscard]] virtual StoreStatus LoadAccounts(const std::function<void(Account)>& each) = 0;
    [[nodiscard]] virtual StoreStatus LoadSessions(
        const std::function<void(const std::string& hash, const std::string& accountId, int64_t createdMs,
                                 int64_t lastUsedMs)>& each) = 0;
    // Rooms still running, and ended ones touched since `endedSinceMs`.
    [[nodiscard]] virtual StoreStatus LoadRooms(int64_t endedSinceMs,
                                                const std::function<void(RoomRow)>& each) = 0;
    [[nodiscard]] virtual StoreResult<std::vector<LedgerEntry>> Ledger(const std::string& accountId,
                                                                       int limit) = 0;
    // Its value says whether a room is stored under `id`; the result's own truth only that
    // the store could tell.
    [[nodiscard]] virtual StoreResult<bool> RoomExists(const std::string& id) = 0;
    // Deletes up to `limit` ended or cancelled rooms last written before `beforeMs`, with
    // their stories; answers how many went.
    [[nodiscard]] virtual StoreResult<int> DeleteEndedRooms(int64_t beforeMs, int limit) = 0;

    // Answers and limits kept in the database (server/service/Limits.h). Inside the change's
    // transaction with a shared store, which holds a lock on the key until it ends, so that
    // instances counting or answering under the same key take turns.
    //
    // The answer kept under the key since `sinceMs`, if any.
    [[nodiscard]] virtual StoreResult<std::optional<KeptAnswer>> FindKept(const std::string& scope,
                                                                          const std::string& keyHash,
                                                                          int64_t sinceMs) = 0;
    // How many answers the scope has kept since `sinceMs`.
    [[nodiscard]] virtual StoreResult<int> CountKept(const std::string& scope, int64_t sinceMs) = 0;
    // Keeps the answer, in place of one kept under the same key before `sinceMs`; a shared
    // store refuses a fresher one with a Conflict.
    [[nodiscard]] virtual StoreStatus PutKept(const KeptAnswer& answer, int64_t sinceMs) = 0;
    // The events of `kind` under `key` since `sinceMs`.
    [[nodiscard]] virtual StoreResult<Tally> CountEvents(const std::string& kind, const std::string& key,
                                                         int64_t sinceMs) = 0;
    [[nodiscard]] virtual StoreStatus AddEvent(const std::string& kind, const std::string& key,
                                               int64_t atMs) = 0;
    // Deletes up to `limit` answers kept before `keptBeforeMs` and as many events before
    // `eventsBeforeMs`; answers how many went.
    [[nodiscard]] virtual StoreResult<int> PurgeKept(int64_t keptBeforeMs, int64_t eventsBeforeMs,
                                                     int limit) = 0;

    // Shared stores only, inside a transaction. The latest committed record, locked until
    // the transaction ends (none when there is no such record); `skipLocked`: none when
    // another transaction holds it. A room stored at `knownVersion` (the reader's copy; 0
    // none) is answered `known`, without its data: the reader's copy is the stored one. With
    // `mayTrust` (no newer version has been heard of) the store may take a known room on
    // trust and lock it later in the transaction, checking the version then: a room that had
    // moved on fails the commit as a Conflict, and the change is made again (the store then
    // locks that room first).
    [[nodiscard]] virtual StoreResult<std::optional<Account>> LockAccount(const std::string& id);
    [[nodiscard]] virtual StoreResult<std::optional<RoomRow>> LockRoom(const std::string& id, bool skipLocked,
                                                                       int64_t knownVersion, bool mayTrust);
    // Rooms whose time has come by `nowMs`, the most overdue first.
    [[nodiscard]] virtual StoreResult<std::vector<std::string>> DueRooms(int64_t nowMs, int limit);
    // Tells the other instances, once the transaction commits, what it changed.
    [[nodiscard]] virtual StoreStatus Notify(const std::vector<Changed>& changes);
    // A connection of its own that hears the other instances; null for a private store.
    [[nodiscard]] virtual std::unique_ptr<ChangeFeed> Follow();

  private:
    StoreCounters counters_;
};

}  // namespace server
