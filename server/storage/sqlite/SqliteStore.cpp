#include "server/storage/sqlite/SqliteStore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "server/storage/Schema.h"

namespace server {

Statement::Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
        stmt_ = nullptr;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

int Statement::Step() {
    return sqlite3_step(stmt_);
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n)) : std::string();
}

int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

namespace {

// The schema's steps; the version a file is at is its user_version. Each step makes what it
// makes "IF NOT EXISTS", as the one schema text before them did: a step over tables that are
// there already changes nothing.
constexpr SchemaStep kSteps[] = {
    {1, "accounts, sessions, the ledger, and rooms whose JSON holds their game's story", R"(
CREATE TABLE IF NOT EXISTS accounts(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  gold INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  daily_ms INTEGER NOT NULL DEFAULT 0,
  room_id TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS sessions(
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  created_ms INTEGER NOT NULL,
  last_used_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS ledger(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  reason TEXT NOT NULL,
  amount INTEGER NOT NULL,
  at_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ledger_by_account ON ledger(account_id, seq);
CREATE TABLE IF NOT EXISTS rooms(
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS rooms_by_status ON rooms(status, updated_ms);
)"},
    // From version 1: the story lines move out of the rooms' JSON into the story table. Only
    // ended rooms are looked up by age (to be deleted): an index of every room would be
    // written again with each change of a running one.
    {2, "each game's story in a table of its own, and only ended rooms indexed by age", R"(
CREATE TABLE IF NOT EXISTS story(
  room_id TEXT NOT NULL REFERENCES rooms(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  line TEXT NOT NULL,
  PRIMARY KEY(room_id, seq)) WITHOUT ROWID;
INSERT OR IGNORE INTO story(room_id, seq, line)
  SELECT rooms.id, lines.key + 1, lines.value FROM rooms, json_each(rooms.data, '$.game.log') AS lines
  WHERE json_valid(rooms.data) AND json_type(rooms.data, '$.game.log') = 'array';
UPDATE rooms SET data = json_remove(data, '$.game.log')
  WHERE json_valid(data) AND json_type(data, '$.game.log') IS NOT NULL;
DROP INDEX IF EXISTS rooms_by_status;
CREATE INDEX IF NOT EXISTS rooms_ended ON rooms(updated_ms) WHERE status IN ('ended', 'cancelled');
)"},
    // The answers given under an Idempotency-Key, kept for a client's retries, and the events
    // the rate limits count, so that a restart forgets neither.
    {3, "the answers kept for retries, and the rate limits' events", R"(
CREATE TABLE IF NOT EXISTS kept_answers(
  scope TEXT NOT NULL,
  key_hash TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  memo TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  PRIMARY KEY(scope, key_hash)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS kept_answers_by_age ON kept_answers(at_ms);
CREATE TABLE IF NOT EXISTS limit_events(
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  at_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS limit_events_by_key ON limit_events(kind, key, at_ms);
CREATE INDEX IF NOT EXISTS limit_events_by_age ON limit_events(at_ms);
)"},
};
static_assert(Numbered(kSteps), "the schema's steps are numbered 1, 2, ... in order");

// Made sure of at every open, whatever the file's version, after its steps: the database's
// own id, made with it and carried by its backups (a backup may replace an earlier backup of
// the same database only, server/storage/sqlite/Backup.cpp), and the mark of its application.
const char* kEveryOpen = R"(
CREATE TABLE IF NOT EXISTS velmora_database(id TEXT NOT NULL);
INSERT INTO velmora_database(id)
  SELECT lower(hex(randomblob(16))) WHERE NOT EXISTS (SELECT 1 FROM velmora_database);
PRAGMA application_id = 1447841106;
)";

}  // namespace

SqliteStore::SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

SqliteStore::~SqliteStore() {
    StopBackground();
    // Statements first: a connection with live statements does not close.
    kept_.reset();
    begin_.reset();
    commit_.reset();
    rollback_.reset();
    putAccount_.reset();
    putSession_.reset();
    dropSession_.reset();
    addLedger_.reset();
    putRoom_.reset();
    putLine_.reset();
    forgetLines_.reset();
    readStory_.reset();
    ledger_.reset();
    roomExists_.reset();
    deleteEnded_.reset();
    sqlite3_close(db_);
    if (fileFd_ >= 0) ::close(fileFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

namespace {

// Creates the folders above `path`; false when that fails.
bool MakeParentFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return true;
    std::filesystem::create_directories(parent, ec);
    return !ec;
}

}  // namespace

StoreResult<std::unique_ptr<SqliteStore>> SqliteStore::Open(const std::string& path, uint64_t lowDiskBytes) {
    auto failed = [](std::string message) {
        return StoreError{StoreError::Kind::Failed, std::move(message)};
    };
    if (!MakeParentFolders(path)) return failed("cannot create the folder of " + path);
    // 1. One server per database: a lock beside it, held as long as the process. SQLite's own
    //    readers (a backup, the sqlite3 shell) do not take it and still work.
    const std::string lockPath = path + ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) return failed("cannot open " + lockPath + ": " + std::strerror(errno));
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        char holder[32] = {};
        ssize_t got = pread(lockFd, holder, sizeof holder - 1, 0);
        ::close(lockFd);
        std::string pid = got > 0 ? std::string(holder, static_cast<size_t>(got)) : std::string();
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        return failed("another velmora-server" + (pid.empty() ? std::string() : " (process " + pid + ")") +
                      " serves " + path + ": stop it first, or give this one another --db");
    }
    std::string pid = std::to_string(getpid()) + "\n";
    // Only a second server's message needs the number: not writing it is no reason to stop.
    [[maybe_unused]] bool noted = ftruncate(lockFd, 0) == 0 && pwrite(lockFd, pid.data(), pid.size(), 0) ==
                                                                   static_cast<ssize_t>(pid.size());
    // 2. The file: made here when there is none; an empty file, or one that is not a database,
    //    is never taken for a new database (a failed restore or a truncation would start empty).
    struct stat found {};
    const bool exists = ::stat(path.c_str(), &found) == 0;
    if (exists) {
        if (!S_ISREG(found.st_mode)) {
            ::close(lockFd);
            return failed(path + " is not a regular file");
        }
        char head[16] = {};
        int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = probe >= 0 ? pread(probe, head, sizeof head, 0) : -1;
        if (probe >= 0) ::close(probe);
        if (found.st_size == 0) {
            ::close(lockFd);
            return failed(path +
                          " is empty (0 bytes), not a database: restore it from a backup, or delete it "
                          "to start a new, empty database");
        }
        if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "SQLite format 3", 16) != 0) {
            ::close(lockFd);
            return failed(path + " is not a SQLite database (" + std::to_string(found.st_size) +
                          " bytes of something else): give --db the right file, or move this one away");
        }
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        ::close(lockFd);
        return failed("cannot open " + path + ": " + why);
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, path));
    store->lockFd_ = lockFd;
    store->lowDiskBytes_ = lowDiskBytes;
    sqlite3_busy_timeout(db, 5000);
    // WAL: readers never block the writer. synchronous=NORMAL keeps every committed
    // transaction across a killed process (the WAL is written before COMMIT returns);
    // only a power cut may lose the last ones. The page cache holds up to 64 MB: a change
    // rewrites its room's pages, and reading them back from the file for each change cost
    // the writer more than writing them. The log's file may stay larger than the 128 MB at
    // which it is started over: trimming it at every start cost the writer a truncation, and
    // the file only grew back.
    StoreStatus ready = store->Exec("PRAGMA journal_mode=WAL;");
    for (const char* pragma :
         {"PRAGMA synchronous=NORMAL;", "PRAGMA cache_size=-65536;", "PRAGMA wal_autocheckpoint=0;",
          "PRAGMA journal_size_limit=268435456;", "PRAGMA foreign_keys=ON;"})
        if (ready) ready = store->Exec(pragma);
    if (ready) ready = store->Migrate();
    if (ready) ready = store->Prepare();
    // What a killed server left in the log goes into the database now: a start never
    // begins with a grown log.
    if (ready) ready = store->Exec("PRAGMA wal_checkpoint(TRUNCATE);");
    if (!ready) return failed("cannot prepare " + path + ": " + ready.Error().message);
    // The file now holds the schema: this is the file the path must keep leading to.
    struct stat opened {};
    store->fileFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (store->fileFd_ < 0 || fstat(store->fileFd_, &opened) != 0)
        return failed("cannot watch " + path + ": " + std::strerror(errno));
    store->device_ = opened.st_dev;
    store->inode_ = opened.st_ino;
    return store;
}

bool SqliteStore::FileStillNamed() const {
    // The open file still has a name, and the path names that very file.
    struct stat mine {
    }, named{};
    return fstat(fileFd_, &mine) == 0 && mine.st_nlink > 0 && ::stat(path_.c_str(), &named) == 0 &&
           named.st_dev == device_ && named.st_ino == inode_;
}

StoreStatus SqliteStore::FileIsOurs() {
    if (lost_) return Error();
    if (FileStillNamed()) return Done{};
    lost_ = true;
    std::fprintf(
        stderr,
        "velmora-server: the database file %s was deleted, renamed or replaced while the server ran: "
        "every change is refused from now on (reads still answer from memory); restart the server "
        "on its database\n",
        path_.c_str());
    return Error();
}

StoreStatus SqliteStore::Probe(int deadlineMs) {
    (void)deadlineMs;
    if (lost_) return Error();
    // As FileIsOurs, without deciding the loss: the writer does that at its next transaction.
    if (FileStillNamed()) return Done{};
    return StoreError{StoreError::Kind::Unavailable, path_ + ": the database file was deleted or replaced"};
}

StoreError SqliteStore::Error() const {
    // A busy database is another process holding it: nothing that waiting here would mend. A
    // full disk, or a file gone from under the server, is the storage being unavailable: the
    // first mends itself once space is freed.
    if (lost_)
        return StoreError{StoreError::Kind::Unavailable,
                          path_ + ": the database file was deleted or replaced"};
    // SQLite tells a full disk as SQLITE_FULL where it writes the database or its log, but
    // as an I/O error where it grows the log's index or flushes: the system's error tells.
    int code = sqlite3_errcode(db_) & 0xFF;
    int system = sqlite3_system_errno(db_);
    bool full = code == SQLITE_FULL || (code == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT));
    StoreError::Kind kind = full ? StoreError::Kind::Unavailable : StoreError::Kind::Failed;
    return StoreError{kind, path_ + ": " + sqlite3_errmsg(db_)};
}

StoreStatus SqliteStore::Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Error();
    return Done{};
}

