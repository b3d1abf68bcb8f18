#pragma once
#include <sys/types.h>
// SQLite storage for one process: WAL mode, prepared statements only. The process's own
// model is the truth; this file keeps it across restarts.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/core/ThreadSafety.h"
#include "server/storage/Store.h"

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

// Copies the WAL back into the database from a connection of its own, off the path of
// the requests: a checkpoint inside a commit would hold every change behind its fsync.
// A log left over once the writes have stopped is cut to nothing here. A busy writer
// never leaves the log all copied when it begins its next transaction, so it would only
// grow: once it is long, the writer starts it over itself (Store::CutLog), right after a
// pass here has copied it all, so that the writer copies only what it wrote since. A pass
// flushes the database file itself, and before such a cut copies again what the writer
// wrote meanwhile until that is little, so that the cut, which holds every change, has
// little left to copy and flush. The writer never waits for a pass (a checkpoint waiting
// for the other's lock would wait for the busy handler's sleeps), and a pass waits for
// the writer's cut, which is short.
//
// Each pass also looks at the free space of the database's file system: while it is short
// (under twice the log's start-over size) the log starts over sooner, once it holds a quarter
// of what is free, and the writer's cut gives the log's file back too; below the set floor one
// warning is logged, and again only after the space came back above it.
class Checkpointer {
  public:
    // Frames (pages) past which the log is to be started over: 128 MB of 4 KB pages. Each
    // start holds the writer for the disk's flushes, so it should come seldom under load.
    static constexpr int kCutFrames = 32768;
    // Free space on the database's file system below which a warning is logged.
    static constexpr uint64_t kLowDiskBytes = uint64_t{256} << 20;

    // `cutFrames`: where the log is long (a test's short log). `lowDiskBytes`: the floor of
    // free space that is warned of; 0: none.
    static std::unique_ptr<Checkpointer> Open(const std::string& path, int cutFrames = kCutFrames,
                                              uint64_t lowDiskBytes = kLowDiskBytes);
    ~Checkpointer();
    // One pass; false when the checkpoint failed (`LastError` tells why).
    bool Run() EXCLUDES(pass_);
    // Frames in the log after the last pass; any thread.
    int LogFrames() const { return logFrames_.load(std::memory_order_relaxed); }
    int CutFrames() const { return cutFrames_; }
    // Frames past which the log starts over now: CutFrames, or fewer while the disk is short.
    int CutAt() const { return cutAt_.load(std::memory_order_relaxed); }
    // The file system had less than twice the log's start-over size free at the last pass.
    bool DiskShort() const { return diskShort_.load(std::memory_order_relaxed); }
    // The log is long and the last pass copied all of it: the moment for the writer's cut.
    bool ReadyToCut() const { return readyToCut_.load(std::memory_order_relaxed); }
    // Runs the writer's `cut` unless a pass is running; true when it ran and succeeded.
    bool CutBetweenPasses(const std::function<bool()>& cut) EXCLUDES(pass_);
    const std::string& LastError() const { return error_; }

  private:
    Checkpointer(sqlite3* db, std::string path, int cutFrames, uint64_t frameBytes, uint64_t lowDiskBytes)
        : db_(db),
          path_(std::move(path)),
          cutFrames_(cutFrames),
          frameBytes_(frameBytes),
          lowDiskBytes_(lowDiskBytes),
          cutAt_(cutFrames) {}
    // Reads the file system's free space: where the log starts over, and the warning.
    void WatchDisk() REQUIRES(pass_);
    bool Checkpoint(int mode, int& logFrames, int& copied);
    bool CopyAndFlush(int& logFrames, int& copied) REQUIRES(pass_);
    bool FlushDatabase();
    sqlite3* db_ = nullptr;
    const std::string path_;
    const int cutFrames_;
    const uint64_t frameBytes_;  // a page and its frame header
    const uint64_t lowDiskBytes_;
    Mutex pass_;  // held by a pass, and by the writer's cut
    bool warnedLow_ GUARDED_BY(pass_) = false;
    std::atomic<int> cutAt_;
    std::atomic<bool> diskShort_{false};
    std::atomic<int> logFrames_{0};
    std::atomic<bool> readyToCut_{false};
    int lastFrames_ GUARDED_BY(pass_) = 0;
    int lastCopied_ GUARDED_BY(pass_) = 0;  // the log's frames copied after the last pass
    // the log's frames as the writer's cut left them, until they change
    int framesCut_ GUARDED_BY(pass_) = -1;
    std::string error_;
};

