// The SQLite file under a careless operator: a second server on it, an empty or foreign file in
// its place, the file deleted, renamed or replaced while the server runs. Real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using servertest::ServerProcess;

// Fixture for tests that run real server processes against a database file in a temporary folder.
// GoogleTest builds a new fixture for each test, so no test sees another's file. The tests start a
// long-running server through ServerProcess, and use RunToExit where the server is expected to
// refuse the file and quit. The skip in SetUp also keeps the test body from running.
class DatabaseFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (servertest::TestDatabase::Postgres()) GTEST_SKIP() << "a SQLite file of its own";
        ASSERT_TRUE(folder_.Ok());
        dir_ = folder_.Path();
        db_ = dir_ + "/server.db";
    }

    // Runs a second velmora-server on `db` to its exit (at most 10 s): its status and what it said.
    static std::pair<int, std::string> RunToExit(const std::string& db) {
        std::string log = db + ".second.log";
        // Its stderr alone, in a file of this run only.
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0) return {-1, "cannot open " + log};
        support::Spawn spawn;
        // Port 0 lets the system pick a free port, so a second server cannot fail merely because
        // the first one's port is taken.
        spawn.argv = {VELMORA_BIN_DIR "/velmora-server", "--listen", "127.0.0.1:0", "--db", db};
        spawn.fds = {{err, 2}};
        support::ChildProcess second(spawn);
        close(err);
        int status = second.Wait(std::chrono::seconds(10));
        if (status < 0) return {-1, "still running after 10 s"};
        std::ifstream in(log);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return {status, said};
    }

    support::TempFolder folder_{"velmora-dbfile-test"};
    std::string dir_, db_;
};

TEST_F(DatabaseFileTest, ASecondServerOnTheFileExitsAtOnceNamingItAndTheHolder) {
    ServerProcess first;
    ASSERT_TRUE(first.Launch(db_));
    auto [status, said] = RunToExit(db_);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(db_), std::string::npos) << said;
    EXPECT_NE(said.find("process " + std::to_string(first.Pid())), std::string::npos) << said;
    // The first one still serves, and SQLite's own readers (a backup) still open the file.
    EXPECT_EQ(first.Call("POST", "/api/auth/guest", {{"name", "اول"}}, "").status, 200);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT COUNT(*) FROM accounts", -1, &count, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(count), SQLITE_ROW);
    // The database began empty, so the one row is the guest signed up above.
    EXPECT_EQ(sqlite3_column_int(count, 0), 1);
    // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while one is still open.
    sqlite3_finalize(count);
    sqlite3_close(reader);
    // Once it is gone, the lock goes with it.
    first.Kill();
    ServerProcess next;
    EXPECT_TRUE(next.Launch(db_));
}

TEST_F(DatabaseFileTest, AnEmptyOrForeignFileIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::string content;
        const char* said;
    } cases[] = {
        {"an empty file", "", "is empty"},
        {"a text file", "accounts,gold\nali,100\n", "is not a SQLite database"},
        {"a cut-off header", "SQLite for", "is not a SQLite database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the server starts. An empty content still creates the file, with zero bytes.
        std::ofstream(db_, std::ios::binary | std::ios::trunc) << c.content;
        auto [status, said] = RunToExit(db_);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        std::ifstream in(db_, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                  c.content);
    }
}

TEST_F(DatabaseFileTest, AFileGoneFromUnderTheServerRefusesEveryLaterWriteAndTheStopFails) {
    enum class Fault { Deleted, Renamed, Replaced };
    for (Fault fault : {Fault::Deleted, Fault::Renamed, Fault::Replaced}) {
        SCOPED_TRACE(static_cast<int>(fault));
        std::error_code ec;
        // Each fault starts from a new database. The rename case moves only the main file, so a
        // -wal or -shm could remain under the old name and be taken for the new file's.
        for (const char* tail : {"", "-wal", "-shm", ".moved"}) fs::remove(db_ + tail, ec);
        ServerProcess server;
        ASSERT_TRUE(server.Launch(db_, {"--signups-per-hour", "0"}));
        auto up = server.Call("POST", "/api/auth/guest", {{"name", "مینا"}}, "");
        ASSERT_EQ(up.status, 200);
        const std::string token = up.body["token"];
        // Writers go on while the file goes: nothing asked after that is answered as kept.
        std::atomic<bool> gone{false}, stop{false};
        std::atomic<int> keptAfter{0}, refusedAfter{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < 3; ++t)
            writers.emplace_back([&] {
                while (!stop) {
                    // The flag is read before the request is sent. A sign-up sent before the fault
                    // may rightly get 200 after it; reading the flag afterwards would count that
                    // as a wrongly kept write.
                    bool after = gone;
                    int status = server.Call("POST", "/api/auth/guest", {{"name", "بازیکن"}}, "").status;
                    if (after && status == 200) ++keptAfter;
                    if (after && status == 503) ++refusedAfter;
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        switch (fault) {
            case Fault::Deleted:
                for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db_ + tail, ec);
                break;
            case Fault::Renamed:
                // An open descriptor follows a renamed file, so writes by the server could still
                // succeed, but into the moved file.
                fs::rename(db_, db_ + ".moved", ec);
                break;
            case Fault::Replaced:
                // Removing first makes the stream create a different file. Opening the existing
                // path would instead truncate the very file the server holds open.
                fs::remove(db_, ec);
                std::ofstream(db_) << "another file";
                break;
        }
        // Set only once the fault is complete, so every request counted as later really began
        // after it.
        gone = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        for (auto& w : writers) w.join();
        EXPECT_EQ(keptAfter, 0);
        // Without this, the zero above would also hold if no writer had got a request in after the
        // fault.
        EXPECT_GT(refusedAfter, 0);
        auto daily = server.Call("POST", "/api/daily", json::object(), token);
        EXPECT_EQ(daily.status, 503);
        // The object check comes first because indexing a JSON array or string by key throws.
        EXPECT_TRUE(daily.body.is_object() && daily.body["error"].is_string());
        // Reads still answer from memory.
        EXPECT_EQ(server.Call("GET", "/api/me", nullptr, token).status, 200);
        EXPECT_EQ(server.Stop(SIGTERM, 10000), 1);
    }
}

}  // namespace