StoreStatus SqliteStore::Finished(int rc) const {
    if (rc != SQLITE_DONE) return Error();
    return Done{};
}

StoreStatus SqliteStore::Migrate() {
    // One transaction: a step that fails leaves the file as it was.
    if (StoreStatus begun = Exec("BEGIN IMMEDIATE;"); !begun) return begun;
    auto abandon = [&](StoreError error) -> StoreStatus {
        // The step's error is the one told; the rollback's own would only hide it.
        [[maybe_unused]] StoreStatus undone = Exec("ROLLBACK;");
        return error;
    };
    std::optional<int> have;
    StoreError unread;
    {
        Statement version(db_, "PRAGMA user_version");
        if (version.Valid() && version.Step() == SQLITE_ROW)
            have = static_cast<int>(version.Int(0));
        else
            unread = Error();
    }
    if (!have) return abandon(unread);
    // 0: a new file, whose tables are made here.
    auto steps = StepsAfter(kSteps, *have, path_);
    if (!steps) return abandon(steps.Error());
    for (const SchemaStep& step : steps.Value()) {
        if (StoreStatus taken = Exec(step.sql); !taken) {
            StoreError error = taken.Error();
            error.message +=
                " (the step to schema version " + std::to_string(step.version) + ": " + step.why + ")";
            return abandon(error);
        }
    }
    if (StoreStatus marked = Exec(kEveryOpen); !marked) return abandon(marked.Error());
    if (!steps.Value().empty()) {
        std::string set = "PRAGMA user_version = " + std::to_string(Latest(kSteps)) + ";";
        if (StoreStatus kept = Exec(set.c_str()); !kept) return abandon(kept.Error());
    }
    if (StoreStatus committed = Exec("COMMIT;"); !committed) return abandon(committed.Error());
    return Done{};
}

