// Retries under an Idempotency-Key: a POST sent again with its key is done once and answered as
// the first time, on either store and across a restart; keys are bounded, the caller's own,
// and name one request only.
#include <chrono>
#include <functional>
#include <thread>

#include "ServerHarness.h"
#include "server/api/Idempotency.h"
#include "server/core/Secrets.h"

namespace servertest {
namespace {

class IdempotencyTest : public ServerTest {
  protected:
    Reply Keyed(const std::string& path, const json& body, const std::string& token, const std::string& key) {
        return Send("POST", path, body.dump(), token, {{"Idempotency-Key", key}});
    }
    // The answer as a player reads it: its clock left out.
    static json Essence(const Reply& reply) {
        json body = reply.body;
        if (body.is_object()) body.erase("serverNow");
        return body;
    }
};

// The requests that a lost answer would have the client send twice, each with what a
// second one under a fresh key does: a second effect where the route allows one.
TEST_F(IdempotencyTest, TheSameKeyTwiceDoesItOnceAndAnswersTheSame) {
    struct Case {
        const char* name;
        // Makes what the request needs and answers its path, body and token.
        std::function<void(std::string& path, json& body, std::string& token)> prepare;
        // What a fresh key does: nothing more (refused, or done already), it again, or what the
        // dice say (a move); a join already made is answered as done though the account's row
        // is written again.
        enum Again { NothingMore, DoneAgain, Unchecked } again;
        bool still = true;  // nothing moves by itself afterwards (no computer players)
    };
    auto onTurn = [&](std::string& token, std::string& id) {
        std::string a = SignUp("اول"), b = SignUp("دوم");
        json room = PrivateRoom(a, {b}, 0);
        id = room["id"];
        ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), a).status, 200);
        json started = WaitForRoom(a, id, [](const json& r) { return r["status"] == "playing"; });
        token = started["players"][started["turn"].get<int>()]["id"] == Id(a) ? a : b;
    };
    const std::vector<Case> cases = {
        {"sign-up",
         [&](std::string& path, json& body, std::string&) {
             path = "/api/auth/guest";
             body = {{"name", "تکرار"}};
         },
         Case::DoneAgain},
        {"daily gift",
         [&](std::string& path, json& body, std::string& token) {
             path = "/api/daily";
             body = json::object();
             token = SignUp("هدیه");
         },
         Case::NothingMore},
        {"private room",
         [&](std::string& path, json& body, std::string& token) {
             path = "/api/rooms";
             body = {{"mode", "quick"}, {"fee", 10}};
             token = SignUp("میزبان");
         },
         Case::NothingMore},
        {"solo game",
         [&](std::string& path, json& body, std::string& token) {
             path = "/api/solo";
             body = {{"mode", "quick"}};
             token = SignUp("تنها");
         },
         Case::NothingMore, false},
        {"public match",
         [&](std::string& path, json& body, std::string& token) {
             path = "/api/match";
             body = {{"mode", "quick"}};
             token = SignUp("جوینده");
         },
         Case::NothingMore},
        {"join",
         [&](std::string& path, json& body, std::string& token) {
             json room = PrivateRoom(SignUp("میزبان"), {}, 10);
             path = "/api/join";
             body = {{"roomId", room["id"]}, {"password", room["password"]}};
             token = SignUp("مهمان");
         },
         Case::Unchecked},
        {"a move",
         [&](std::string& path, json& body, std::string& token) {
             std::string id;
             onTurn(token, id);
             path = "/api/rooms/" + id + "/action";
             body = {{"action", "roll"}};
         },
         Case::Unchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path, token;
        json body;
        c.prepare(path, body, token);
        const std::string before = DumpDatabase();
        Reply first = Keyed(path, body, token, "retry-key-0001-aaaa");
        ASSERT_EQ(first.status, 200) << first.text;
        const std::string after = DumpDatabase();
        EXPECT_NE(after, before);
        Reply again = Keyed(path, body, token, "retry-key-0001-aaaa");
        EXPECT_EQ(again.status, 200) << again.text;
        if (c.still) {
            EXPECT_EQ(Essence(again), Essence(first));
            EXPECT_EQ(DumpDatabase(), after) << "a repeat changed something";
        } else {
            EXPECT_EQ(again.body["room"]["id"], first.body["room"]["id"]);
        }
        Reply fresh = Keyed(path, body, token, "retry-key-0002-bbbb");
        if (c.again == Case::DoneAgain) {
            EXPECT_EQ(fresh.status, 200);
            EXPECT_NE(fresh.body["token"], first.body["token"]);
        } else if (c.again == Case::NothingMore && c.still) {
            // Refused (the gift is claimed, the player is in a game) or already done (joined).
            EXPECT_EQ(DumpDatabase(), after) << fresh.text;
        }
    }
}

