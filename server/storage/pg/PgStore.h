#pragma once
// PostgreSQL storage for several instances in front of one database (libpq, parameterised
// statements only). The database is the truth: a change reads what it uses under row
// locks (a room the instance holds at its stored version is taken as held, and its version
// checked under the lock with its write), writes in one transaction (a game's move is one
// statement), and tells the other instances what it wrote through
// LISTEN/NOTIFY on the channel "velmora". A lost connection is made again at the next
// transaction; the schema is made on first start and carries its version.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/storage/Store.h"
#include "server/storage/pg/PgConnection.h"
#include "server/storage/pg/PgNotifier.h"
#include "server/storage/pg/PgPipeline.h"
#include "server/storage/pg/PgProbe.h"

namespace server {

class PgStore : public Store {
  public:
    // `timeoutMs`: how long any exchange with the database may take (PgConnection.h); one
    // that takes longer fails, and a change it belonged to is not kept.
    static StoreResult<std::unique_ptr<PgStore>> Open(const std::string& uri,
                                                      int timeoutMs = kDefaultPgTimeoutMs);
    // One more store on the same database, on a connection of its own with the same timeout,
    // naming itself in its notifications as this one does: the instance's follower skips the
    // news of both.
    [[nodiscard]] StoreResult<std::unique_ptr<PgStore>> Another() const;

    bool Shared() const override { return true; }
    std::string Address() const override { return address_; }
    // On a connection of its own (PgProbe.h).
    StoreStatus Probe(int deadlineMs) override { return probe_.Ask(deadlineMs); }

    StoreStatus Begin() override;
    StoreStatus Commit() override;
    StoreStatus Rollback() override;
    StoreStatus EndUnchanged() override;

    StoreStatus PutAccount(const Account& account, bool fresh) override;
    StoreStatus PutSession(const Session& session, int64_t lastUsedMs) override;
    StoreStatus DropSession(const std::string& tokenHash, int64_t unusedSinceMs) override;
    StoreStatus AddLedger(const std::string& accountId, const LedgerEntry& entry) override;
    StoreStatus PutRoom(const RoomRow& row, int64_t updatedMs, int64_t dueMs, bool fresh) override;

    StoreStatus LoadAccounts(const std::function<void(Account)>& each) override;
    StoreStatus LoadSessions(const std::function<void(const std::string& hash, const std::string& accountId,
                                                      int64_t createdMs, int64_t lastUsedMs)>& each) override;
    StoreStatus LoadRooms(int64_t endedSinceMs, const std::function<void(RoomRow)>& each) override;
    StoreResult<std::vector<LedgerEntry>> Ledger(const std::string& accountId, int limit) override;
    StoreResult<bool> RoomExists(const std::string& id) override;
    StoreResult<int> DeleteEndedRooms(int64_t beforeMs, int limit) override;

    StoreResult<std::optional<KeptAnswer>> FindKept(const std::string& scope, const std::string& keyHash,
                                                    int64_t sinceMs) override;
    StoreResult<int> CountKept(const std::string& scope, int64_t sinceMs) override;
    StoreStatus PutKept(const KeptAnswer& answer, int64_t sinceMs) override;
    StoreResult<Tally> CountEvents(const std::string& kind, const std::string& key, int64_t sinceMs) override;
    StoreStatus AddEvent(const std::string& kind, const std::string& key, int64_t atMs) override;
    StoreResult<int> PurgeKept(int64_t keptBeforeMs, int64_t eventsBeforeMs, int limit) override;

    StoreResult<std::optional<Account>> LockAccount(const std::string& id) override;
    StoreResult<std::optional<RoomRow>> LockRoom(const std::string& id, bool skipLocked, int64_t knownVersion,
                                                 bool mayTrust) override;
    StoreResult<std::vector<std::string>> DueRooms(int64_t nowMs, int limit) override;
    StoreStatus Notify(const std::vector<Changed>& changes) override;
    std::unique_ptr<ChangeFeed> Follow() override;

  private:
    // `notifier`: the instance's, shared by its stores; null makes a new one.
    PgStore(std::string uri, std::string instance, int timeoutMs, std::shared_ptr<PgNotifier> notifier);
    // Connected, connecting again when the connection was lost since the last call.
    StoreStatus Reconnected();
    // A statement whose answer is needed now. Inside a transaction what waits to be sent
    // (its BEGIN, its writes) goes before it in the same round trip.
    // `decisive`: it carries the COMMIT (PgConnection::RunDecisive).
    StoreResult<PgConnection::ResultPtr> Ask(const char* name, std::vector<std::string> params,
                                             bool decisive = false);
    // A statement whose answer is only whether it ran: inside a transaction it waits for the
    // next one that is asked, at the latest the COMMIT, which then answers its failure.
    StoreStatus Tell(const char* name, std::vector<std::string> params);
    // After a commit: its news to the instance's notifier, waiting until they are out.
    StoreStatus TellNews();
    // The checks of the rooms taken unlocked go out, to be sent with the next statement.
    void SendChecks();
    // Runs `calls` in one round trip (RunPipeline), and after a conflict remembers which
    // rooms to lock first the next time.
    StoreResult<PgConnection::ResultPtr> Send(const std::vector<PgCall>& calls, bool decisive);

    std::string uri_;
    std::string address_;
    std::string instance_;  // names this process in its notifications
    int timeoutMs_;
    PgConnection conn_;
    PgProbe probe_{uri_};
    bool inTransaction_ = false;
    bool begun_ = false;                    // the transaction's BEGIN has been sent
    std::vector<PgCall> waiting_;           // to be sent with the next statement asked
    std::shared_ptr<PgNotifier> notifier_;  // tells the news of every store of the instance
    std::vector<Changed> news_;             // of the open transaction, told after its commit
    // Rooms the open transaction took at the version held without locking them (LockRoom).
    struct Unchecked {
        std::string id;
        int64_t version;
    };
    std::vector<Unchecked> unchecked_;  // not yet locked
    std::vector<std::string> taken_;    // all of them
    // Rooms to lock first when next taken: the last change on them was a conflict. Bounded:
    // past the bound it is forgotten, and those rooms may meet one more conflict.
    static constexpr size_t kMaxLockFirst = 4096;
    std::set<std::string> lockFirst_;
};

}  // namespace server
