// Changes made side by side: on PostgreSQL the writer makes them in lanes, each on a
// connection of its own; on SQLite one writer makes them in turn. Either way no change is
// lost, a refused one leaves nothing, and the changes of one key keep their order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServerHarness.h"
#include "server/service/Wallet.h"
#include "server/storage/pg/PgStore.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

using Work = std::function<server::Status(server::Change&)>;

class LanesTest : public ServerTest {
  protected:
    // Queues `work` under `key` without waiting; the future holds its outcome.
    std::future<server::Writer::Applied> Queue(const std::string& key, Work work) {
        auto outcome = std::make_shared<std::promise<server::Writer::Applied>>();
        std::future<server::Writer::Applied> done = outcome->get_future();
        Parts().writer->Submit(key, std::move(work), [outcome](server::Writer::Applied applied) {
            outcome->set_value(std::move(applied));
        });
        return done;
    }
    // The outcome, waited for a bounded time: a 504 when it did not come.
    static server::Status Outcome(std::future<server::Writer::Applied>& f) {
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return server::Fail(504, "no answer in time");
        server::Writer::Applied applied = f.get();
        return applied ? applied.Value() : server::Status(server::Fail(500, applied.Error().message));
    }
    // Adds one coin to the account, with its ledger line.
    static Work AddCoin(const std::string& accountId) {
        return [accountId](server::Change& change) -> server::Status {
            server::Account* account = change.EditAccount(accountId);
            if (!account) return server::Fail(404, "no account");
            change.MoveGold(*account, 1, "lanes");
            return server::Success();
        };
    }
    size_t LedgerLines(const std::string& accountId, const std::string& reason) {
        auto entries = Parts().store->Ledger(accountId, 1000);
        EXPECT_TRUE(entries.Ok());
        if (!entries) return 0;
        return static_cast<size_t>(
            std::count_if(entries.Value().begin(), entries.Value().end(),
                          [&](const server::LedgerEntry& e) { return e.reason == reason; }));
    }
};

TEST_F(LanesTest, ThirtyTwoChangesOfOneAccountAtOnceAreAllKept) {
    std::string token = SignUp("همزمان");
    std::string id = Id(token);
    int64_t before = Gold(token);
    // Without a key each goes to the next lane: 32 transactions on the same row at once,
    // from as many threads.
    std::vector<std::future<server::Writer::Applied>> queued(32);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < queued.size(); ++i)
        threads.emplace_back([&, i] { queued[i] = Queue({}, AddCoin(id)); });
    for (auto& t : threads) t.join();
    for (auto& f : queued) {
        server::Status status = Outcome(f);
        EXPECT_TRUE(status) << status.Error().message;
    }
    EXPECT_EQ(Gold(token), before + 32);
    EXPECT_EQ(LedgerLines(id, "lanes"), 32u);
    Restart();
    EXPECT_EQ(Gold(token), before + 32) << "the stored account lost a change";
}

TEST_F(LanesTest, TheSameAccountFromThirtyTwoConnectionsAtOnceGetsOneGift) {
    std::string token = SignUp("هدیه");
    int64_t before = Gold(token);
    std::vector<int> statuses(32);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = Post("/api/daily", json::object(), token).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 31);
    EXPECT_EQ(Gold(token), before + server::kDailyGold);
}

TEST_F(LanesTest, AChangeRefusedOrThrowingHalfwayLeavesNothingAmongOthers) {
    std::string token = SignUp("نیمه\u200cکاره");
    std::string id = Id(token);
    int64_t before = Gold(token);
    // Each edits the account and writes a ledger line before it gives up.
    auto refused = [id](server::Change& change) -> server::Status {
        server::Account* account = change.EditAccount(id);
        if (!account) return server::Fail(404, "no account");
        change.MoveGold(*account, 1000, "halfway");
        return server::Fail(409, "refused halfway");
    };
    auto throwing = [id](server::Change& change) -> server::Status {
        server::Account* account = change.EditAccount(id);
        if (account) change.MoveGold(*account, 1000, "halfway");
        throw std::runtime_error("halfway");
    };
    std::vector<std::future<server::Writer::Applied>> good, bad;
    for (int i = 0; i < 16; ++i) {
        good.push_back(Queue({}, AddCoin(id)));
        bad.push_back(Queue({}, refused));
        bad.push_back(Queue({}, throwing));
    }
    for (auto& f : good) EXPECT_TRUE(Outcome(f));
    std::vector<int> statuses;
    for (auto& f : bad) {
        server::Status status = Outcome(f);
        statuses.push_back(status ? 200 : status.Error().status);
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 16);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 500), 16);
    EXPECT_EQ(Gold(token), before + 16);
    EXPECT_EQ(LedgerLines(id, "halfway"), 0u);
    EXPECT_EQ(LedgerLines(id, "lanes"), 16u);
    Restart();
    EXPECT_EQ(Gold(token), before + 16);
}

