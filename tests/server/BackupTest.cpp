// velmora-server --backup: a copy of a running server's SQLite database under steady writes, on
// which a server starts with every account answered before the backup and the books exact; and
// what it refuses, leaving every file as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "server/storage/sqlite/SqliteStore.h"
#include "tests/support/Shell.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

using json = nlohmann::ordered_json;

using support::Ran;

// velmora-server with `args` (its output and its exit status), ended after 30 s at most.
Ran Server(const std::string& args) {
    return support::Shell("timeout -s KILL 30 " VELMORA_BIN_DIR "/velmora-server " + args);
}

std::string Quote(const std::string& path) {
    return "'" + path + "'";
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first column of the first row of `sql` on the SQLite file at `path`.
std::string Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        out = "cannot read";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

class Backup : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        dir_ = folder_.Path();
    }
    // A database of this server, made as a server makes it and closed.
    std::string MakeDatabase(const std::string& name) {
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(server::SqliteStore::Open(path).Ok()) << path;
        return path;
    }
    support::TempFolder folder_{"velmora-backup-test"};
    std::string dir_;
};

TEST_F(Backup, APostgreSQLDatabaseIsRefusedNamingPgDump) {
    Ran ran = Server("--db 'postgresql://velmora@/velmora?host=/tmp/velmora-no-such-folder' --backup " +
                     Quote(dir_ + "/copy.db"));
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_NE(ran.output.find("pg_dump"), std::string::npos) << ran.output;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/copy.db"));
}

TEST_F(Backup, ALiveDatabaseUnderSteadyWritesKeepsEveryAccountAnsweredBeforeAndTheBooksExact) {
    if (TestDatabase::Postgres()) GTEST_SKIP() << "a SQLite backup (PostgreSQL is backed up with pg_dump)";
    const std::string db = dir_ + "/server.db", copy = dir_ + "/backup.db";
    ServerProcess live;
    ASSERT_TRUE(live.Launch(db, {"--signups-per-hour", "0"}));

    // Sign-ups and gifts from three clients all along; each answered one is noted.
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> answered;  // token, gift answered
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t)
        clients.emplace_back([&] {
            while (!stop) {
                ServerProcess::Answer up = live.Call("POST", "/api/auth/guest", {{"name", "بازیکن"}}, "");
                if (up.status != 200) continue;
                std::string token = up.body["token"];
                bool gift = live.Call("POST", "/api/daily", json::object(), token).status == 200;
                std::lock_guard lock(mutex);
                answered.emplace_back(token, gift);
            }
        });
    auto count = [&] {
        std::lock_guard lock(mutex);
        return answered.size();
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         count() < 30 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::pair<std::string, bool>> before;
    {
        std::lock_guard lock(mutex);
        before = answered;
    }
    Ran ran = Server("--db " + Quote(db) + " --backup " + Quote(copy));
    size_t during = count();
    // The writes went on while the copy was made, and go on after it.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         count() < during + 5 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto& c : clients) c.join();
    ASSERT_EQ(ran.status, 0) << ran.output;
    ASSERT_GE(before.size(), 10u);
    EXPECT_GT(count(), during) << "the server stopped answering after the backup";

    // The copy: one checked file, whose every account's gold is its ledger's sum.
    EXPECT_EQ(Query(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));
    EXPECT_EQ(
        Query(copy,
              "SELECT count(*) FROM accounts WHERE gold != (SELECT coalesce(sum(amount), 0) FROM ledger "
              "WHERE ledger.account_id = accounts.id)"),
        "0");
    // A server on the copy, beside the live one, finds every account answered before the backup.
    ServerProcess restored;
    ASSERT_TRUE(restored.Launch(copy));
    for (const auto& [token, gift] : before) {
        ServerProcess::Answer wallet = restored.Call("GET", "/api/wallet", nullptr, token);
        ASSERT_EQ(wallet.status, 200) << "an account answered before the backup is not in it";
        int64_t sum = 0;
        for (const json& entry : wallet.body["ledger"]) sum += entry["amount"].get<int64_t>();
        int64_t gold = wallet.body["profile"]["gold"];
        EXPECT_EQ(gold, sum);
        if (gift)
            EXPECT_EQ(gold, 120);
        else
            EXPECT_TRUE(gold == 100 || gold == 120) << gold;
    }
}

TEST_F(Backup, RefusesWhatIsNotAnEarlierBackupOfTheSameDatabaseAndLeavesItAsItWas) {
    if (TestDatabase::Postgres()) GTEST_SKIP() << "a SQLite backup (PostgreSQL is backed up with pg_dump)";
    const std::string a = MakeDatabase("a.db"), b = MakeDatabase("b.db");
    const std::string aCopy = dir_ + "/a.backup", bCopy = dir_ + "/b.backup", text = dir_ + "/notes.txt";
    ASSERT_EQ(Server("--db " + Quote(a) + " --backup " + Quote(aCopy)).status, 0);
    ASSERT_EQ(Server("--db " + Quote(b) + " --backup " + Quote(bCopy)).status, 0);
    std::ofstream(text) << "not a database\n";
    {
        sqlite3* foreign = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ + "/foreign.db").c_str(), &foreign), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(foreign, "CREATE TABLE accounts(id TEXT)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(foreign);
    }
    struct Case {
        const char* what;
        std::string from, to;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"an earlier backup of the same database", a, aCopy, 0, "backed up"},
        {"a backup of another database", a, bCopy, 1, "not an earlier backup"},
        {"a file that is no database", a, text, 1, "not an earlier backup"},
        {"the database itself", a, a, 1, "the database itself"},
        {"a database not of this server", dir_ + "/foreign.db", dir_ + "/new.backup", 1,
         "not a velmora-server database"},
        {"a text file as the database", text, dir_ + "/new.backup", 1, "not a SQLite database"},
        {"no database at all", dir_ + "/none.db", dir_ + "/new.backup", 1, "no database at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool existed = std::filesystem::exists(c.to);
        const std::string was = Contents(c.to), from = Contents(c.from);
        Ran ran = Server("--db " + Quote(c.from) + " --backup " + Quote(c.to));
        EXPECT_EQ(ran.status, c.status) << ran.output;
        EXPECT_NE(ran.output.find(c.says), std::string::npos) << ran.output;
        EXPECT_EQ(Contents(c.from), from) << "the database changed";
        if (c.status != 0) {
            EXPECT_EQ(std::filesystem::exists(c.to), existed);
            EXPECT_EQ(Contents(c.to), was);
        }
    }
    // An earlier backup that a server now runs on is left to it.
    ServerProcess onCopy;
    ASSERT_TRUE(onCopy.Launch(aCopy));
    Ran ran = Server("--db " + Quote(a) + " --backup " + Quote(aCopy));
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_NE(ran.output.find("runs on"), std::string::npos) << ran.output;
    EXPECT_EQ(onCopy.Call("GET", "/api/me", nullptr, "").status, 401);
    // Nothing half made is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace servertest
