#pragma once
// Storage behind one interface, with two implementations: SQLite for one process
// (SqliteStore.h) and PostgreSQL for several instances in front of one database
// (PgStore.h). Every write happens inside a transaction that a Change opens and commits
// before the request is answered. Storage reports its own errors (StoreError); only the
// HTTP layer turns them into answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/core/Records.h"
#include "server/core/Result.h"

namespace server {

struct StoreError {
    enum class Kind {
        Failed,       // the statement or the data is at fault; trying again will not help
        Unavailable,  // the database cannot be reached now; it may come back
        Conflict,     // another transaction got in the way (deadlock, same new key): try again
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
};

struct SessionRow {
    std::string tokenHash;
    std::string accountId;
    int64_t createdMs = 0;
    int64_t lastUsedMs = 0;
};

// A record that another instance has changed, as the database tells it.
struct Changed {
    enum class Kind { Account, Room, Session } kind = Kind::Room;
    std::string id;  // account id, room id or token hash
    int64_t version = 0;
};

// A shared store's second connection: it hears what other instances commit and reads
// the records they changed, off the writer's connection.
class ChangeFeed {
  public:
    virtual ~ChangeFeed() = default;
    // Waits up to `timeoutMs` for news of other instances' commits and adds them to `out`.
    // False when the connection was lost: news may have been missed, and the next call
    // connects again (true once it is back, with `resync` set).
    virtual bool Wait(int timeoutMs, std::vector<Changed>& out, bool& resync) = 0;
    virtual bool ReadAccount(const std::string& id, std::optional<Account>& out) = 0;
    virtual bool ReadRoom(const std::string& id, std::optional<RoomRow>& out) = 0;
    virtual bool ReadSession(const std::string& tokenHash, std::optional<SessionRow>& out) = 0;
    virtual bool ReadAll(const std::function<void(Account)>& account,
                         const std::function<void(RoomRow)>& room, int64_t endedSinceMs) = 0;
    virtual std::string LastError() const = 0;
};

class Store {
  public:
    virtual ~Store() = default;

    // True when other processes share the database: a change then reads each record it
    // uses from the database under a row lock, and tells the others what it wrote.
    virtual bool Shared() const = 0;
    // Where the data lives, for messages: a file path, or a URI without its password.
    virtual std::string Address() const = 0;
    virtual const StoreError& LastError() const = 0;
    // True once the store found its data gone from under it (a database file deleted or
    // replaced): writes are refused, and the process should end with a failure.
    virtual bool Lost() const { return false; }

    // Copies the store's write-ahead log back and has the next transaction write it from
    // its start, between transactions; true when it is so (a store without a log of its
    // own has nothing to cut).
    virtual bool CutLog() { return true; }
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

    virtual bool Begin() = 0;
    virtual bool Commit() = 0;
    virtual void Rollback() = 0;

    // `fresh`: the record is new; a shared store refuses a key that exists already.
    virtual bool PutAccount(const Account& account, bool fresh) = 0;
    virtual bool PutSession(const Session& session, int64_t lastUsedMs) = 0;
    // Drops the session unless it has been used since `unusedSinceMs` (by any instance).
    virtual bool DropSession(const std::string& tokenHash, int64_t unusedSinceMs) = 0;
    virtual bool AddLedger(const std::string& accountId, const LedgerEntry& entry) = 0;
    // `dueMs`: when time next has to pass in the room (0 never).
    virtual bool PutRoom(const RoomRow& row, int64_t updatedMs, int64_t dueMs, bool fresh) = 0;

    virtual bool LoadAccounts(const std::function<void(Account)>& each) = 0;
    virtual bool LoadSessions(const std::function<void(const std::string& hash, const std::string& accountId,
                                                       int64_t createdMs, int64_t lastUsedMs)>& each) = 0;
    // Rooms still running, and ended ones touched since `endedSinceMs`.
    virtual bool LoadRooms(int64_t endedSinceMs, const std::function<void(RoomRow)>& each) = 0;
    virtual StoreResult<std::vector<LedgerEntry>> Ledger(const std::string& accountId, int limit) = 0;
    virtual bool RoomExists(const std::string& id) = 0;
    // Deletes up to `limit` ended or cancelled rooms last written before `beforeMs`, with
    // their stories; answers how many went, -1 on failure.
    virtual int DeleteEndedRooms(int64_t beforeMs, int limit) = 0;

    // Shared stores only, inside a transaction. The latest committed record, locked until
    // the transaction ends; `skipLocked`: none when another transaction holds it.
    virtual bool LockAccount(const std::string& id, std::optional<Account>& out);
    virtual bool LockRoom(const std::string& id, bool skipLocked, std::optional<RoomRow>& out);
    // Rooms whose time has come by `nowMs`, the most overdue first.
    virtual bool DueRooms(int64_t nowMs, int limit, std::vector<std::string>& out);
    // Tells the other instances, once the transaction commits, what it changed.
    virtual bool Notify(const std::vector<Changed>& changes);
    // A connection of its own that hears the other instances; null for a private store.
    virtual std::unique_ptr<ChangeFeed> Follow();
};

}  // namespace server