TEST_F(LanesTest, TheChangesOfEachKeyKeepTheirOrderWhileOthersRunBeside) {
    // Four keys at once: their changes go to whichever lane is free, one lane on a key at a time.
    std::vector<std::string> ordered;
    for (const char* name : {"ترتیب", "ردیف", "نوبت", "پیاپی"}) ordered.push_back(Id(SignUp(name)));
    std::string other = Id(SignUp("کنار"));
    std::vector<int64_t> base;
    for (const std::string& id : ordered) base.push_back(Parts().state.FindAccount(id)->gold);
    // The i-th change of a key finds the i changes before it made, and only those.
    auto nth = [](const std::string& id, int64_t from, int64_t i) {
        return [id, from, i](server::Change& change) -> server::Status {
            server::Account* account = change.EditAccount(id);
            if (!account) return server::Fail(404, "no account");
            if (account->gold != from + i) return server::Fail(409, "out of order");
            change.MoveGold(*account, 1, "order");
            return server::Success();
        };
    };
    std::vector<std::future<server::Writer::Applied>> inOrder, beside;
    for (int64_t i = 0; i < 32; ++i) {
        for (size_t k = 0; k < ordered.size(); ++k)
            inOrder.push_back(Queue("room-" + ordered[k], nth(ordered[k], base[k], i)));
        beside.push_back(Queue({}, AddCoin(other)));
    }
    for (size_t i = 0; i < inOrder.size(); ++i) {
        server::Status status = Outcome(inOrder[i]);
        EXPECT_TRUE(status) << "change " << i << ": " << status.Error().message;
    }
    for (auto& f : beside) EXPECT_TRUE(Outcome(f));
    for (size_t k = 0; k < ordered.size(); ++k)
        EXPECT_EQ(Parts().state.FindAccount(ordered[k])->gold, base[k] + 32);
}

TEST_F(LanesTest, ABusyKeyHoldsOneLaneAndTheOtherKeysGoOnBesideIt) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "only a shared store makes changes in lanes";
    // A change of one key that holds its lane until released, and a second one behind it.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> holding = started->get_future();
    std::future<server::Writer::Applied> held =
        Queue("busy-room", [started, released](server::Change&) -> server::Status {
            started->set_value();
            released.wait_for(std::chrono::seconds(30));
            return server::Success();
        });
    auto secondRan = std::make_shared<std::atomic<bool>>(false);
    std::future<server::Writer::Applied> second = Queue("busy-room", [secondRan](server::Change&) {
        secondRan->store(true);
        return server::Success();
    });
    ASSERT_EQ(holding.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Many other keys, among them surely some that a key's hash once tied to the busy lane:
    // each is made while the busy one still holds, as soon as a lane is free.
    std::vector<std::future<server::Writer::Applied>> others;
    for (int i = 0; i < 200; ++i)
        others.push_back(
            Queue("room-" + std::to_string(i), [](server::Change&) { return server::Success(); }));
    // Each takes a moment: ten seconds for all is generous, and the busy one holds for longer.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t i = 0; i < others.size(); ++i) {
        ASSERT_EQ(others[i].wait_until(until), std::future_status::ready)
            << "key " << i << " waited for another key's change";
        server::Writer::Applied applied = others[i].get();
        EXPECT_TRUE(applied && applied.Value()) << "key " << i;
    }
    EXPECT_FALSE(secondRan->load()) << "a key's second change ran beside its first";
    release->set_value();
    EXPECT_TRUE(Outcome(held));
    EXPECT_TRUE(Outcome(second));
    EXPECT_TRUE(secondRan->load());
}

