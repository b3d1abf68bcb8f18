// Changes made side by side: on PostgreSQL the writer makes them in lanes, each on a
// connection of its own; on SQLite one writer makes them in turn. Either way no change is
// lost, a refused one leaves nothing, and the changes of one key keep their order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServerHarness.h"
#include "server/service/Wallet.h"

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

}  // namespace
}  // namespace servertest