TEST_F(IdempotencyTest, AKeptAnswerOutlivesARestartAndGoesAfterTenMinutes) {
    Reply first = Keyed("/api/auth/guest", {{"name", "ماندگار"}}, "", "survives-restart-01");
    ASSERT_EQ(first.status, 200);
    Restart();
    Reply again = Keyed("/api/auth/guest", {{"name", "ماندگار"}}, "", "survives-restart-01");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["token"], first.body["token"]);
    EXPECT_EQ(Get("/api/me", again.body["token"]).status, 200);
    // The token is kept only sealed with the key, which the database does not hold.
    EXPECT_EQ(DumpDatabase().find(first.body["token"].get<std::string>()), std::string::npos);

    // Ten minutes on, the key is forgotten: a new account, and the old answer purged.
    StopServer();
    std::string error;
    ASSERT_TRUE(Db().Exec("UPDATE kept_answers SET at_ms = at_ms - 600001", &error)) << error;
    StartServer();
    Reply later = Keyed("/api/auth/guest", {{"name", "ماندگار"}}, "", "survives-restart-01");
    EXPECT_EQ(later.status, 200);
    EXPECT_NE(later.body["token"], first.body["token"]);
    StopServer();
    ASSERT_TRUE(Db().Exec("UPDATE kept_answers SET at_ms = at_ms - 600001", &error)) << error;
    StartServer();
    // The ticker's first pass purges what is out of its window.
    const std::string hash = server::Sha256Hex("survives-restart-01");
    for (int i = 0; i < 250 && DumpDatabase().find(hash) != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DumpDatabase().find(hash), std::string::npos);
}

TEST_F(IdempotencyTest, HostileKeysAreRefusedAndChangeNothing) {
    std::string token = SignUp("سخت");
    const std::string before = DumpDatabase();
    for (const std::string& key :
         {std::string("short-key"), std::string(65, 'k'), std::string("has space in it 1234"),
          std::string("semi;colon;1234567"), std::string("کلید-فارسی-۱۲۳۴۵۶۷۸"),
          std::string("null\x01"
                      "byte-12345678")}) {
        Reply refused = Keyed("/api/daily", json::object(), token, key);
        EXPECT_EQ(refused.status, 400) << key;
        EXPECT_FALSE(refused.Error().empty());
    }
    // Two different keys on one request.
    Reply twice =
        Send("POST", "/api/daily", "{}", token,
             {{"Idempotency-Key", "first-key-00000001"}, {"Idempotency-Key", "second-key-0000001"}});
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(DumpDatabase(), before);
    // The longest and the shortest allowed.
    EXPECT_EQ(Keyed("/api/daily", json::object(), token, std::string(64, 'k')).status, 200);
    EXPECT_EQ(Keyed("/api/rooms", {{"mode", "quick"}, {"fee", 0}}, token, std::string(16, 'k')).status, 200);
}

TEST_F(IdempotencyTest, AKeyIsTheCallersOwnAndNamesOneRequest) {
    std::string a = SignUp("الف"), b = SignUp("ب");
    Reply mine = Keyed("/api/daily", json::object(), a, "shared-key-000000001");
    ASSERT_EQ(mine.status, 200);
    // Another account with the same key gets its own claim, not the first one's answer.
    Reply theirs = Keyed("/api/daily", json::object(), b, "shared-key-000000001");
    EXPECT_EQ(theirs.status, 200);
    EXPECT_EQ(theirs.body["profile"]["id"], Id(b));
    EXPECT_EQ(Gold(b), 120);
    // The same key with another body or on another route: refused, nothing done.
    const std::string before = DumpDatabase();
    for (auto [path, body] : {std::pair<std::string, json>{"/api/daily", {{"x", 1}}},
                              std::pair<std::string, json>{"/api/solo", {{"mode", "quick"}}}}) {
        Reply refused = Keyed(path, body, a, "shared-key-000000001");
        EXPECT_EQ(refused.status, 422) << path;
        EXPECT_FALSE(refused.Error().empty());
    }
    EXPECT_EQ(DumpDatabase(), before);
    // A sign-up's key belongs to its address: another address with it signs up anew.
    options.trustedProxies = {"127.0.0.1"};
    Restart();
    auto from = [&](const char* address) {
        return Send("POST", "/api/auth/guest", R"({"name":"مهمان"})", "",
                    {{"Idempotency-Key", "signup-key-00000001"}, {"X-Forwarded-For", address}});
    };
    Reply one = from("203.0.113.7");
    Reply other = from("203.0.113.8");
    ASSERT_EQ(one.status, 200);
    ASSERT_EQ(other.status, 200);
    EXPECT_NE(one.body["token"], other.body["token"]);
    EXPECT_EQ(from("203.0.113.7").body["token"], one.body["token"]);
}

TEST_F(IdempotencyTest, OneCallerKeepsOnlySoManyKeysAtOnce) {
    // The caller's table is full (as after a flood of requests): a new key is refused, one
    // kept is still answered.
    std::string token = SignUp("پرکار");
    const std::string scope = "account " + Id(token);
    server::Writer::Applied filled = Submit([&](server::Change& change) -> server::Status {
        for (int i = 0; i < server::kMaxKeptPerCaller; ++i)
            change.Keep(
                server::KeptAnswer{scope, "hash" + std::to_string(i), "request", "sealed", change.Now()});
        return server::Success();
    });
    ASSERT_TRUE(filled && filled.Value());
    const std::string before = DumpDatabase();
    Reply refused = Keyed("/api/daily", json::object(), token, "one-too-many-000001");
    EXPECT_EQ(refused.status, 429);
    EXPECT_FALSE(refused.Error().empty());
    EXPECT_EQ(DumpDatabase(), before);
    // Without a key the request is made as ever.
    EXPECT_EQ(Post("/api/daily", json::object(), token).status, 200);
}

}  // namespace
}  // namespace servertest