StoreStatus SqliteStore::Prepare() {
    begin_ = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE");
    commit_ = std::make_unique<Statement>(db_, "COMMIT");
    rollback_ = std::make_unique<Statement>(db_, "ROLLBACK");
    putAccount_ = std::make_unique<Statement>(
        db_,
        "INSERT INTO accounts(id, name, gold, created_ms, daily_ms, room_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(id) DO UPDATE SET name = ?2, gold = ?3, daily_ms = ?5, room_id = ?6");
    putSession_ = std::make_unique<Statement>(
        db_,
        "INSERT INTO sessions(token_hash, account_id, created_ms, last_used_ms) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(token_hash) DO UPDATE SET last_used_ms = ?4");
    dropSession_ =
        std::make_unique<Statement>(db_, "DELETE FROM sessions WHERE token_hash = ?1 AND last_used_ms < ?2");
    addLedger_ = std::make_unique<Statement>(
        db_, "INSERT INTO ledger(account_id, reason, amount, at_ms) VALUES(?1, ?2, ?3, ?4)");
    putRoom_ =
        std::make_unique<Statement>(db_,
                                    "INSERT INTO rooms(id, status, updated_ms, data) VALUES(?1, ?2, ?3, ?4) "
                                    "ON CONFLICT(id) DO UPDATE SET status = ?2, updated_ms = ?3, data = ?4");
    putLine_ = std::make_unique<Statement>(db_,
                                           "INSERT INTO story(room_id, seq, line) VALUES(?1, ?2, ?3) "
                                           "ON CONFLICT(room_id, seq) DO UPDATE SET line = ?3");
    forgetLines_ = std::make_unique<Statement>(db_, "DELETE FROM story WHERE room_id = ?1 AND seq <= ?2");
    readStory_ = std::make_unique<Statement>(
        db_, "SELECT seq, line FROM story WHERE room_id = ?1 ORDER BY seq DESC LIMIT ?2");
    ledger_ = std::make_unique<Statement>(
        db_, "SELECT reason, amount, at_ms FROM ledger WHERE account_id = ?1 ORDER BY seq DESC LIMIT ?2");
    roomExists_ = std::make_unique<Statement>(db_, "SELECT 1 FROM rooms WHERE id = ?1");
    deleteEnded_ = std::make_unique<Statement>(
        db_,
        "DELETE FROM rooms WHERE id IN (SELECT id FROM rooms WHERE status IN ('ended', 'cancelled') AND "
        "updated_ms < ?1 LIMIT ?2)");
    for (auto* s : {roomExists_.get(), begin_.get(), commit_.get(), rollback_.get(), putAccount_.get(),
                    putSession_.get(), dropSession_.get(), addLedger_.get(), putRoom_.get(), putLine_.get(),
                    forgetLines_.get(), readStory_.get(), ledger_.get(), deleteEnded_.get()})
        if (!s->Valid()) return Error();
    return PrepareKept();
}