// When changes of several keys wait for a lane, it makes them together, in one transaction,
// each as if alone: a refused one leaves nothing, a throwing one is the server's fault, and
// one on a room that another instance has changed since this one holds it (its copy taken
// on trust) makes them all again, that room then read, so that no change is lost.
TEST(LanesTogether, WaitingKeysAreMadeTogetherAndARoomThatMovedOnMakesThemAgain) {
    if (!TestDatabase::Postgres()) GTEST_SKIP() << "only a shared store makes changes in lanes";
    support::TempFolder folder("velmora-lanes");
    TestDatabase db(folder.Path());
    // Two instances, each with one lane; neither follows the other.
    auto a = server::PgStore::Open(db.Address());
    ASSERT_TRUE(a) << a.Error().message;
    auto aLane = a.Value()->Another();
    ASSERT_TRUE(aLane) << aLane.Error().message;
    auto b = server::PgStore::Open(db.Address());
    ASSERT_TRUE(b) << b.Error().message;
    auto bLane = b.Value()->Another();
    ASSERT_TRUE(bLane) << bLane.Error().message;
    server::State stateA, stateB;
    server::Writer writerA(stateA, *a.Value(), {aLane.Value().get()});
    server::Writer writerB(stateB, *b.Value(), {bLane.Value().get()});
    writerA.Start(nullptr);
    writerB.Start(nullptr);
    auto submit = [](server::Writer& w, const std::string& key, Work work) {
        auto outcome = std::make_shared<std::promise<server::Writer::Applied>>();
        auto done = outcome->get_future();
        w.Submit(key, std::move(work),
                 [outcome](server::Writer::Applied applied) { outcome->set_value(std::move(applied)); });
        return done;
    };
    auto status = [](std::future<server::Writer::Applied>& f) {
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return server::Status(server::Fail(504, "no answer in time"));
        server::Writer::Applied applied = f.get();
        return applied ? applied.Value() : server::Status(server::Fail(500, applied.Error().message));
    };
    auto addToPot = [](const std::string& id, int amount, bool refuse) -> Work {
        return [=](server::Change& change) -> server::Status {
            server::Room* room = change.EditRoom(id);
            if (!room) return server::Fail(404, "no room");
            room->pot += amount;
            if (refuse) return server::Fail(409, "refused after its edit");
            return server::Success();
        };
    };
    const std::vector<std::string> rooms = {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"};
    auto made = submit(writerA, {}, [&](server::Change& change) -> server::Status {
        for (const std::string& id : rooms) {
            server::Room room;
            room.id = id;
            change.AddRoom(std::move(room));
        }
        return server::Success();
    });
    ASSERT_TRUE(status(made));
    // The other instance changes R1: this one still holds it as it was.
    auto moved = submit(writerB, "R1", addToPot("R1", 100, false));
    ASSERT_TRUE(status(moved));
    ASSERT_EQ(stateA.FindRoom("R1")->version, 1);

    // The one lane held while the others queue, then let go: it takes them all at once.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    auto held = submit(writerA, "hold", [&](server::Change&) -> server::Status {
        holding.set_value();
        released.wait_for(std::chrono::seconds(20));
        return server::Success();
    });
    ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::vector<std::future<server::Writer::Applied>> added;
    for (const std::string& id : rooms) added.push_back(submit(writerA, id, addToPot(id, 1, false)));
    auto refused = submit(writerA, "R2", addToPot("R2", 1000, true));
    auto threw = submit(writerA, "R3-other", [](server::Change& change) -> server::Status {
        if (server::Room* room = change.EditRoom("R3")) room->pot += 1000;
        throw std::runtime_error("halfway");
    });
    release.set_value();
    EXPECT_TRUE(status(held));
    for (size_t i = 0; i < added.size(); ++i) {
        server::Status s = status(added[i]);
        EXPECT_TRUE(s) << rooms[i] << ": " << s.Error().message;
    }
    server::Status r = status(refused), t = status(threw);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.Error().status, 409);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.Error().status, 500);

    // R1 has both instances' changes; every other room only its one coin; the database agrees.
    EXPECT_EQ(stateA.FindRoom("R1")->pot, 101);
    EXPECT_EQ(stateA.FindRoom("R1")->version, 3);
    for (size_t i = 1; i < rooms.size(); ++i) {
        EXPECT_EQ(stateA.FindRoom(rooms[i])->pot, 1) << rooms[i];
        EXPECT_EQ(stateA.FindRoom(rooms[i])->version, 2) << rooms[i];
    }
    std::map<std::string, int64_t> stored;
    ASSERT_TRUE(a.Value()->LoadRooms(0, [&](server::RoomRow row) { stored[row.id] = row.version; }));
    for (const std::string& id : rooms) EXPECT_EQ(stored[id], id == "R1" ? 3 : 2) << id;
    writerA.Stop();
    writerB.Stop();
}

}  // namespace
}  // namespace servertest