class SqliteStore : public Store {
  public:
    // PRAGMA application_id of this server's databases ("VLMR"): a backup tells them by it.
    static constexpr int kApplicationId = 0x564C4D52;

    // Opens (and creates on first use, with its folder) the database at `path`; the
    // checkpointer warns once when its file system has less than `lowDiskBytes` free (0: never).
    static StoreResult<std::unique_ptr<SqliteStore>> Open(
        const std::string& path, uint64_t lowDiskBytes = Checkpointer::kLowDiskBytes);
    ~SqliteStore() override;

    bool Shared() const override { return false; }
    std::string Address() const override { return path_; }
    bool Lost() const override { return lost_.load(); }
    // The file at the path is still the one opened (the SQLite file is local: nothing to wait for).
    StoreStatus Probe(int deadlineMs) override;
    StoreStatus CutLog() override;
    // Starts the checkpointer's thread (Checkpointer above); it ends with the store.
    StoreStatus StartBackground(bool quiet) override;
    // Cuts the log when the checkpointer is ready for it.
    void BetweenBatches() override;

    StoreStatus Begin() override;
    StoreStatus Commit() override;
    StoreStatus Rollback() override;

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

  private:
    struct KeptStatements;
    SqliteStore(sqlite3* db, std::string path);
    // What went wrong with the statement that just failed on this connection: the
    // connection's own error, as its kind is decided here.
    StoreError Error() const;
    StoreStatus Exec(const char* sql);
    // Makes the tables, or takes an older file's schema to this server's version.
    StoreStatus Migrate();
    StoreStatus Prepare();
    StoreStatus PrepareKept();
    // The newest lines of the row's story.
    StoreStatus ReadStory(RoomRow& row);
    // Runs a statement that returns no rows; resets it whatever happens.
    StoreStatus Run(Statement& s);
    // A read's last step: SQLITE_DONE is success, anything else the connection's error.
    StoreStatus Finished(int rc) const;

    // Whether the file at path_ is still the one opened: not deleted, renamed or replaced.
    StoreStatus FileIsOurs();
    bool FileStillNamed() const;
    // The checkpointer's passes, until StopBackground.
    void CheckpointLoop();
    void StopBackground();

    sqlite3* db_ = nullptr;
    std::string path_;
    // The lock that keeps a second server off this database, held as long as the store.
    int lockFd_ = -1;
    // The database file as opened, to tell when the path no longer leads to it.
    int fileFd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::atomic<bool> lost_{false};  // the file went: every write is refused from then on
    int frameBytes_ = 4096 + 24;     // a frame of the log: a page and its header
    // The checkpointer, its thread and the stop flag it waits on.
    std::unique_ptr<Checkpointer> checkpointer_;
    std::thread checkpointThread_;
    Mutex checkpointMutex_;
    std::condition_variable checkpointWake_;  // with checkpointMutex_: StopBackground
    bool checkpointStopping_ GUARDED_BY(checkpointMutex_) = false;
    bool quiet_ = false;
    uint64_t lowDiskBytes_ = Checkpointer::kLowDiskBytes;
    std::unique_ptr<Statement> begin_, commit_, rollback_, putAccount_, putSession_, dropSession_, addLedger_,
        putRoom_, putLine_, forgetLines_, readStory_, ledger_, roomExists_, deleteEnded_;
    std::unique_ptr<KeptStatements> kept_;  // the kept answers' and the limits' statements
};

}  // namespace server
