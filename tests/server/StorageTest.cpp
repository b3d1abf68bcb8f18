// The stores at their own interface, on the database this run uses (a SQLite file, or a
// PostgreSQL database for the pg. run): the steps of the schema, and the kind of error a
// store answers a failed call with, how long a shared one holds the lock of a key it counts, and
// how a shared one's news reach the other instances.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestDatabase.h"
#include "server/boot/OpenStore.h"
#include "server/storage/Schema.h"
#include "server/storage/pg/PgStore.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

using server::SchemaStep;
using server::StoreError;

TEST(SchemaSteps, ADatabaseTakesTheStepsAfterItsVersionAndANewerOneIsRefused) {
    constexpr SchemaStep steps[] = {{1, "one", "A"}, {2, "two", "B"}, {3, "three", "C"}};
    static_assert(server::Numbered(steps) && server::Latest(steps) == 3);
    constexpr SchemaStep gap[] = {{1, "one", "A"}, {3, "three", "C"}};
    static_assert(!server::Numbered(gap));
    struct Case {
        const char* name;
        int have;
        std::string taken;    // the steps' statements, in the order taken
        const char* refusal;  // part of the message, or null when the database is taken
    };
    const Case cases[] = {
        {"a new database takes every step", 0, "ABC", nullptr},
        {"one behind takes the last", 2, "C", nullptr},
        {"up to date takes none", 3, "", nullptr},
        {"a newer one is refused", 4, "", "db has schema version 4, newer than this server's 3"},
        {"a negative version is refused", -1, "", "db has schema version -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = server::StepsAfter(steps, c.have, "db");
        if (c.refusal) {
            ASSERT_FALSE(after);
            EXPECT_EQ(after.Error().kind, StoreError::Kind::Failed);
            EXPECT_NE(after.Error().message.find(c.refusal), std::string::npos) << after.Error().message;
            continue;
        }
        ASSERT_TRUE(after) << after.Error().message;
        std::string taken;
        for (const SchemaStep& step : after.Value()) taken += step.sql;
        EXPECT_EQ(taken, c.taken);
    }
}

class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        dir_ = folder_.Path();
        db_ = std::make_unique<TestDatabase>(dir_);
    }
    void TearDown() override { db_.reset(); }
    server::StoreResult<std::unique_ptr<server::Store>> Open() const {
        return server::OpenStore(db_->Address());
    }

    support::TempFolder folder_{"velmora-storage-test"};
    std::string dir_;
    std::unique_ptr<TestDatabase> db_;
};

server::Account NewAccount(const std::string& id) {
    server::Account a;
    a.id = id;
    a.name = "بازیکن";
    a.gold = 100;
    return a;
}

TEST_F(StorageTest, ADatabaseNewerThanTheServerIsRefusedAndLeftAsItWas) {
    {
        auto opened = Open();
        ASSERT_TRUE(opened) << opened.Error().message;
        server::Store& store = *opened.Value();
        ASSERT_TRUE(store.Begin());
        ASSERT_TRUE(store.PutAccount(NewAccount("a1"), true));
        ASSERT_TRUE(store.Commit());
    }
    ASSERT_TRUE(db_->Exec(TestDatabase::Postgres() ? "UPDATE velmora_schema SET version = 9"
                                                   : "PRAGMA user_version = 9"));
    const std::string before = db_->Dump();
    ASSERT_NE(before.find("a1|"), std::string::npos);
    // Twice: the first refusal took no step and wrote no version.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto refused = Open();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.Error().kind, StoreError::Kind::Failed);
        EXPECT_NE(refused.Error().message.find("schema version 9, newer than this server's"),
                  std::string::npos)
            << refused.Error().message;
    }
    EXPECT_EQ(db_->Dump(), before);
}

TEST_F(StorageTest, AFailedCallAnswersItsOwnErrorOfTheKindItsStoreDecides) {
    auto opened = Open();
    ASSERT_TRUE(opened) << opened.Error().message;
    server::Store& store = *opened.Value();
    const server::Account account = NewAccount("a1");
    ASSERT_TRUE(store.Begin());
    ASSERT_TRUE(store.PutAccount(account, true));
    ASSERT_TRUE(store.Commit());

    // 1. A session of no account: the data is at fault, and trying again will not help.
    ASSERT_TRUE(store.Begin());
    server::Session orphan;
    orphan.tokenHash = "h1";
    orphan.accountId = "nobody";
    server::StoreStatus put = store.PutSession(orphan, 1);
    // A shared store sends a transaction's writes with its next read or its commit, which
    // then answers their error.
    if (put && store.Shared()) put = store.Commit();
    ASSERT_FALSE(put);
    EXPECT_EQ(put.Error().kind, StoreError::Kind::Failed);
    EXPECT_FALSE(put.Error().message.empty());
    ASSERT_TRUE(store.Rollback());

    // 2. The same new key again: a private store writes over its own record; a shared one
    //    answers a conflict, to be tried again, and its transaction then cannot commit.
    ASSERT_TRUE(store.Begin());
    server::StoreStatus again = store.PutAccount(account, true);
    if (store.Shared()) {
        if (again) again = store.Commit();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.Error().kind, StoreError::Kind::Conflict) << again.Error().message;
        server::StoreStatus committed = store.Commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.Error().kind, StoreError::Kind::Failed);
    } else {
        EXPECT_TRUE(again) << again.Error().message;
        EXPECT_TRUE(store.Commit());
    }

    // 3. The store goes on after each: reads answer, a room nobody stored is not there.
    auto exists = store.RoomExists("NOROOM");
    ASSERT_TRUE(exists) << exists.Error().message;
    EXPECT_FALSE(exists.Value());
    int accounts = 0;
    ASSERT_TRUE(store.LoadAccounts([&](server::Account) { ++accounts; }));
    EXPECT_EQ(accounts, 1);
}

