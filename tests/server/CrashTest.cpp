// The real executable killed with SIGKILL at any moment keeps everything it answered; one told to
// stop drains and exits cleanly.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ServerProcess.h"
#include "TestDatabase.h"
#include "tests/support/TempFolder.h"

namespace {

using json = nlohmann::ordered_json;

// Keeps one database and one server process per test. A test launches the server, puts load on it,
// ends it by a kill or a signal, launches it again on the same database and compares what it finds
// with the answers noted before.
class CrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        dir_ = folder_.Path();
        db_ = std::make_unique<servertest::TestDatabase>(dir_);
    }
    // The server goes first, so that no process still uses the database when it is removed. This
    // also ends a server left running by a failed ASSERT, and it runs when the test has already
    // killed its own.
    void TearDown() override {
        Kill();
        db_.reset();
    }

    // The real executable, on a port the test holds for it across restarts.
    void Launch() {
        ASSERT_TRUE(server_.Launch(db_->Address(), {"--signups-per-hour", "0"}))
            << "velmora-server did not start";
    }
    void Kill() { server_.Kill(); }

    // Short timeouts let a client thread that meets a dead server return soon, so that the threads
    // can be joined.
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", server_.Port());
        c.set_connection_timeout(2);
        c.set_read_timeout(5);
        return c;
    }
    // Any method but GET is sent as a POST. The result is null when there was no answer or it was
    // not JSON, and `status` is 0 when no answer came, which no HTTP status equals.
    json Call(const std::string& method, const std::string& path, const json& body, const std::string& token,
              int* status = nullptr) {
        httplib::Client c = Client();
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        httplib::Result r =
            method == "GET" ? c.Get(path, h) : c.Post(path, h, body.dump(), "application/json");
        if (status) *status = r ? r->status : 0;
        if (!r) return nullptr;
        json parsed = json::parse(r->body, nullptr, false);
        return parsed.is_discarded() ? json(nullptr) : parsed;
    }

    // Sign-ups and gifts from four clients until at least 20 were answered (or 10 s passed), then
    // `end` while they go on; every answered sign-up, and whether its gift was answered.
    std::vector<std::pair<std::string, bool>> SignUpsUntil(const std::function<void()>& end) {
        std::mutex mutex;
        std::vector<std::pair<std::string, bool>> acknowledged;  // token, daily gift taken
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t)
            clients.emplace_back([&] {
                while (!stop) {
                    int status = 0;
                    json up = Call("POST", "/api/auth/guest", {{"name", "بازیکن"}}, "", &status);
                    // Once `end` has taken the server away, calls fail with status 0 and the loop
                    // keeps turning here until `stop` is set. Such sign-ups are not noted, since
                    // nothing was promised for them.
                    if (status != 200) continue;
                    std::string token = up["token"];
                    // Overwrites `status`, so a gift cut off by the end is noted as false while
                    // its answered sign-up still counts.
                    Call("POST", "/api/daily", json::object(), token, &status);
                    std::lock_guard lock(mutex);
                    acknowledged.emplace_back(token, status == 200);
                }
            });
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                // Held only for the size check and released before the sleep; otherwise the
                // clients could not add their results.
                std::lock_guard lock(mutex);
                if (acknowledged.size() >= 20) break;
            }
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Runs while the clients are still sending, and `stop` is set only afterwards, so that
        // requests are under way when the server goes.
        end();
        stop = true;
        // After the joins no thread touches the list, so it is returned without the lock.
        for (auto& c : clients) c.join();
        return acknowledged;
    }
    // Every answered sign-up is there after a restart, with its gift when that was answered.
    void ExpectKept(const std::vector<std::pair<std::string, bool>>& acknowledged) {
        for (const auto& [token, gift] : acknowledged) {
            int status = 0;
            json me = Call("GET", "/api/me", json(), token, &status);
            ASSERT_EQ(status, 200);
            // A gift whose answer was cut off by the kill may or may not have been kept.
            if (gift)
                EXPECT_EQ(me["profile"]["gold"], 120);
            else
                EXPECT_TRUE(me["profile"]["gold"] == 100 || me["profile"]["gold"] == 120);
        }
    }

    // Members are destroyed in reverse order, so the folder outlives the server and the database
    // that use it.
    support::TempFolder folder_{"velmora-crash-test"};
    std::string dir_;
    std::unique_ptr<servertest::TestDatabase> db_;
    servertest::ServerProcess server_;
};

// Notes the answer to the last move, kills the server right after one more write, and expects the
// restarted one to show the same game and the right gold.
TEST_F(CrashTest, AGameGoesOnAfterAKill) {
    Launch();
    std::string a = Call("POST", "/api/auth/guest", {{"name", "اول"}}, "")["token"];
    std::string b = Call("POST", "/api/auth/guest", {{"name", "دوم"}}, "")["token"];
    json room = Call("POST", "/api/rooms", {{"mode", "quick"}, {"fee", 10}, {"public", false}}, a)["room"];
    std::string id = room["id"];
    Call("POST", "/api/join", {{"roomId", id}, {"password", room["password"]}}, b);
    json started = Call("POST", "/api/rooms/" + id + "/start", json::object(), a)["room"];
    // Seat 0 belongs to the creator `a`; only the player on turn can roll.
    std::string onTurn = started["turn"] == 0 ? a : b;
    json last = Call("POST", "/api/rooms/" + id + "/action", {{"action", "roll"}}, onTurn);
    Call("POST", "/api/daily", json::object(), b);

    Kill();
    Launch();
    json after = Call("GET", "/api/rooms/" + id, json(), a);
    ASSERT_TRUE(after.is_object());
    EXPECT_EQ(after["room"]["status"], "playing");
    for (const char* key : {"players", "turn", "turnCount", "pot", "phase", "diceA", "diceB", "deeds", "log"})
        EXPECT_EQ(after["room"][key], last["room"][key]) << key;
    // Compared as text, which gives the order in time only while both are written in the same
    // fixed-width UTC form.
    EXPECT_GE(after["room"]["deadline"].get<std::string>(), after["serverNow"].get<std::string>());
    // 100 at sign-up less the fee of 10 is 90; the other player also took the gift of 20 and has
    // 110.
    EXPECT_EQ(Call("GET", "/api/me", json(), a)["profile"]["gold"], 90);
    EXPECT_EQ(Call("GET", "/api/me", json(), b)["profile"]["gold"], 110);
}

TEST_F(CrashTest, EveryAnsweredSignUpAndGiftSurvivesAKillInTheMiddle) {
    Launch();
    auto acknowledged = SignUpsUntil([&] { Kill(); });
    // Without enough answered sign-ups the check after the restart would pass with little or
    // nothing to look at.
    ASSERT_GT(acknowledged.size(), 5u);
    Launch();
    ExpectKept(acknowledged);
}

TEST_F(CrashTest, AStopSignalUnderLoadDrainsKeepsEveryAnswerAndExitsCleanly) {
    // The three rounds share one database, so later ones start on the accounts of the earlier
    // ones. Each ends with a kill to make way for the next launch.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Launch();
        // Starts at a value that is not a clean exit, so 0 can only come from Stop.
        int status = -1;
        auto acknowledged = SignUpsUntil([&] { status = server_.Stop(signal, 10000); });
        EXPECT_EQ(status, 0);
        ASSERT_GT(acknowledged.size(), 5u);
        Launch();
        ExpectKept(acknowledged);
        Kill();
    }
}

}  // namespace
