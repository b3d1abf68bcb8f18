#pragma once
// SQLite storage: WAL mode, prepared statements only. Every write happens inside a
// transaction that State's Change opens and commits before the request is answered.
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/Model.h"
#include "server/Result.h"

namespace server {

class Statement {
  public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return stmt_ != nullptr; }
    Statement& Bind(int index, const std::string& text);
    Statement& Bind(int index, int64_t value);
    // SQLITE_ROW, SQLITE_DONE or an error code; Reset() before binding again.
    int Step();
    void Reset();
    std::string Text(int column) const;
    int64_t Int(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

struct RoomRow {
    std::string id;
    std::string status;
    std::string data;  // the room as JSON text
};

// Copies the WAL back into the database from a connection of its own, off the path of
// the requests: a checkpoint inside a commit would hold every change behind its fsync.
// A log left over once the writes have stopped is cut to nothing here; one that a busy
// writer never lets it catch up with is cut by the writer itself (Store::CutLog), which
// a checkpointer waiting for the writer's lock would never get.
class Checkpointer {
  public:
    // Frames (pages) past which the log is to be cut: 16 MB of 4 KB pages.
    static constexpr int kTruncateFrames = 4096;

    static std::unique_ptr<Checkpointer> Open(const std::string& path);
    ~Checkpointer();
    // One pass; false when the checkpoint failed (`LastError` tells why).
    bool Run();
    // Frames in the log after the last pass; any thread.
    int LogFrames() const { return logFrames_.load(std::memory_order_relaxed); }
    // The log has been cut (by the writer).
    void Cut() { logFrames_.store(0, std::memory_order_relaxed); }
    const std::string& LastError() const { return error_; }

  private:
    explicit Checkpointer(sqlite3* db) : db_(db) {}
    bool Checkpoint(int mode, int& logFrames, int& copied);
    sqlite3* db_ = nullptr;
    std::atomic<int> logFrames_{0};
    int lastFrames_ = 0;
    std::string error_;
};

class Store {
  public:
    // Opens (and creates on first use) the database at `path`.
    static Result<std::unique_ptr<Store>> Open(const std::string& path);
    ~Store();

    // Copies the whole log back and cuts it to nothing; the writer calls it between
    // transactions when the log has grown too long.
    bool CutLog();

    bool Begin();
    bool Commit();
    void Rollback();

    bool PutAccount(const Account& account);
    bool PutSession(const Session& session, int64_t lastUsedMs);
    bool DropSession(const std::string& tokenHash);
    bool AddLedger(const std::string& accountId, const LedgerEntry& entry);
    bool PutRoom(const std::string& id, const std::string& status, int64_t updatedMs,
                 const std::string& data);

    bool LoadAccounts(const std::function<void(Account)>& each);
    bool LoadSessions(const std::function<void(const std::string& hash, const std::string& accountId,
                                               int64_t createdMs, int64_t lastUsedMs)>& each);
    // Rooms still running, and ended ones touched since `endedSinceMs`.
    bool LoadRooms(int64_t endedSinceMs, const std::function<void(RoomRow)>& each);
    std::vector<LedgerEntry> Ledger(const std::string& accountId, int limit);
    bool RoomExists(const std::string& id);
    // Deletes up to `limit` ended or cancelled rooms last written before `beforeMs`; answers
    // how many went, -1 on failure.
    int DeleteEndedRooms(int64_t beforeMs, int limit);

    std::string LastError() const;

  private:
    explicit Store(sqlite3* db);
    bool Exec(const char* sql);
    bool Prepare();

    sqlite3* db_ = nullptr;
    std::unique_ptr<Statement> begin_, commit_, rollback_, putAccount_, putSession_, dropSession_, addLedger_,
        putRoom_, ledger_, roomExists_, deleteEnded_;
};

}  // namespace server