StoreStatus SqliteStore::CutLog() {
    // The file stays (journal_size_limit bounds it): the next commit writes from its start
    // without growing it again. On a short disk it is cut to nothing, to give its space back.
    int mode =
        checkpointer_ && checkpointer_->DiskShort() ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_RESTART;
    int frames = -1, copied = -1;
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, mode, &frames, &copied) != SQLITE_OK) return Error();
    if (frames < 0 || copied != frames)
        return StoreError{StoreError::Kind::Failed, path_ + ": the write-ahead log was not all copied back"};
    return Done{};
}

StoreStatus SqliteStore::Run(Statement& s) {
    int rc = s.Step();
    s.Reset();
    return Finished(rc);
}

StoreStatus SqliteStore::Begin() {
    // Before every transaction: a change written into a file that is gone would be answered
    // and then lost at the next start.
    if (StoreStatus ours = FileIsOurs(); !ours) return ours;
    return Run(*begin_);
}
StoreStatus SqliteStore::Commit() {
    // Again just before the commit: a transaction begun before the file went would otherwise
    // be answered as kept.
    if (StoreStatus ours = FileIsOurs(); !ours) return ours;
    return Run(*commit_);
}

StoreStatus SqliteStore::Rollback() {
    if (sqlite3_get_autocommit(db_)) return Done{};
    return Run(*rollback_);
}

StoreStatus SqliteStore::PutAccount(const Account& a, bool) {
    putAccount_->Bind(1, a.id)
        .Bind(2, a.name)
        .Bind(3, a.gold)
        .Bind(4, a.createdMs)
        .Bind(5, a.dailyMs)
        .Bind(6, a.roomId);
    return Run(*putAccount_);
}

StoreStatus SqliteStore::PutSession(const Session& s, int64_t lastUsedMs) {
    putSession_->Bind(1, s.tokenHash).Bind(2, s.accountId).Bind(3, s.createdMs).Bind(4, lastUsedMs);
    return Run(*putSession_);
}

StoreStatus SqliteStore::DropSession(const std::string& tokenHash, int64_t unusedSinceMs) {
    dropSession_->Bind(1, tokenHash).Bind(2, unusedSinceMs);
    return Run(*dropSession_);
}

StoreStatus SqliteStore::AddLedger(const std::string& accountId, const LedgerEntry& e) {
    addLedger_->Bind(1, accountId).Bind(2, e.reason).Bind(3, e.amount).Bind(4, e.atMs);
    return Run(*addLedger_);
}

StoreStatus SqliteStore::PutRoom(const RoomRow& row, int64_t updatedMs, int64_t, bool) {
    putRoom_->Bind(1, row.id).Bind(2, row.status).Bind(3, updatedMs).Bind(4, row.data);
    if (StoreStatus put = Run(*putRoom_); !put) return put;
    if (row.forgetThrough > 0) {
        forgetLines_->Bind(1, row.id).Bind(2, row.forgetThrough);
        if (StoreStatus forgot = Run(*forgetLines_); !forgot) return forgot;
    }
    int64_t seq = row.told - static_cast<int64_t>(row.story.size());
    for (const std::string& line : row.story) {
        putLine_->Bind(1, row.id).Bind(2, ++seq).Bind(3, line);
        if (StoreStatus told = Run(*putLine_); !told) return told;
    }
    return Done{};
}

