// The writer commits every change queued together in one transaction and answers each
// only after that commit.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ServerHarness.h"
#include "server/storage/sqlite/SqliteStore.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

class WriterTest : public ServerTest {
  protected:
    void SetUp() override {
        if (TestDatabase::Postgres()) GTEST_SKIP() << "a shared store commits each change alone";
        ServerTest::SetUp();
    }
    // Runs `sql` on a connection of the test's own.
    void Sql(const char* sql) {
        std::string error;
        EXPECT_TRUE(Db().Exec(sql, &error)) << error;
    }
    // The work's own answer; a storage error as a 500.
    static server::Status Answered(const server::Writer::Applied& applied) {
        return applied ? applied.Value() : server::Status(server::Fail(500, applied.Error().message));
    }

    using Work = std::function<server::Status(server::Change&)>;

    // Holds the writer inside a change while `work` is queued, and lets it go only once
    // all of it waits: it then makes one batch. Answers each one's status.
    std::vector<server::Status> Batched(const std::vector<Work>& work) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            server::Status held = Answered(Submit([&](server::Change&) {
                holding = true;
                released.wait();
                return server::Success();
            }));
            EXPECT_TRUE(held) << held.Error().message;
        });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holding && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<std::future<server::Status>> queued;
        for (const Work& w : work) {
            size_t before = Parts().writer->Waiting();
            queued.push_back(std::async(std::launch::async, [&, w] { return Answered(Submit(w)); }));
            // One after the other, so that they queue in this order.
            while (Parts().writer->Waiting() == before && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(Parts().writer->Waiting(), work.size());
        release.set_value();
        holder.join();
        std::vector<server::Status> out;
        for (auto& q : queued) out.push_back(q.get());
        return out;
    }

    Work SignUpWork(const std::string& name, std::string& token) {
        return [this, name, &token](server::Change& change) -> server::Status {
            auto made = Parts().accounts->SignUp(change, name, "127.0.0.1");
            if (!made) return made.Error();
            token = made.Value().token;
            return server::Success();
        };
    }
    Work DailyWork(const std::string& accountId) {
        return [this, accountId](server::Change& change) {
            return Parts().wallet.ClaimDaily(change, accountId);
        };
    }
    Work JoinWork(const std::string& accountId, const std::string& code, const std::string& password) {
        return [=, this](server::Change& change) -> server::Status {
            auto joined = Parts().rooms->Join(change, accountId, code, password, "127.0.0.1");
            if (!joined) return joined.Error();
            return server::Success();
        };
    }
};

TEST_F(WriterTest, ChangesQueuedTogetherAreCommittedAndAnsweredTogether) {
    std::string host = SignUp("میزبان"), guest = SignUp("مهمان");
    json room = PrivateRoom(host, {}, 0);
    std::string first, second;
    // Sign-ups, a gift, a join and a wrong guess, in one batch: the refusal changes
    // nothing, the others all land, the later ones seeing the earlier.
    auto results = Batched({SignUpWork("تازه", first), DailyWork(Id(host)),
                            JoinWork(Id(guest), room["id"], room["password"]), SignUpWork("تازه۲", second),
                            JoinWork(Id(host), "NOSUCHROOM", "123456"), DailyWork(Id(host))});
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(results[i].Ok()) << i << results[i].Error().message;
    EXPECT_EQ(results[4].Error().status, 403);
    EXPECT_EQ(results[5].Error().status, 409);  // the gift of this batch is already taken
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(Gold(host), 100 + 20);
        EXPECT_EQ(Gold(first), 100);
        EXPECT_EQ(Gold(second), 100);
        EXPECT_EQ(Get("/api/rooms/" + room["id"].get<std::string>(), guest).body["room"]["players"].size(),
                  2u);
        Restart();
    }
}

TEST_F(WriterTest, AFailedCommitFailsEveryChangeOfTheBatchAndPublishesNone) {
    std::string host = SignUp("میزبان"), guest = SignUp("مهمان");
    json room = PrivateRoom(host, {}, 0);
    std::string before = DumpDatabase();
    json profile = Me(host)["profile"];
    // The database refuses gifts: the gift's batch cannot commit.
    Sql("CREATE TRIGGER no_gifts BEFORE INSERT ON ledger WHEN NEW.reason = 'daily' "
        "BEGIN SELECT RAISE(ABORT, 'no gifts'); END;");
    std::string token;
    auto results = Batched(
        {SignUpWork("تازه", token), JoinWork(Id(guest), room["id"], room["password"]), DailyWork(Id(host))});
    for (const server::Status& r : results) EXPECT_EQ(r.Error().status, 500);
    Sql("DROP TRIGGER no_gifts;");
    EXPECT_EQ(DumpDatabase(), before);
    EXPECT_EQ(Me(host)["profile"], profile);
    EXPECT_EQ(Get("/api/rooms/" + room["id"].get<std::string>(), host).body["room"]["players"].size(), 1u);
    EXPECT_EQ(Me(token)["profile"], nullptr);
    // Nothing of it stayed in the model: the same gift and seat can be had now.
    EXPECT_EQ(Post("/api/daily", json::object(), host).status, 200);
    EXPECT_EQ(Post("/api/join", {{"roomId", room["id"]}, {"password", room["password"]}}, guest).status, 200);
}

