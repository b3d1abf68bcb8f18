// Sign-up, tokens, the daily gift and the wallet.
#include <regex>
#include <string_view>
#include <thread>

#include "ServerHarness.h"

namespace servertest {
namespace {

using ApiTest = ServerTest;

TEST_F(ApiTest, SignUpGivesATokenAndAWelcomeGift) {
    Reply r = Post("/api/auth/guest", {{"name", "  سارا  "}}, "");
    ASSERT_EQ(r.status, 200) << r.text;
    std::string token = r.body["token"].get<std::string>();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));

    json me = Me(token);
    EXPECT_TRUE(std::regex_match(me["serverNow"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(me["profile"]["name"], "سارا");  // trimmed
    EXPECT_EQ(me["profile"]["gold"], 100);
    EXPECT_TRUE(me["room"].is_null());

    // Two sign-ups are two accounts with two tokens.
    std::string other = SignUp("سارا");
    EXPECT_NE(other, token);
    EXPECT_NE(Id(other), Id(token));
}

TEST_F(ApiTest, NamesAreCountedInCharactersNotBytes) {
    // Twenty Persian letters are forty bytes and still a valid name; twenty-one are not.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "ش";
    EXPECT_EQ(Post("/api/auth/guest", {{"name", twenty}}, "").status, 200);
    EXPECT_EQ(Post("/api/auth/guest", {{"name", twenty + "ش"}}, "").status, 400);
    // A ZWNJ inside a Persian name is part of the name, not a control character.
    Reply zwnj = Post("/api/auth/guest", {{"name", "می\u200cنا"}}, "");
    EXPECT_EQ(zwnj.status, 200);
}

TEST_F(ApiTest, OneAddressSignsUpOnlySoManyAnHour) {
    options.signupsPerHour = 3;
    Restart();
    for (int i = 0; i < 3; ++i) SignUp("مهمان");
    std::string before = DumpDatabase();
    Reply refused = Post("/api/auth/guest", {{"name", "یکی دیگر"}}, "");
    EXPECT_EQ(refused.status, 429);
    EXPECT_FALSE(refused.Error().empty());
    EXPECT_EQ(DumpDatabase(), before);
    // The database counts them: a restart forgets none.
    Restart();
    EXPECT_EQ(Post("/api/auth/guest", {{"name", "یکی دیگر"}}, "").status, 429);
    EXPECT_EQ(DumpDatabase(), before);
    // A name that is refused anyway does not use up a sign-up (of another address, for which
    // this test's client is the proxy).
    options.signupsPerHour = 1;
    options.trustedProxies = {"127.0.0.1"};
    Restart();
    auto from = [&](const char* name) {
        return Send("POST", "/api/auth/guest", json{{"name", name}}.dump(), "",
                    {{"X-Forwarded-For", "203.0.113.9"}})
            .status;
    };
    EXPECT_EQ(from(" "), 400);
    EXPECT_EQ(from("مهمان"), 200);
    EXPECT_EQ(from("مهمان"), 429);
}

TEST_F(ApiTest, BehindATrustedProxySignUpsCountPerPlayersAddress) {
    options.signupsPerHour = 1;
    auto from = [&](const char* forwardedFor) {
        return Send("POST", "/api/auth/guest", R"({"name":"مهمان"})", "", {{"X-Forwarded-For", forwardedFor}})
            .status;
    };
    // Untrusted, the header changes nothing: the second sign-up from here is refused.
    Restart();
    EXPECT_EQ(from("203.0.113.1"), 200);
    EXPECT_EQ(from("203.0.113.2"), 429);
    // This test's client is the proxy: each player's address has its own count.
    options.trustedProxies = {"127.0.0.1"};
    Restart();
    EXPECT_EQ(from("203.0.113.1"), 200);
    EXPECT_EQ(from("203.0.113.2"), 200);
    EXPECT_EQ(from("6.6.6.6, 203.0.113.2"), 429);  // a forged first entry does not help
}

TEST_F(ApiTest, TokensAreStoredOnlyAsHashes) {
    std::string token = SignUp("نگار");
    Restart();  // everything written
    std::string dump = DumpDatabase();
    EXPECT_EQ(dump.find(token), std::string::npos);
    EXPECT_EQ(Gold(token), 100);  // the token still works after the restart
}

TEST_F(ApiTest, MissingUnknownAndMalformedTokensAre401) {
    std::string token = SignUp("رضا");
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        httplib::Headers headers;
    } cases[] = {
        {"none", {}},
        {"unknown", {{"Authorization", "Bearer " + wrong}}},
        {"no scheme", {{"Authorization", token}}},
        {"other scheme", {{"Authorization", "Basic " + token}}},
        {"truncated", {{"Authorization", "Bearer " + token.substr(0, 63)}}},
        {"upper case hex", {{"Authorization", "Bearer " + std::string(64, 'A')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* path : {"/api/me", "/api/wallet", "/api/rooms/ABCDEFGH"}) {
            Reply r = Send("GET", path, "", "", c.headers);
            EXPECT_EQ(r.status, 401) << c.what << " " << path;
            EXPECT_FALSE(r.Error().empty()) << c.what;
        }
        EXPECT_EQ(Send("POST", "/api/daily", "{}", "", c.headers).status, 401) << c.what;
    }
    EXPECT_EQ(Get("/api/me", token).status, 200);
}

// HEAD is the API's GET without the body; an endpoint takes its own method only.
TEST_F(ApiTest, EachEndpointTakesItsMethodAndHeadIsAGet) {
    std::string token = SignUp("هما");
    struct Case {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"HEAD", "/api/me", 200},      {"HEAD", "/api/wallet", 200}, {"HEAD", "/api/daily", 405},
        {"GET", "/api/solo", 405},     {"POST", "/api/me", 405},     {"PATCH", "/api/me", 405},
        {"HEAD", "/api/nowhere", 404},
    };
    for (const Case& c : cases) {
        Reply r = Send(c.method, c.path, "", token);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        if (std::string_view(c.method) == "HEAD") {
            EXPECT_EQ(r.text, "") << c.path;
        }
    }
}

TEST_F(ApiTest, IdleTokensExpire) {
    std::string token = SignUp("پویا");
    StopServer();
    // Age the session by 31 days (2678400000 ms) in the database.
    ASSERT_TRUE(Db().Exec("UPDATE sessions SET last_used_ms = last_used_ms - 2678400000"));
    StartServer();
    EXPECT_EQ(Get("/api/me", token).status, 401);
}

TEST_F(ApiTest, DailyGiftOnceIn24Hours) {
    std::string token = SignUp("مهسا");
    Reply first = Post("/api/daily", json::object(), token);
    ASSERT_EQ(first.status, 200) << first.text;
    EXPECT_EQ(first.body["profile"]["gold"], 120);  // a state document
    EXPECT_TRUE(first.body.contains("serverNow"));

    Reply second = Post("/api/daily", json::object(), token);
    EXPECT_EQ(second.status, 409);
    // The refusal tells when the next gift comes, in hours.
    EXPECT_NE(second.Error().find("۲۴ ساعت"), std::string::npos) << second.Error();
    EXPECT_EQ(Gold(token), 120);

    // A day later the next one is there.
    StopServer();
    ASSERT_TRUE(Db().Exec("UPDATE accounts SET daily_ms = daily_ms - 86400001"));
    StartServer();
    EXPECT_EQ(Post("/api/daily", json::object(), token).status, 200);
    EXPECT_EQ(Gold(token), 140);
}

TEST_F(ApiTest, TwentyConcurrentDailyRequestsGrantExactlyOne) {
    std::string token = SignUp("کاوه");
    std::vector<int> statuses(20);
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back(
            [&, i] { statuses[static_cast<size_t>(i)] = Post("/api/daily", json::object(), token).status; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 19);
    EXPECT_EQ(Gold(token), 120);
    json wallet = Get("/api/wallet", token).body;
    int dailies = 0;
    for (const json& e : wallet["ledger"]) dailies += e["reason"] == "daily";
    EXPECT_EQ(dailies, 1);
}

TEST_F(ApiTest, WalletListsTheLedgerNewestFirst) {
    std::string token = SignUp("بهار");
    ASSERT_EQ(Post("/api/daily", json::object(), token).status, 200);
    Reply r = Get("/api/wallet", token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["profile"]["gold"], 120);
    const json& ledger = r.body["ledger"];
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[0]["reason"], "daily");
    EXPECT_EQ(ledger[0]["amount"], 20);
    EXPECT_EQ(ledger[1]["reason"], "welcome");
    EXPECT_EQ(ledger[1]["amount"], 100);
    EXPECT_TRUE(ledger[0]["at"].is_string());
    // A wallet is no state document: it carries no room.
    EXPECT_FALSE(r.body.contains("room"));
}

TEST_F(ApiTest, AWalletWhoseLedgerCannotBeReadIsAFailureNotAnEmptyList) {
    std::string token = SignUp("سحر");
    ASSERT_TRUE(Db().Exec("ALTER TABLE ledger RENAME TO ledger_away"));
    Reply failed = Get("/api/wallet", token);
    EXPECT_EQ(failed.status, 500) << failed.text;
    EXPECT_FALSE(failed.Error().empty()) << failed.text;
    EXPECT_FALSE(failed.body.contains("ledger"));

    ASSERT_TRUE(Db().Exec("ALTER TABLE ledger_away RENAME TO ledger"));
    Reply back = Get("/api/wallet", token);
    ASSERT_EQ(back.status, 200) << back.text;
    EXPECT_EQ(back.body["ledger"].size(), 1u);
}

}  // namespace
}  // namespace servertest