StoreStatus SqliteStore::ReadStory(RoomRow& row) {
    readStory_->Bind(1, row.id).Bind(2, static_cast<int64_t>(rules::kLogLines));
    int rc;
    while ((rc = readStory_->Step()) == SQLITE_ROW) {
        if (row.story.empty()) row.told = readStory_->Int(0);
        row.story.push_back(readStory_->Text(1));
    }
    StoreStatus read = Finished(rc);
    readStory_->Reset();
    std::reverse(row.story.begin(), row.story.end());
    return read;
}

StoreStatus SqliteStore::LoadAccounts(const std::function<void(Account)>& each) {
    Statement s(db_, "SELECT id, name, gold, created_ms, daily_ms, room_id FROM accounts");
    if (!s.Valid()) return Error();
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        Account a;
        a.id = s.Text(0);
        a.name = s.Text(1);
        a.gold = s.Int(2);
        a.createdMs = s.Int(3);
        a.dailyMs = s.Int(4);
        a.roomId = s.Text(5);
        each(std::move(a));
    }
    return Finished(rc);
}

StoreStatus SqliteStore::LoadSessions(
    const std::function<void(const std::string&, const std::string&, int64_t, int64_t)>& each) {
    Statement s(db_, "SELECT token_hash, account_id, created_ms, last_used_ms FROM sessions");
    if (!s.Valid()) return Error();
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) each(s.Text(0), s.Text(1), s.Int(2), s.Int(3));
    return Finished(rc);
}

StoreStatus SqliteStore::LoadRooms(int64_t endedSinceMs, const std::function<void(RoomRow)>& each) {
    Statement s(
        db_, "SELECT id, status, data FROM rooms WHERE status IN ('lobby', 'playing') OR updated_ms >= ?1");
    if (!s.Valid()) return Error();
    s.Bind(1, endedSinceMs);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        RoomRow row{s.Text(0), s.Text(1), s.Text(2), 0, 0};
        if (StoreStatus story = ReadStory(row); !story) return story;
        each(std::move(row));
    }
    return Finished(rc);
}

StoreResult<std::vector<LedgerEntry>> SqliteStore::Ledger(const std::string& accountId, int limit) {
    std::vector<LedgerEntry> out;
    ledger_->Bind(1, accountId).Bind(2, static_cast<int64_t>(limit));
    int rc = SQLITE_ROW;
    while ((rc = ledger_->Step()) == SQLITE_ROW)
        out.push_back(LedgerEntry{ledger_->Text(0), ledger_->Int(1), ledger_->Int(2)});
    // A read that stopped early is a failure, not a shorter ledger.
    if (rc != SQLITE_DONE) {
        StoreError error = Error();
        ledger_->Reset();
        return error;
    }
    ledger_->Reset();
    return out;
}

StoreResult<int> SqliteStore::DeleteEndedRooms(int64_t beforeMs, int limit) {
    deleteEnded_->Bind(1, beforeMs).Bind(2, static_cast<int64_t>(limit));
    if (StoreStatus deleted = Run(*deleteEnded_); !deleted) return deleted.Error();
    return sqlite3_changes(db_);
}

StoreResult<bool> SqliteStore::RoomExists(const std::string& id) {
    roomExists_->Bind(1, id);
    int rc = roomExists_->Step();
    StoreResult<bool> found = rc == SQLITE_ROW    ? StoreResult<bool>(true)
                              : rc == SQLITE_DONE ? StoreResult<bool>(false)
                                                  : StoreResult<bool>(Error());
    roomExists_->Reset();
    return found;
}

std::unique_ptr<Checkpointer> Checkpointer::Open(const std::string& path, int cutFrames,
                                                 uint64_t lowDiskBytes) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 1000);
    // A connection learns that the database is in WAL mode only once it has read it: until
    // then every checkpoint answers OK and copies nothing.
    std::string mode;
    sqlite3_exec(
        db, "PRAGMA journal_mode",
        [](void* out, int, char** values, char**) {
            if (values[0]) *static_cast<std::string*>(out) = values[0];
            return 0;
        },
        &mode, nullptr);
    if (mode != "wal") {
        sqlite3_close(db);
        return nullptr;
    }
    int64_t pageBytes = 4096;
    sqlite3_exec(
        db, "PRAGMA page_size",
        [](void* out, int, char** values, char**) {
            if (values[0]) *static_cast<int64_t*>(out) = std::atoll(values[0]);
            return 0;
        },
        &pageBytes, nullptr);
    constexpr uint64_t kFrameHeaderBytes = 24;
    return std::unique_ptr<Checkpointer>(new Checkpointer(
        db, path, cutFrames, static_cast<uint64_t>(std::max<int64_t>(pageBytes, 512)) + kFrameHeaderBytes,
        lowDiskBytes));
}