TEST_F(WriterTest, ABacklogLongerThanOneBatchIsMadeWholeAndInOrder) {
    // More changes queued than one transaction takes: they go in several, in order, and
    // every one is answered.
    std::vector<int> made;
    std::vector<Work> work;
    for (int i = 0; i < 150; ++i)
        work.push_back([&made, i](server::Change&) {
            made.push_back(i);
            return server::Success();
        });
    auto results = Batched(work);
    for (const server::Status& r : results) EXPECT_TRUE(r.Ok());
    ASSERT_EQ(made.size(), work.size());
    for (int i = 0; i < 150; ++i) EXPECT_EQ(made[i], i);
}

}  // namespace
}  // namespace servertest

namespace servertest {
namespace {

class LogTest : public ServerTest {
  protected:
    void SetUp() override {
        if (TestDatabase::Postgres()) GTEST_SKIP() << "the write-ahead log is SQLite's";
        ServerTest::SetUp();
    }
    std::string DbPath() const { return Db().Address(); }
};

int64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

TEST_F(LogTest, TheWriteAheadLogIsCopiedBackAndCutWhileTheServerRuns) {
    // Sign-ups grow the log ...
    std::vector<std::string> tokens;
    for (int i = 0; i < 60; ++i) tokens.push_back(SignUp("بازیکن" + std::to_string(i)));
    std::string wal = DbPath() + "-wal";
    // ... and once the writes stop it is copied into the database and cut to nothing.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    EXPECT_GT(FileSize(wal), 0);
    while (std::chrono::steady_clock::now() < until) {
        if (FileSize(wal) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(FileSize(wal), 0);
    EXPECT_GT(FileSize(DbPath()), 4096 * 4);
    // The database alone holds every account, read by another connection.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM accounts", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 60);
    sqlite3_finalize(count);
    sqlite3_close(db);
    // The server goes on writing into the cut log.
    EXPECT_EQ(Post("/api/daily", json::object(), tokens[0]).status, 200);
    EXPECT_EQ(Gold(tokens[0]), 120);
}

TEST(LogCut, TheWriterStartsTheLogOverOnlyBetweenPassesAndWritesItFromItsStart) {
    support::TempFolder folder("velmora-cut");
    ASSERT_TRUE(folder.Ok());
    std::string path = folder.File("server.db");
    {
        auto opened = server::SqliteStore::Open(path);
        ASSERT_TRUE(opened) << opened.Error().message;
        server::SqliteStore& store = *opened.Value();
        // A log of 100 frames counts as long here.
        std::unique_ptr<server::Checkpointer> checkpointer = server::Checkpointer::Open(path, 100);
        ASSERT_TRUE(checkpointer);
        auto write = [&](int from, int count) {
            ASSERT_TRUE(store.Begin());
            for (int i = from; i < from + count; ++i) {
                server::Account a;
                a.id = "a" + std::to_string(i);
                a.name = std::string(2000, 'x');
                ASSERT_TRUE(store.PutAccount(a, true));
            }
            ASSERT_TRUE(store.Commit());
        };
        for (int t = 0; t < 20; ++t) write(t * 20, 20);
        ASSERT_TRUE(checkpointer->Run());
        int frames = checkpointer->LogFrames();
        EXPECT_GT(frames, 100);
        EXPECT_TRUE(checkpointer->ReadyToCut());
        int64_t size = FileSize(path + "-wal");

        // A pass in progress keeps the cut out; after it, the cut runs.
        std::atomic<bool> cutRan{false};
        auto cut = [&] {
            cutRan = true;
            return store.CutLog().Ok();
        };
        EXPECT_TRUE(checkpointer->CutBetweenPasses(cut));
        EXPECT_TRUE(cutRan);
        EXPECT_EQ(checkpointer->LogFrames(), 0);
        EXPECT_FALSE(checkpointer->ReadyToCut());
        // Until the writer's next commit the log is as long as before: a pass then is no
        // call for another cut.
        ASSERT_TRUE(checkpointer->Run());
        EXPECT_FALSE(checkpointer->ReadyToCut());

        // The next commit writes from the log's start: the file does not grow, and the
        // next pass finds only that commit's frames.
        write(1000, 2);
        EXPECT_EQ(FileSize(path + "-wal"), size);
        ASSERT_TRUE(checkpointer->Run());
        EXPECT_LT(checkpointer->LogFrames(), frames / 4);
        EXPECT_FALSE(checkpointer->ReadyToCut());
        // Grown long again, it is cut again.
        for (int t = 0; t < 20; ++t) write(2000 + t * 20, 20);
        ASSERT_TRUE(checkpointer->Run());
        EXPECT_TRUE(checkpointer->ReadyToCut());
        EXPECT_TRUE(checkpointer->CutBetweenPasses(cut));
    }
}

}  // namespace
}  // namespace servertest
