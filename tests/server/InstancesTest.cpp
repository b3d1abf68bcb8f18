// Several instances of the real executable in front of one PostgreSQL database, with the
// requests spread over them: nothing is made twice or lost, and a killed instance stops no
// game.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TempFolder.h"

namespace {

using json = nlohmann::ordered_json;
using servertest::ServerProcess;
using servertest::TestDatabase;

using Answer = ServerProcess::Answer;
using Instance = ServerProcess;

class InstancesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TestDatabase::Postgres()) GTEST_SKIP() << "several instances share a PostgreSQL database";
        ASSERT_TRUE(folder_.Ok());
        dir_ = folder_.Path();
        db_ = std::make_unique<TestDatabase>(dir_);
    }
    void TearDown() override {
        for (auto& i : instances_) i.Kill();
        db_.reset();
    }
    void Launch(int count, const std::vector<std::string>& flags = {}) {
        flags_ = flags;
        instances_ = std::vector<Instance>(static_cast<size_t>(count));
        for (auto& i : instances_) ASSERT_TRUE(i.Launch(db_->Address(), flags_));
    }
    Instance& At(size_t n) { return instances_[n % instances_.size()]; }
    std::string SignUp(size_t n, const std::string& name) {
        Answer a = At(n).Call("POST", "/api/auth/guest", {{"name", name}}, "");
        EXPECT_EQ(a.status, 200);
        return a.status == 200 ? a.body["token"].get<std::string>() : std::string();
    }
    int64_t Gold(size_t n, const std::string& token) {
        return At(n).Call("GET", "/api/me", nullptr, token).body["profile"]["gold"].get<int64_t>();
    }
    // A game of two made and started by `host` on the first instance, `guest` joining through
    // instance `joinOn`; its id, or "" when a step was refused (the test has failed then).
    std::string StartedGame(const std::string& host, const std::string& guest, size_t joinOn,
                            const json& settings) {
        Answer made = At(0).Call("POST", "/api/rooms", settings, host);
        EXPECT_EQ(made.status, 200) << made.body.dump();
        if (made.status != 200) return "";
        std::string id = made.body["room"]["id"];
        json join = {{"roomId", id}, {"password", made.body["room"]["password"]}};
        Answer joined = At(joinOn).Call("POST", "/api/join", join, guest);
        EXPECT_EQ(joined.status, 200) << joined.body.dump();
        Answer started = At(0).Call("POST", "/api/rooms/" + id + "/start", json::object(), host);
        EXPECT_EQ(started.status, 200) << started.body.dump();
        return joined.status == 200 && started.status == 200 ? id : "";
    }
    // True once `holds` does, trying for up to ten seconds: what one instance changed reaches the
    // others' memory a moment after it was answered, and a loaded machine may take seconds.
    static bool Soon(const std::function<bool()>& holds) {
        for (int i = 0; i < 500; ++i) {
            if (holds()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return holds();
    }
    // Polls on instance `n` until `pred` holds for the room, or the time runs out.
    json WaitFor(size_t n, const std::string& token, const std::string& id,
                 const std::function<bool(const json&)>& pred, int timeoutMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        json room;
        while (std::chrono::steady_clock::now() < until) {
            Answer a = At(n).Call("GET", "/api/rooms/" + id, nullptr, token);
            if (a.status == 200 && pred(room = a.body["room"])) return room;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        ADD_FAILURE() << "the room never reached the awaited state; last: " << room.dump();
        return room;
    }

    support::TempFolder folder_{"velmora-instances"};
    std::string dir_;
    std::unique_ptr<TestDatabase> db_;
    std::vector<Instance> instances_;
    std::vector<std::string> flags_;
};

TEST_F(InstancesTest, TwentyGiftRequestsAcrossInstancesGrantOne) {
    Launch(3);
    std::string token = SignUp(0, "هدیه");
    std::vector<int> statuses(20);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 20; ++i)
        threads.emplace_back(
            [&, i] { statuses[i] = At(i).Call("POST", "/api/daily", json::object(), token).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 19);
    for (size_t n = 0; n < 3; ++n)
        EXPECT_TRUE(Soon([&] { return Gold(n, token) == 120; })) << "instance " << n;
}

TEST_F(InstancesTest, LimitsAreCountedOnceForAllInstances) {
    Launch(3, {"--signups-per-hour", "3", "--rooms-per-minute", "2"});
    auto call = [&](size_t n, const std::string& path, const json& body, const std::string& token) {
        return At(n).Call("POST", path, body, token).status;
    };
    // 1. Three sign-ups an hour from this address, whichever instances take them.
    std::string host = SignUp(0, "میزبان"), guesser = SignUp(1, "حدس");
    SignUp(2, "سوم");
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(call(n, "/api/auth/guest", {{"name", "زیادی"}}, ""), 429) << n;
    // 2. Two rooms a minute for the host, opened and left on different instances.
    const json privateRoom = {{"mode", "quick"}, {"fee", 0}};
    Answer made = At(0).Call("POST", "/api/rooms", privateRoom, host);
    ASSERT_EQ(made.status, 200);
    const std::string id = made.body["room"]["id"], password = made.body["room"]["password"];
    EXPECT_EQ(call(1, "/api/rooms/" + id + "/leave", json::object(), host), 200);
    Answer second = At(1).Call("POST", "/api/rooms", privateRoom, host);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(call(2, "/api/rooms/" + second.body["room"]["id"].get<std::string>() + "/leave", json::object(),
                   host),
              200);
    EXPECT_EQ(call(2, "/api/rooms", privateRoom, host), 429);
    EXPECT_EQ(call(0, "/api/solo", {{"mode", "quick"}}, host), 429);
    // 3. Five wrong guesses per player in all: then even the right password waits, everywhere.
    const std::string wrong = password == "000000" ? "111111" : "000000";
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(call(i, "/api/join", {{"roomId", id}, {"password", wrong}}, guesser), 403);
    for (size_t n = 0; n < 3; ++n)
        EXPECT_EQ(call(n, "/api/join", {{"roomId", id}, {"password", password}}, guesser), 429) << n;
}

TEST_F(InstancesTest, ARetryOnAnotherInstanceIsAnsweredFromTheFirst) {
    Launch(3);
    std::string token = SignUp(0, "تکرار");
    // The same gift claim under one key, sent to each instance at once: one claim, and every
    // instance answers it as kept.
    std::vector<int> statuses(3);
    std::vector<std::thread> threads;
    for (size_t n = 0; n < 3; ++n)
        threads.emplace_back([&, n] {
            statuses[n] = ServerProcess::CallPort(At(n).Port(), "POST", "/api/daily", json::object(), token,
                                                  {{"Idempotency-Key", "across-instances-01"}})
                              .status;
        });
    for (auto& t : threads) t.join();
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(statuses[n], 200) << n;
    for (size_t n = 0; n < 3; ++n) EXPECT_TRUE(Soon([&] { return Gold(n, token) == 120; })) << n;
}

TEST_F(InstancesTest, TenPlayersForOneRoomGetFourSeatsAndTheFeesAddUp) {
    Launch(3, {"--match-wait-seconds", "60"});
    std::vector<std::string> players;
    for (size_t i = 0; i < 10; ++i) players.push_back(SignUp(i, "بازیکن"));
    Answer made =
        At(0).Call("POST", "/api/rooms", {{"mode", "quick"}, {"fee", 25}, {"public", false}}, players[0]);
    ASSERT_EQ(made.status, 200);
    json room = made.body["room"];
    std::string id = room["id"];
    // 1. Nine join at once, through all three instances.
    std::vector<Answer> answers(10);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < 10; ++i)
        threads.emplace_back([&, i] {
            answers[i] =
                At(i).Call("POST", "/api/join", {{"roomId", id}, {"password", room["password"]}}, players[i]);
        });
    for (auto& t : threads) t.join();
    int seated = 1, refused = 0;
    for (size_t i = 1; i < 10; ++i) {
        if (answers[i].status == 200) {
            ++seated;
        } else {
            ++refused;
            EXPECT_EQ(answers[i].status, 409);
            EXPECT_TRUE(answers[i].body["error"].is_string() &&
                        !answers[i].body["error"].get<std::string>().empty());
        }
    }
    EXPECT_EQ(seated, 4);
    EXPECT_EQ(refused, 6);
    // Every instance shows the four once the news of the joins has reached it (an instance that has
    // not heard of the last join yet still shows the room as it was).
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE("instance " + std::to_string(n));
        size_t shown = 0;
        EXPECT_TRUE(Soon([&] {
            shown = At(n).Call("GET", "/api/rooms/" + id, nullptr, players[0]).body["room"]["players"].size();
            return shown == 4;
        })) << shown;
    }
    // 2. The refused can go elsewhere at once: nobody holds two rooms.
    for (size_t i = 1; i < 10; ++i) {
        if (answers[i].status == 200) continue;
        EXPECT_EQ(At(i + 1).Call("POST", "/api/solo", {{"mode", "quick"}}, players[i]).status, 200);
    }
    // 3. The start takes the fees once: four of 25 in the pot, nothing made or lost.
    Answer started = At(1).Call("POST", "/api/rooms/" + id + "/start", json::object(), players[0]);
    ASSERT_EQ(started.status, 200);
    EXPECT_EQ(started.body["room"]["pot"], 100);
    // Asked of other instances than the one that took them, once their news is in.
    EXPECT_TRUE(Soon([&] {
        int64_t total = 0;
        for (size_t i = 0; i < 10; ++i) total += Gold(i + 2, players[i]);
        return total + 100 == 10 * 100;
    }));
}

