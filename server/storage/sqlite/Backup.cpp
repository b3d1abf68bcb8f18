#include "server/storage/sqlite/Backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "server/storage/sqlite/SqliteStore.h"

namespace server {
namespace {

// Pages copied in one step: 1 MB of 4 KB pages.
constexpr int kPagesPerStep = 256;
// A step that finds the source busy (a checkpoint resetting the log) tries again this often,
// 10 ms apart, before the backup gives up.
constexpr int kBusyTries = 300;

BackupError Refused(std::string message) {
    return BackupError{std::move(message)};
}

// A connection closed with its scope.
struct Connection {
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close(db); }
};

// The first column of the first row of `sql`, as text; empty when there is none.
std::string First(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        if (text) out = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    return out;
}

// Whether `path` is a regular file that starts as every SQLite database does.
bool LooksLikeSqlite(const std::string& path) {
    char head[16] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat found {};
    bool ok = fstat(fd, &found) == 0 && S_ISREG(found.st_mode) &&
              pread(fd, head, sizeof head, 0) == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0;
    ::close(fd);
    return ok;
}

// Opens `path`, without making it, to read (`flags` SQLITE_OPEN_READONLY) or to read a database
// in write-ahead-log mode, which takes a connection that may write (it writes nothing).
bool OpenToRead(const std::string& path, Connection& c, int flags = SQLITE_OPEN_READONLY) {
    if (sqlite3_open_v2(path.c_str(), &c.db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return false;
    sqlite3_busy_timeout(c.db, 1000);
    return true;
}

// The id of a database of this server: the one it keeps, or "" for one made before databases
// kept an id (schema version 1 or 2, with the server's tables). Refused: anything else.
Result<std::string, BackupError> Identify(sqlite3* db, const std::string& path) {
    std::string application = First(db, "PRAGMA application_id");
    if (application == std::to_string(SqliteStore::kApplicationId)) {
        std::string id = First(db, "SELECT id FROM velmora_database LIMIT 1");
        if (id.empty()) return Refused(path + " is marked as a velmora-server database but keeps no id");
        return id;
    }
    std::string version = First(db, "PRAGMA user_version");
    std::string tables = First(db,
                               "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                               "('accounts', 'sessions', 'ledger', 'rooms')");
    if (application == "0" && (version == "1" || version == "2") && tables == "4") return std::string();
    return Refused(path + " is not a velmora-server database" +
                   (application.empty() ? std::string(" (it cannot be read)") : std::string()));
}

// Whether a server holds the lock of the database at `path` (it runs on it).
bool Served(const std::string& path) {
    int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Writes the file's data and its folder's entry to the disk.
bool Flush(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    std::string folder = std::filesystem::path(file).parent_path().string();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    return ok;
}

void RemovePartial(const std::string& partial) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((partial + suffix).c_str());
}

}  // namespace

Result<BackupReport, BackupError> BackupSqlite(const std::string& from, const std::string& to) {
    // 1. The source: an existing database of this server, never made here. Only read, and without
    //    the server's lock. (A read-only connection would leave behind the log and index files
    //    it needs beside a stopped server's database; this one, if it is the last, removes them.)
    struct stat source {};
    if (::stat(from.c_str(), &source) != 0) return Refused("there is no database at " + from);
    if (!LooksLikeSqlite(from)) return Refused(from + " is not a SQLite database");
    Connection src;
    if (!OpenToRead(from, src, SQLITE_OPEN_READWRITE))
        return Refused("cannot open " + from + ": " + sqlite3_errmsg(src.db));
    // One read transaction over the whole copy: every step reads the same snapshot, so that the
    // writer's commits meanwhile neither start the copy over nor mix into it.
    if (sqlite3_exec(src.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Refused("cannot read " + from + ": " + sqlite3_errmsg(src.db));
    auto id = Identify(src.db, from);
    if (!id) return id.Error();

    // 2. The target: a new file, or an earlier backup of this database, never one that a
    //    server runs on, and never the database itself.
    struct stat target {};
    if (::stat(to.c_str(), &target) == 0) {
        if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
            return Refused(to + " is the database itself");
        Connection old;
        bool earlier = false;
        if (LooksLikeSqlite(to) && OpenToRead(to, old)) {
            auto oldId = Identify(old.db, to);
            earlier = oldId && !oldId.Value().empty() && oldId.Value() == id.Value();
        }
        if (!earlier)
            return Refused(to + " exists and is not an earlier backup of " + from +
                           ": give another file, or move this one away");
        if (Served(to)) return Refused("a velmora-server runs on " + to + ": stop it, or give another file");
    } else if (errno != ENOENT) {
        return Refused("cannot reach " + to + ": " + std::strerror(errno));
    }

    // 3. The copy, into a file of its own beside the target, which it replaces only once checked.
    const std::string partial = to + ".partial-" + std::to_string(getpid());
    RemovePartial(partial);
    auto fail = [&](std::string message) {
        RemovePartial(partial);
        return Refused(std::move(message));
    };
    int pages = 0;
    {
        Connection dst;
        if (sqlite3_open_v2(partial.c_str(), &dst.db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return fail("cannot make " + partial + ": " + sqlite3_errmsg(dst.db));
        sqlite3_backup* backup = sqlite3_backup_init(dst.db, "main", src.db, "main");
        if (!backup) return fail("cannot start the backup: " + std::string(sqlite3_errmsg(dst.db)));
        int rc = SQLITE_OK;
        for (int busy = 0; busy < kBusyTries;) {
            rc = sqlite3_backup_step(backup, kPagesPerStep);
            if (rc == SQLITE_DONE || (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)) break;
            if (rc != SQLITE_OK) {
                ++busy;  // waits here, a step at a time, never inside the server
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        pages = sqlite3_backup_pagecount(backup);
        sqlite3_backup_finish(backup);
        sqlite3_exec(src.db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (rc != SQLITE_DONE)
            return fail("the backup stopped: " + std::string(rc == SQLITE_BUSY || rc == SQLITE_LOCKED
                                                                 ? "the database stayed busy"
                                                                 : sqlite3_errstr(rc)));
        // The copy is one file: without a write-ahead log of its own, it can be moved as it is.
        std::string mode = First(dst.db, "PRAGMA journal_mode=DELETE");
        std::string check = First(dst.db, "PRAGMA integrity_check");
        if (check != "ok") return fail("the copy failed its integrity check: " + check);
        auto copied = Identify(dst.db, partial);
        if (mode != "delete" || !copied || copied.Value() != id.Value())
            return fail("the copy is not the database it was made from");
    }
    if (!Flush(partial) || ::rename(partial.c_str(), to.c_str()) != 0 || !Flush(to))
        return fail("cannot write " + to + ": " + std::strerror(errno));
    struct stat copy {};
    double megabytes = ::stat(to.c_str(), &copy) == 0 ? static_cast<double>(copy.st_size) / (1024 * 1024) : 0;
    char summary[96];
    std::snprintf(summary, sizeof summary, "%d pages (%.1f MB), integrity checked", pages, megabytes);
    return BackupReport{"backed up " + from + " to " + to + ": " + summary};
}

}  // namespace server