// A shared store's count of a limit's events and its look-up of a kept answer lock their key
// for the change's whole transaction, as instances and lanes take turns on it: the lock is
// taken inside the transaction (sent with its read), not before it, and goes with its end.
TEST_F(StorageTest, ASharedStoreHoldsTheKeyOfACountOrAKeptAnswerUntilTheTransactionEnds) {
    if (!TestDatabase::Postgres())
        GTEST_SKIP() << "a private store has no other connection to take turns with";
    auto opened = Open();
    ASSERT_TRUE(opened) << opened.Error().message;
    server::Store& store = *opened.Value();
    // Fails when another connection cannot take the key's lock, as it is held (one taken here
    // goes with the connection, at once).
    auto held = [&](int use, const std::string& a, const std::string& b) {
        return !db_->Exec("DO $$ BEGIN IF NOT pg_try_advisory_lock(" + std::to_string(use) + ", hashtext('" +
                          a + " " + b + "')) THEN RAISE EXCEPTION 'held'; END IF; END $$");
    };
    struct Case {
        const char* name;
        int use;
        std::function<bool(server::Store&)> read;
        bool commit;
    };
    const std::vector<Case> cases = {
        {"a count, committed", 7510019,
         [](server::Store& s) { return static_cast<bool>(s.CountEvents("signup", "k1", 0)); }, true},
        {"a kept answer, rolled back", 7510018,
         [](server::Store& s) { return static_cast<bool>(s.FindKept("signup", "k1", 0)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store.Begin());
        ASSERT_TRUE(c.read(store));
        EXPECT_TRUE(held(c.use, "signup", "k1"));
        EXPECT_FALSE(held(c.use, "signup", "k2"));
        ASSERT_TRUE(c.commit ? store.Commit() : store.Rollback());
        EXPECT_FALSE(held(c.use, "signup", "k1"));
    }
}

// The news of an instance's connections go out through its one notifier, after their
// commits: another instance's feed hears every record at the newest version told, also when
// they are too many for one notification (8000 bytes at most, or the notifying fails).
TEST_F(StorageTest, AnInstancesNewsReachAnotherOnesFeedEachRecordAtItsNewestVersion) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "only a shared store tells other instances";
    using server::Changed;
    auto first = server::PgStore::Open(db_->Address());
    ASSERT_TRUE(first) << first.Error().message;
    auto second = first.Value()->Another();
    ASSERT_TRUE(second) << second.Error().message;
    auto other = server::PgStore::Open(db_->Address());
    ASSERT_TRUE(other) << other.Error().message;
    std::unique_ptr<server::ChangeFeed> feed = other.Value()->Follow();
    auto listening = feed->Wait(1000);
    ASSERT_TRUE(listening && listening.Value().resync);

    std::vector<Changed> many;  // too many for one notification
    for (int i = 0; i < 1000; ++i)
        many.push_back(
            Changed{Changed::Kind::Room, "a-room-with-a-rather-long-name-" + std::to_string(i), 1});
    std::vector<Changed> newer = {{Changed::Kind::Room, "a-room-with-a-rather-long-name-7", 5},
                                  {Changed::Kind::Account, "a1", 3}};
    for (auto [store, changes] :
         {std::pair{first.Value().get(), &many}, std::pair{second.Value().get(), &newer}}) {
        ASSERT_TRUE(store->Begin());
        ASSERT_TRUE(store->Notify(*changes));
        ASSERT_TRUE(store->Commit());
    }
    std::map<std::pair<Changed::Kind, std::string>, int64_t> heard;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.size() < 1001 && std::chrono::steady_clock::now() < until) {
        auto news = feed->Wait(100);
        ASSERT_TRUE(news) << news.Error().message;
        for (const Changed& c : news.Value().changes)
            heard[{c.kind, c.id}] = std::max(heard[{c.kind, c.id}], c.version);
    }
    EXPECT_EQ(heard.size(), 1001u);
    EXPECT_EQ((heard[{Changed::Kind::Room, "a-room-with-a-rather-long-name-7"}]), 5);
    EXPECT_EQ((heard[{Changed::Kind::Room, "a-room-with-a-rather-long-name-999"}]), 1);
    EXPECT_EQ((heard[{Changed::Kind::Account, "a1"}]), 3);
}