TEST_F(InstancesTest, AWholeGameAlternatingInstances) {
    Launch(2, {"--turn-seconds", "2", "--auction-seconds", "1", "--quick-turns", "2"});
    std::string a = SignUp(0, "آرش"), b = SignUp(1, "بهار");
    std::string id = StartedGame(a, b, 1, {{"mode", "quick"}, {"fee", 10}, {"public", false}});
    ASSERT_FALSE(id.empty());
    // Each step: a poll on one instance, the action of the player on turn on the other.
    const char* const kTries[] = {"roll", "buy", "end", "pass"};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    json room;
    int actions = 0;
    for (size_t step = 0; std::chrono::steady_clock::now() < until; ++step) {
        Answer polled = At(step).Call("GET", "/api/rooms/" + id, nullptr, a);
        ASSERT_EQ(polled.status, 200);
        room = polled.body["room"];
        if (room["status"] != "playing") break;
        std::string onTurn = room["turn"] == 0 ? a : b;
        for (const char* action : kTries)
            if (At(step + 1)
                    .Call("POST", "/api/rooms/" + id + "/action", {{"action", action}}, onTurn)
                    .status == 200) {
                ++actions;
                break;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(room["status"], "ended") << room.dump();
    EXPECT_GT(actions, 2);
    // Both instances tell the same end, and the pot went to the winners whole.
    EXPECT_EQ(At(1).Call("GET", "/api/rooms/" + id, nullptr, b).body["room"]["status"], "ended");
    EXPECT_TRUE(Soon([&] { return Gold(0, a) + Gold(1, b) == 200 && Gold(1, a) + Gold(0, b) == 200; }));
}

TEST_F(InstancesTest, AKilledInstanceStopsNoGameAndBothComeBack) {
    Launch(2, {"--turn-seconds", "1", "--auction-seconds", "1"});
    std::string a = SignUp(0, "ماه"), b = SignUp(1, "مهر");
    Answer made = At(0).Call("POST", "/api/rooms", {{"mode", "quick"}, {"fee", 10}, {"public", false}}, a);
    std::string id = made.body["room"]["id"];
    At(0).Call("POST", "/api/join", {{"roomId", id}, {"password", made.body["room"]["password"]}}, b);
    json started = At(0).Call("POST", "/api/rooms/" + id + "/start", json::object(), a).body["room"];
    ASSERT_EQ(started["status"], "playing");
    std::string onTurn = started["turn"] == 0 ? a : b;
    json rolled =
        At(0).Call("POST", "/api/rooms/" + id + "/action", {{"action", "roll"}}, onTurn).body["room"];
    ASSERT_TRUE(rolled.is_object());
    ASSERT_EQ(At(0).Call("POST", "/api/daily", json::object(), b).status, 200);
    // 1. The game waits for a deadline; the instance that served it all dies.
    At(0).Kill();
    // 2. The other carries the game on: the turns pass by their deadlines.
    size_t told = rolled["log"].size();
    json later = WaitFor(
        1, a, id, [&](const json& r) { return r["log"].size() >= told + 3; }, 10000);
    EXPECT_EQ(later["status"], "playing");
    // Nothing acknowledged was lost.
    EXPECT_TRUE(Soon([&] { return Gold(1, a) == 90 && Gold(1, b) == 110; }));
    EXPECT_EQ(later["pot"], 20);
    // 3. Both restarted: the game is still there and still moving.
    At(1).Kill();
    for (auto& i : instances_) ASSERT_TRUE(i.Launch(db_->Address(), flags_));
    json after = At(0).Call("GET", "/api/rooms/" + id, nullptr, a).body["room"];
    ASSERT_TRUE(after.is_object());
    EXPECT_GE(after["log"].size(), later["log"].size());
    size_t story = after["log"].size();
    WaitFor(
        1, b, id, [&](const json& r) { return r["log"].size() > story || r["status"] != "playing"; }, 10000);
    // Whatever happened meanwhile, no coin was made or lost: the players' and the pot's
    // (while the game runs) are the 200 they came with and b's gift.
    json end = At(0).Call("GET", "/api/rooms/" + id, nullptr, a).body["room"];
    int64_t pot = end["status"] == "playing" ? end["pot"].get<int64_t>() : 0;
    EXPECT_EQ(Gold(0, a) + Gold(0, b) + pot, 220);
}

// Behind a proxy that sends each game's polls and moves to one instance, another instance
// leaves the game's news unread; a player who asks it for the game (a poll, the profile)
// still reads the newest moves, and from then on it reads them as they come.
TEST_F(InstancesTest, AGameAnotherInstanceServesIsReadWhenAskedFor) {
    support::HeldPort metrics;
    ASSERT_NE(metrics.Port(), 0);
    ASSERT_TRUE(metrics.Listen());
    instances_ = std::vector<Instance>(2);
    ASSERT_TRUE(At(0).Launch(db_->Address()));
    ASSERT_TRUE(At(1).Launch(db_->Address(), {"--metrics-listen-fd", "4"}, {metrics.Fd()}));
    auto skipped = [&]() -> long {
        httplib::Client c("127.0.0.1", metrics.Port());
        c.set_read_timeout(5);
        httplib::Result page = c.Get("/metrics");
        if (!page) return -1;
        const std::string name = "\nvelmora_follower_skipped_news_total ";
        size_t at = page->body.find(name);
        return at == std::string::npos ? -1 : std::atol(page->body.c_str() + at + name.size());
    };
    // Everything on the first instance: the second only hears of it.
    std::string a = SignUp(0, "آرش"), b = SignUp(0, "بهار");
    std::string id = StartedGame(a, b, 0, {{"mode", "classic"}, {"fee", 0}, {"public", false}});
    ASSERT_FALSE(id.empty());
    const char* const kTries[] = {"roll", "buy", "end", "pass"};
    // One move on the first instance; the room as it shows it then.
    auto move = [&]() -> json {
        json room = At(0).Call("GET", "/api/rooms/" + id, nullptr, a).body["room"];
        std::string onTurn = room["turn"] == 0 ? a : b;
        for (const char* action : kTries)
            if (At(0).Call("POST", "/api/rooms/" + id + "/action", {{"action", action}}, onTurn).status ==
                200)
                break;
        return At(0).Call("GET", "/api/rooms/" + id, nullptr, a).body["room"];
    };
    json shown;
    for (int i = 0; i < 200 && skipped() < 3; ++i) shown = move();
    ASSERT_GE(skipped(), 3) << "the second instance read every move of a game it does not serve";
    ASSERT_EQ(shown["status"], "playing");

    // 1. Asked for: the profile, then a poll, each with the newest move.
    json me = At(1).Call("GET", "/api/me", nullptr, b).body;
    ASSERT_TRUE(me["room"].is_object()) << me.dump();
    EXPECT_EQ(me["room"], At(0).Call("GET", "/api/me", nullptr, b).body["room"]);
    EXPECT_EQ(At(1).Call("GET", "/api/rooms/" + id, nullptr, a).body["room"], shown);
    // 2. Served there from now on: each move's news are read as they come.
    const long before = skipped();
    for (int i = 0; i < 3; ++i) {
        shown = move();
        EXPECT_TRUE(Soon([&] {
            return At(1).Call("GET", "/api/rooms/" + id, nullptr, b).body["room"] ==
                   At(0).Call("GET", "/api/rooms/" + id, nullptr, b).body["room"];
        }));
    }
    EXPECT_EQ(skipped(), before);
}

TEST_F(InstancesTest, ChangesOnOneInstanceReachTheOthers) {
    Launch(2);
    std::string a = SignUp(0, "نخست"), b = SignUp(1, "دوم");
    Answer made = At(0).Call("POST", "/api/rooms", {{"mode", "quick"}, {"fee", 0}, {"public", false}}, a);
    std::string id = made.body["room"]["id"];
    // A room made on one instance, joined and left through the other, polled on the first.
    for (int i = 0; i < 5; ++i) {
        Answer joined =
            At(1).Call("POST", "/api/join", {{"roomId", id}, {"password", made.body["room"]["password"]}}, b);
        ASSERT_EQ(joined.status, 200);
        WaitFor(
            0, a, id, [](const json& r) { return r["players"].size() == 2; }, 2000);
        ASSERT_EQ(At(1).Call("POST", "/api/rooms/" + id + "/leave", json::object(), b).status, 200);
        WaitFor(
            0, a, id, [](const json& r) { return r["players"].size() == 1; }, 2000);
    }
    // A sign-up on one instance is known to the other at once.
    std::string c = SignUp(1, "سوم");
    EXPECT_EQ(At(0).Call("GET", "/api/me", nullptr, c).status, 200);
}

}  // namespace