void Checkpointer::WatchDisk() {
    // While short, the log starts over once it holds a quarter of what is free, but not at
    // every few pages: each start costs the writer a flush.
    constexpr uint64_t kFewestCutFrames = 64;
    struct statvfs fs {};
    if (statvfs(path_.c_str(), &fs) != 0) return;
    uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    bool isShort = free < 2 * static_cast<uint64_t>(cutFrames_) * frameBytes_;
    uint64_t cutAt = static_cast<uint64_t>(cutFrames_);
    if (isShort) cutAt = std::min(cutAt, std::max(kFewestCutFrames, free / 4 / frameBytes_));
    cutAt_.store(static_cast<int>(cutAt), std::memory_order_relaxed);
    diskShort_.store(isShort, std::memory_order_relaxed);
    if (lowDiskBytes_ == 0) return;
    if (!warnedLow_ && free < lowDiskBytes_) {
        warnedLow_ = true;
        std::fprintf(stderr,
                     "velmora-server: the file system of %s has %llu MiB free, under the floor of %llu MiB "
                     "(--low-disk-mib): changes are refused (503) once it is full, and served again once "
                     "space is freed\n",
                     path_.c_str(), static_cast<unsigned long long>(free >> 20),
                     static_cast<unsigned long long>(lowDiskBytes_ >> 20));
    } else if (warnedLow_ && free >= lowDiskBytes_ + lowDiskBytes_ / 8) {
        warnedLow_ = false;  // warned again at the next fall, not at every wobble around the floor
    }
}

Checkpointer::~Checkpointer() {
    sqlite3_close(db_);
}

bool Checkpointer::FlushDatabase() {
    // The connection's own handle of the file: a second descriptor, once closed, would drop
    // the locks that SQLite holds on it.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return false;
    return file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

bool Checkpointer::Checkpoint(int mode, int& logFrames, int& copied) {
    logFrames = copied = -1;
    int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, mode, &logFrames, &copied);
    if (rc == SQLITE_BUSY && mode != SQLITE_CHECKPOINT_PASSIVE) return true;  // again next pass
    if (rc != SQLITE_OK) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    // -1 frames: the connection is not in WAL mode, and nothing was copied.
    if (logFrames < 0 || copied < 0) {
        error_ = "the checkpoint found no write-ahead log";
        return false;
    }
    return true;
}

bool Checkpointer::CopyAndFlush(int& logFrames, int& copied) {
    if (!Checkpoint(SQLITE_CHECKPOINT_PASSIVE, logFrames, copied)) return false;
    // SQLite flushes the database only after a pass that found the log still, which steady
    // writes never leave it: all the copies would otherwise wait for the writer's cut, and
    // be flushed while the changes wait behind it.
    if (copied != lastCopied_ && !FlushDatabase()) {
        error_ = "cannot flush the database file";
        return false;
    }
    lastCopied_ = copied;
    return true;
}

bool Checkpointer::CutBetweenPasses(const std::function<bool()>& cut) {
    if (!pass_.TryLock()) return false;
    MutexLock lock(pass_, kAdoptLock);
    if (!cut()) return false;
    // The log starts over only with the writer's next commit: a pass before it finds the
    // log as long as ever and all copied, which is no call for a second cut. (Asked here,
    // on the writer's thread, without touching the error that the pass's thread reads.)
    int frames = -1, copied = -1;
    framesCut_ =
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) == SQLITE_OK
            ? frames
            : -1;
    logFrames_.store(0, std::memory_order_relaxed);
    readyToCut_.store(false, std::memory_order_relaxed);
    lastFrames_ = 0;
    lastCopied_ = 0;
    return true;
}