// A room taken at the version the instance holds is not locked or read then: its version is
// checked when it is written, else at the commit or when the change writes nothing. Taken
// at a version another connection has replaced since, each of these is a conflict that
// writes nothing, and the next take locks the room and reads it whole. A connection the
// database closed meanwhile is made again before a transaction goes out on it.
TEST_F(StorageTest, ARoomTakenAtAVersionReplacedSinceIsAConflictAndThenReadWhole) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "only a shared store takes rooms at a version held";
    auto opened = server::PgStore::Open(db_->Address());
    ASSERT_TRUE(opened) << opened.Error().message;
    server::PgStore& store = *opened.Value();
    auto other = store.Another();
    ASSERT_TRUE(other) << other.Error().message;
    int64_t stored = 1;
    auto row = [](int64_t version, const std::string& data) {
        return server::RoomRow{"R1", "lobby", data, version, 0};
    };
    ASSERT_TRUE(store.Begin());
    ASSERT_TRUE(store.PutRoom(row(1, "{\"v\":1}"), 1, 0, true));
    ASSERT_TRUE(store.Commit());
    const server::Account account = NewAccount("a1");
    struct Case {
        const char* name;
        // What the change does with the room taken at the version before: a failure answered.
        std::function<server::StoreStatus(server::PgStore&, int64_t held)> finish;
    };
    const std::vector<Case> cases = {
        {"written",
         [&](server::PgStore& s, int64_t held) {
             if (auto put = s.PutRoom(row(held + 1, "{\"v\":\"stale\"}"), 2, 0, false); !put) return put;
             return s.Commit();
         }},
        {"only read, another record written",
         [&](server::PgStore& s, int64_t) {
             if (auto put = s.PutAccount(account, true); !put) return put;
             return s.Commit();
         }},
        {"only read, refused", [](server::PgStore& s, int64_t) { return s.EndUnchanged(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t held = stored;
        ASSERT_TRUE(store.Begin());
        auto taken = store.LockRoom("R1", false, held, true);
        ASSERT_TRUE(taken && taken.Value() && taken.Value()->known);
        // Meanwhile another connection writes the room's next version.
        ASSERT_TRUE(other.Value()->Begin());
        auto locked = other.Value()->LockRoom("R1", false, 0, false);
        ASSERT_TRUE(locked && locked.Value());
        ASSERT_EQ(locked.Value()->version, held);
        ASSERT_TRUE(
            other.Value()->PutRoom(row(held + 1, "{\"v\":" + std::to_string(held + 1) + "}"), 2, 0, false));
        ASSERT_TRUE(other.Value()->Commit());
        ++stored;
        server::StoreStatus finished = c.finish(store, held);
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.Error().kind, StoreError::Kind::Conflict) << finished.Error().message;
        ASSERT_TRUE(store.Rollback());
        // Nothing of it was written; taken again, the room is locked and read as stored.
        ASSERT_TRUE(store.Begin());
        auto again = store.LockRoom("R1", false, held, true);
        ASSERT_TRUE(again && again.Value());
        EXPECT_FALSE(again.Value()->known);
        EXPECT_EQ(again.Value()->version, stored);
        EXPECT_EQ(again.Value()->data, "{\"v\":" + std::to_string(stored) + "}");
        ASSERT_TRUE(store.Rollback());
        auto none = store.LockAccount("a1");
        EXPECT_TRUE(none && !none.Value());
    }

    // Its session ended by the database: the next change is made on a new connection.
    ASSERT_TRUE(
        db_->Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                  "application_name = 'velmora-server' AND pid <> pg_backend_pid()"));
    // Gone once its session is no longer listed: the farewell was sent before.
    for (int i = 0;
         i < 200 && !db_->Exec("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_stat_activity WHERE "
                               "application_name = 'velmora-server') THEN RAISE 'there'; END IF; END $$");
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(store.Begin());
    auto taken = store.LockRoom("R1", false, stored, true);
    ASSERT_TRUE(taken && taken.Value() && taken.Value()->known);
    ASSERT_TRUE(store.PutRoom(row(stored + 1, "{\"v\":\"after\"}"), 3, 0, false));
    server::StoreStatus committed = store.Commit();
    EXPECT_TRUE(committed) << committed.Error().message;
}

}  // namespace
}  // namespace servertest
