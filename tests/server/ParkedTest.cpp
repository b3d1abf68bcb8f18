// Reads parked until the version another instance announced is published here, and woken at
// their deadline when it does not come; a change whose news never came, found by asking.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ServerHarness.h"
#include "server/model/State.h"

namespace servertest {
namespace {

using server::ParkedReads;

std::shared_ptr<const server::Account> AccountAt(const std::string& id, int64_t version,
                                                 const std::string& room) {
    auto a = std::make_shared<server::Account>();
    a->id = id;
    a->version = version;
    a->roomId = room;
    return a;
}

std::shared_ptr<const server::Room> RoomAt(const std::string& id, int64_t version,
                                           server::RoomStatus status = server::RoomStatus::Lobby) {
    auto r = std::make_shared<server::Room>();
    r->id = id;
    r->version = version;
    r->status = status;
    return r;
}

// Notes the rooms it is asked to read; reads nothing.
class AskedLoader : public server::MissLoader {
  public:
    bool LoadSession(const std::string&, std::function<void(bool)>) override { return false; }
    std::shared_ptr<const server::Room> LoadRoom(const std::string&) override { return nullptr; }
    void RefreshRoom(const std::string& id) override { asked.push_back(id); }
    void Reread(const std::vector<server::Changed>&) override {}
    std::vector<std::string> asked;
};

class ParkedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state.Publish({AccountAt("a", 1, "r")}, {RoomAt("r", 1), RoomAt("s", 1)}, {}, {});
    }
    // Parks a read of `account` and `room`; the future holds what its wake was told.
    std::future<bool> Park(const std::string& account, const std::string& room, int waitMs,
                           ParkedReads::Outcome expected = ParkedReads::Outcome::Parked) {
        auto woken = std::make_shared<std::promise<bool>>();
        std::future<bool> out = woken->get_future();
        EXPECT_EQ(
            state.AwaitCurrent(account, room, waitMs, [woken](bool current) { woken->set_value(current); }),
            expected);
        return out;
    }
    static bool Woken(std::future<bool>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    server::State state;
};

TEST_F(ParkedTest, AReadWaitsForTheRoomOrAccountVersionHeardOfAndItsPublishWakesIt) {
    EXPECT_TRUE(state.Current("a", ""));
    // A room heard of at version 2: a read of it, named or as the account's own, waits.
    state.Heard("r", 2);
    EXPECT_FALSE(state.Current("a", "r"));
    EXPECT_FALSE(state.Current("a", ""));
    EXPECT_TRUE(state.Current("a", "s"));
    std::future<bool> named = Park("a", "r", 60000);
    std::future<bool> own = Park("a", "", 60000);
    state.Publish({}, {RoomAt("s", 2)}, {}, {});  // another room: neither wakes
    EXPECT_FALSE(Woken(named) || Woken(own));
    state.Publish({}, {RoomAt("r", 2)}, {}, {});
    ASSERT_TRUE(Woken(named) && Woken(own));
    EXPECT_TRUE(named.get() && own.get());

    // An account heard of: its reads wait for it, and a newer version that moves it to
    // another room waits for that room too when it is heard of.
    state.HeardAccount("a", 2);
    state.Heard("s", 3);
    EXPECT_FALSE(state.Current("a", ""));
    std::future<bool> profile = Park("a", "", 60000);
    state.Publish({AccountAt("a", 2, "s")}, {}, {}, {});
    EXPECT_FALSE(Woken(profile));
    state.Publish({}, {RoomAt("s", 3)}, {}, {});
    ASSERT_TRUE(Woken(profile));
    EXPECT_TRUE(profile.get());
    // News already published, or older than what is here, makes no one wait.
    state.Heard("s", 3);
    state.HeardAccount("a", 1);
    EXPECT_TRUE(state.Current("a", ""));
    Park("a", "", 60000, ParkedReads::Outcome::Current);
}

TEST_F(ParkedTest, ARunningGameNoPlayerReadsHereHasItsNewsSkippedAndIsReadOnceAReadWaitsForIt) {
    AskedLoader loader;
    state.SetMissLoader(&loader);
    state.Publish({AccountAt("p", 1, "g")}, {RoomAt("g", 1, server::RoomStatus::Playing)}, {}, {});
    // 1. Only a held running game is skipped: not a lobby (matches look at them), not a room
    //    this instance has not got.
    EXPECT_FALSE(state.SkipUnlessServed("r"));
    EXPECT_FALSE(state.SkipUnlessServed("elsewhere"));
    state.Heard("g", 2);
    ASSERT_TRUE(state.SkipUnlessServed("g"));
    EXPECT_TRUE(state.Skipped("g"));
    // Not Current, and no news are on their way: a change of it does not wait for them.
    EXPECT_FALSE(state.Current("p", ""));
    EXPECT_FALSE(state.RoomComing("g"));
    // 2. A read that waits for it (as the account's room) has it read, once; its publish wakes it.
    std::future<bool> read = Park("p", "", 10000);
    EXPECT_EQ(loader.asked, std::vector<std::string>{"g"});
    std::future<bool> second = Park("p", "g", 10000);
    EXPECT_EQ(loader.asked.size(), 1u);
    state.Publish({}, {RoomAt("g", 2, server::RoomStatus::Playing)}, {}, {});
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(read.get());
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(state.Skipped("g"));
    // 3. Read by a player here: its next news are read as they come, and a change waits for them.
    state.ServeRead("p", "");
    state.Heard("g", 3);
    EXPECT_FALSE(state.SkipUnlessServed("g"));
    EXPECT_TRUE(state.RoomComing("g"));
    state.SetMissLoader(nullptr);
}

TEST_F(ParkedTest, AVersionThatDoesNotComeWakesTheReadAtItsDeadlineAndTheParkedAreBounded) {
    state.Heard("r", 5);
    std::future<bool> late = Park("a", "r", 20);
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(late.get());

    ParkedReads few(1);
    auto never = [](const std::string&, const std::string&) { return false; };
    EXPECT_EQ(few.Park(never, "a", "r", 60000, [](bool) {}), ParkedReads::Outcome::Parked);
    EXPECT_EQ(few.Park(never, "b", "r", 60000, [](bool) {}), ParkedReads::Outcome::Full);
    // The end of the model wakes what still waits, as not current.
    bool told = true;
    {
        ParkedReads ending(4);
        EXPECT_EQ(ending.Park(never, "a", "r", 60000, [&told](bool current) { told = current; }),
                  ParkedReads::Outcome::Parked);
    }
    EXPECT_FALSE(told);
}

class ParkedPollTest : public ServerTest {};

TEST_F(ParkedPollTest, APollOfARoomHeardOfWaitsWithoutItsWorkerUntilThatVersionIsHere) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "only a shared store hears of versions it does not have";
    options.threads = 1;  // a poll that held its worker would hold every request
    Restart();
    std::string host = SignUp("میزبان"), other = SignUp("دیگری");
    std::string id = PrivateRoom(host, {}, 0)["id"];
    int64_t version = Parts().state.FindRoom(id)->version;
    // News of a newer version, as the follower hears of another instance's change.
    Parts().state.Heard(id, version + 1);
    auto poll = std::async(std::launch::async, [&] { return Get("/api/rooms/" + id, host); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Parts().front->Pending() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Parts().front->Pending(), 1u) << "the poll is not parked";
    EXPECT_EQ(Get("/api/me", other).status, 200);
    EXPECT_EQ(poll.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The version comes in: the poll is answered with it.
    server::Writer::Applied edited = Submit([&](server::Change& change) -> server::Status {
        if (!change.EditRoom(id)) return server::Fail(404, "no room");
        return server::Success();
    });
    ASSERT_TRUE(edited && edited.Value());
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Reply answered = poll.get();
    EXPECT_EQ(answered.status, 200) << answered.text;
    EXPECT_EQ(Parts().state.FindRoom(id)->version, version + 1);
    // One that never comes: 503 after the wait, and the player's profile (its room's) too.
    Parts().state.Heard(id, version + 5);
    for (const std::string& path : {"/api/rooms/" + id, std::string("/api/me")}) {
        Reply refused = Get(path, host);
        EXPECT_EQ(refused.status, 503) << path;
        EXPECT_FALSE(refused.Error().empty()) << path;
    }
}

TEST_F(ParkedPollTest, AChangeWhoseNewsNeverCameIsFoundByAskingTheDatabase) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "only a shared store hears of other instances' changes";
    std::string host = SignUp("میزبان");
    std::string id = PrivateRoom(host, {}, 0)["id"];
    std::string accountId = Id(host);
    int64_t roomVersion = Parts().state.FindRoom(id)->version;
    int64_t gold = Gold(host);
    // Committed as by another instance that stopped before its news went out: no notification.
    std::string error;
    ASSERT_TRUE(Db().Exec("UPDATE rooms SET version = version + 1 WHERE id = '" + id + "'", &error)) << error;
    ASSERT_TRUE(Db().Exec(
        "UPDATE accounts SET gold = gold + 7, version = version + 1 WHERE id = '" + accountId + "'", &error))
        << error;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until &&
           (Parts().state.FindRoom(id)->version == roomVersion || Gold(host) == gold))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Parts().state.FindRoom(id)->version, roomVersion + 1);
    EXPECT_EQ(Gold(host), gold + 7);
}

}  // namespace
}  // namespace servertest