bool Checkpointer::Run() {
    // Copies again before a cut at most this often, and stops once the writer has added
    // no more than `kFewFrames` during the last copy (1 MB: a flush of a few milliseconds).
    constexpr int kCatchUps = 4;
    constexpr int kFewFrames = 256;
    MutexLock lock(pass_);
    WatchDisk();
    const int cutAt = CutAt();
    // 1. Copy what the writer has committed, without waiting for it, and flush it.
    int frames = 0, copied = 0;
    if (!CopyAndFlush(frames, copied)) return false;
    bool cutPending = frames == framesCut_;
    if (!cutPending) framesCut_ = -1;
    // 2. A long log: copy what the writer wrote during the copy, while that is much, so
    //    that the writer's cut, which holds every change, finds little left.
    if (frames >= cutAt && !cutPending) {
        for (int i = 0; i < kCatchUps && copied == frames; ++i) {
            int before = frames;
            if (!CopyAndFlush(frames, copied)) return false;
            if (frames - before <= kFewFrames) break;
        }
    }
    readyToCut_.store(frames >= cutAt && copied == frames && !cutPending, std::memory_order_relaxed);
    // 3. A log that stopped growing and is all copied: cut the file to nothing.
    bool idle = frames > 0 && copied == frames && frames == lastFrames_;
    if (idle) {
        int after = 0, copiedAfter = 0;
        if (!Checkpoint(SQLITE_CHECKPOINT_TRUNCATE, after, copiedAfter)) return false;
        if (after >= 0) frames = after;
    }
    lastFrames_ = frames;
    logFrames_.store(frames, std::memory_order_relaxed);
    return true;
}

// ---- The checkpointer's thread ----

StoreStatus SqliteStore::StartBackground(bool quiet) {
    if (checkpointer_) return Done{};
    checkpointer_ = Checkpointer::Open(path_, Checkpointer::kCutFrames, lowDiskBytes_);
    if (!checkpointer_)
        return StoreError{StoreError::Kind::Failed,
                          "cannot open " + path_ + " to copy its write-ahead log back"};
    quiet_ = quiet;
    if (Statement size(db_, "PRAGMA page_size;"); size.Valid() && size.Step() == SQLITE_ROW)
        frameBytes_ = static_cast<int>(size.Int(0)) + 24;
    Counters().logBytes = 0;
    {
        MutexLock lock(checkpointMutex_);
        checkpointStopping_ = false;
    }
    checkpointThread_ = std::thread([this] { CheckpointLoop(); });
    return Done{};
}

void SqliteStore::StopBackground() {
    {
        MutexLock lock(checkpointMutex_);
        checkpointStopping_ = true;
    }
    checkpointWake_.notify_all();
    if (checkpointThread_.joinable()) checkpointThread_.join();
    checkpointer_.reset();
}

void SqliteStore::BetweenBatches() {
    // A log grown long under steady writes is started over here, between transactions,
    // just after the checkpointer has copied it: the changes wait only for the frames
    // written since.
    if (checkpointer_ && checkpointer_->ReadyToCut() &&
        checkpointer_->CutBetweenPasses([this] { return CutLog().Ok(); })) {
        Counters().logRestarts.fetch_add(1, std::memory_order_relaxed);
        Counters().logBytes.store(0, std::memory_order_relaxed);
    }
}

void SqliteStore::CheckpointLoop() {
    pthread_setname_np(pthread_self(), "checkpointer");
    std::string reported;
    for (;;) {
        {
            MutexLock lock(checkpointMutex_);
            if (checkpointStopping_) return;
        }
        bool ok = checkpointer_->Run();
        Counters().logBytes.store(int64_t{checkpointer_->LogFrames()} * frameBytes_,
                                  std::memory_order_relaxed);
        // A failure is told once, and again only when it changes.
        if (!ok && checkpointer_->LastError() != reported && !quiet_)
            std::fprintf(stderr, "velmora-server: the write-ahead log was not copied back: %s\n",
                         checkpointer_->LastError().c_str());
        reported = ok ? std::string() : checkpointer_->LastError();
        // Sooner while the log is long: the writer then waits less at the full copy.
        auto pause =
            std::chrono::milliseconds(checkpointer_->LogFrames() > checkpointer_->CutAt() / 4 ? 20 : 250);
        MutexLock lock(checkpointMutex_);
        auto until = std::chrono::steady_clock::now() + pause;
        while (!checkpointStopping_)
            if (!lock.WaitUntil(checkpointWake_, until)) break;
    }
}

// ---------------------------------------------------------------------------------------
// Kept answers and the limits' events. One writer: a read here sees every commit, and the
// writer's batch holds what it has not committed yet (model/State.h).

