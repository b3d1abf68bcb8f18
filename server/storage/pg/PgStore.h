#pragma once
// PostgreSQL storage for several instances in front of one database (libpq, parameterised
// statements only). The database is the truth: a change reads what it uses under row
// locks, writes in one transaction, and tells the other instances what it wrote through
// LISTEN/NOTIFY on the channel "velmora". A lost connection is made again at the next
// transaction; the schema is made on first start and carries its version.
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "server/storage/Store.h"

namespace server {

// One connection with the statements prepared on it.
class PgConnection {
  public:
    explicit PgConnection(std::string uri) : uri_(std::move(uri)) {}
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects (again, when the connection was lost) and prepares the statements, which
    // needs the schema to be there.
    bool Connect(bool prepare = true);
    bool Prepare();
    bool Connected() const;
    PGconn* Raw() const { return conn_; }
    // Runs a prepared statement; null on failure (LastError() tells why).
    using ResultPtr = std::unique_ptr<PGresult, void (*)(PGresult*)>;
    ResultPtr Run(const char* name, std::initializer_list<std::string> params);
    // Runs plain SQL without parameters.
    bool Exec(const char* sql);
    const StoreError& LastError() const { return error_; }
    void SetError(StoreError error) { error_ = std::move(error); }

  private:
    void Fail(const char* what, const PGresult* result);

    std::string uri_;
    PGconn* conn_ = nullptr;
    StoreError error_;
};

// The address for messages: the URI without its password.
std::string PgAddress(const std::string& uri);

class PgStore : public Store {
  public:
    static StoreResult<std::unique_ptr<PgStore>> Open(const std::string& uri);

    bool Shared() const override { return true; }
    std::string Address() const override { return address_; }
    const StoreError& LastError() const override { return conn_.LastError(); }

    bool Begin() override;
    bool Commit() override;
    void Rollback() override;

    bool PutAccount(const Account& account, bool fresh) override;
    bool PutSession(const Session& session, int64_t lastUsedMs) override;
    bool DropSession(const std::string& tokenHash, int64_t unusedSinceMs) override;
    bool AddLedger(const std::string& accountId, const LedgerEntry& entry) override;
    bool PutRoom(const RoomRow& row, int64_t updatedMs, int64_t dueMs, bool fresh) override;

    bool LoadAccounts(const std::function<void(Account)>& each) override;
    bool LoadSessions(const std::function<void(const std::string& hash, const std::string& accountId,
                                               int64_t createdMs, int64_t lastUsedMs)>& each) override;
    bool LoadRooms(int64_t endedSinceMs, const std::function<void(RoomRow)>& each) override;
    StoreResult<std::vector<LedgerEntry>> Ledger(const std::string& accountId, int limit) override;
    bool RoomExists(const std::string& id) override;
    int DeleteEndedRooms(int64_t beforeMs, int limit) override;

    bool LockAccount(const std::string& id, std::optional<Account>& out) override;
    bool LockRoom(const std::string& id, bool skipLocked, std::optional<RoomRow>& out) override;
    bool DueRooms(int64_t nowMs, int limit, std::vector<std::string>& out) override;
    bool Notify(const std::vector<Changed>& changes) override;
    std::unique_ptr<ChangeFeed> Follow() override;

  private:
    PgStore(std::string uri, std::string instance);

    std::string uri_;
    std::string address_;
    std::string instance_;  // names this process in its notifications
    PgConnection conn_;
};

}  // namespace server