struct SqliteStore::KeptStatements {
    explicit KeptStatements(sqlite3* db)
        : find(db,
               "SELECT request_hash, memo, at_ms FROM kept_answers WHERE scope = ?1 AND key_hash = ?2 AND "
               "at_ms >= ?3"),
          count(db, "SELECT count(*) FROM kept_answers WHERE scope = ?1 AND at_ms >= ?2"),
          put(db,
              "INSERT INTO kept_answers(scope, key_hash, request_hash, memo, at_ms) VALUES(?1, ?2, ?3, ?4, "
              "?5) "
              "ON CONFLICT(scope, key_hash) DO UPDATE SET request_hash = ?3, memo = ?4, at_ms = ?5 "
              "WHERE kept_answers.at_ms < ?6"),
          countEvents(
              db,
              "SELECT count(*), coalesce(min(at_ms), 0) FROM limit_events WHERE kind = ?1 AND key = ?2 "
              "AND at_ms >= ?3"),
          addEvent(db, "INSERT INTO limit_events(kind, key, at_ms) VALUES(?1, ?2, ?3)"),
          purgeKept(
              db,
              "DELETE FROM kept_answers WHERE (scope, key_hash) IN (SELECT scope, key_hash FROM kept_answers "
              "WHERE at_ms < ?1 LIMIT ?2)"),
          purgeEvents(
              db,
              "DELETE FROM limit_events WHERE rowid IN (SELECT rowid FROM limit_events WHERE at_ms < ?1 "
              "LIMIT ?2)") {}
    bool Valid() const {
        return find.Valid() && count.Valid() && put.Valid() && countEvents.Valid() && addEvent.Valid() &&
               purgeKept.Valid() && purgeEvents.Valid();
    }
    Statement find, count, put, countEvents, addEvent, purgeKept, purgeEvents;
};

StoreStatus SqliteStore::PrepareKept() {
    kept_ = std::make_unique<KeptStatements>(db_);
    if (!kept_->Valid()) return Error();
    return Done{};
}

StoreResult<std::optional<KeptAnswer>> SqliteStore::FindKept(const std::string& scope,
                                                             const std::string& keyHash, int64_t sinceMs) {
    Statement& s = kept_->find;
    s.Bind(1, scope).Bind(2, keyHash).Bind(3, sinceMs);
    int rc = s.Step();
    std::optional<KeptAnswer> found;
    if (rc == SQLITE_ROW) found = KeptAnswer{scope, keyHash, s.Text(0), s.Text(1), s.Int(2)};
    StoreResult<std::optional<KeptAnswer>> out =
        rc == SQLITE_ROW || rc == SQLITE_DONE ? StoreResult<std::optional<KeptAnswer>>(std::move(found))
                                              : StoreResult<std::optional<KeptAnswer>>(Error());
    s.Reset();
    return out;
}

StoreResult<int> SqliteStore::CountKept(const std::string& scope, int64_t sinceMs) {
    Statement& s = kept_->count;
    s.Bind(1, scope).Bind(2, sinceMs);
    StoreResult<int> out =
        s.Step() == SQLITE_ROW ? StoreResult<int>(static_cast<int>(s.Int(0))) : StoreResult<int>(Error());
    s.Reset();
    return out;
}

StoreStatus SqliteStore::PutKept(const KeptAnswer& a, int64_t sinceMs) {
    kept_->put.Bind(1, a.scope)
        .Bind(2, a.keyHash)
        .Bind(3, a.requestHash)
        .Bind(4, a.memo)
        .Bind(5, a.atMs)
        .Bind(6, sinceMs);
    return Run(kept_->put);
}

StoreResult<Tally> SqliteStore::CountEvents(const std::string& kind, const std::string& key,
                                            int64_t sinceMs) {
    Statement& s = kept_->countEvents;
    s.Bind(1, kind).Bind(2, key).Bind(3, sinceMs);
    StoreResult<Tally> out = s.Step() == SQLITE_ROW
                                 ? StoreResult<Tally>(Tally{static_cast<int>(s.Int(0)), s.Int(1)})
                                 : StoreResult<Tally>(Error());
    s.Reset();
    return out;
}

StoreStatus SqliteStore::AddEvent(const std::string& kind, const std::string& key, int64_t atMs) {
    kept_->addEvent.Bind(1, kind).Bind(2, key).Bind(3, atMs);
    return Run(kept_->addEvent);
}

StoreResult<int> SqliteStore::PurgeKept(int64_t keptBeforeMs, int64_t eventsBeforeMs, int limit) {
    kept_->purgeKept.Bind(1, keptBeforeMs).Bind(2, static_cast<int64_t>(limit));
    if (StoreStatus purged = Run(kept_->purgeKept); !purged) return purged.Error();
    int gone = sqlite3_changes(db_);
    kept_->purgeEvents.Bind(1, eventsBeforeMs).Bind(2, static_cast<int64_t>(limit));
    if (StoreStatus purged = Run(kept_->purgeEvents); !purged) return purged.Error();
    return gone + sqlite3_changes(db_);
}

}  // namespace server
