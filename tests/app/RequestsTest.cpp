// The request pipeline: one exchange at a time, the failure table, 401, the payloads of Act and Leave.
#include <cctype>

#include <gtest/gtest.h>

#include "tests/support/AppFixture.h"

using namespace testing_support;

namespace {
const std::string kConnection = "ارتباط با سرور برقرار نشد. اتصال و آدرس سرور را بررسی کنید.";
const std::string kUnreadable = "پاسخ سرور قابل خواندن نیست.";
const std::string kBusy = "لطفاً صبر کنید…";

Json Room(const std::string& id = "ROOM1234", const std::string& status = "lobby") {
    Json room = Json::object();
    room["id"] = id;
    room["status"] = status;
    room["players"] = Json::array();
    room["log"] = Json::array();
    return room;
}

Json RoomDocument(const std::string& id = "ROOM1234", const std::string& status = "lobby") {
    Json d = AppFixture::HomeDocument();
    d["room"] = Room(id, status);
    return d;
}

// A signed-in app at home (a state document applied), nothing in flight.
void SignIn(AppFixture& f) {
    f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
    f.Frames(3);
    ASSERT_TRUE(f.app().GetDocuments().state.has_value());
    f.http.ClearRoutes();
    f.http.ClearRequests();
}
// The profile and a room's lobby, as the server answers for a player in room `id`.
Json InRoom(const std::string& id) {
    Json d = AppFixture::HomeDocument();
    d["room"] = Json{{"id", id}, {"status", "lobby"}, {"players", Json::array()}};
    return d;
}
}  // namespace

// Every row of the failure table, with the three conditions under which a failure is shown.
TEST(Requests, FailureTable) {
    struct Case {
        const char* what;
        Answer answer;
        std::string message;  // "" = done is called
    } rows[] = {
        {"connection failed", Failure(), kConnection},
        {"timed out", TimedOut(), kConnection},
        {"error text", Reply(R"({"error":"کد اشتباه است"})", 400), "کد اشتباه است"},
        {"error text on 500", Reply(R"({"error":"خطا"})", 500), "خطا"},
        {"error not text", Reply(R"({"error":12})", 400), kConnection},
        {"error blank", Reply(R"({"error":""})", 400), kConnection},
        {"error body not JSON", Reply("Bad Gateway", 502), kConnection},
        {"error body array", Reply(R"(["error"])", 400), kConnection},
        {"error body empty", Reply("", 404), kConnection},
        {"success empty", Reply("", 200), kUnreadable},
        {"success array", Reply("[1,2]", 200), kUnreadable},
        {"success text", Reply("ok", 200), kUnreadable},
        {"success too deep", Reply(std::string(100000, '[') + std::string(100000, ']'), 200), kUnreadable},
        {"success object too deep",
         Reply(R"({"a":)" + std::string(600, '[') + std::string(600, ']') + "}", 200), kUnreadable},
        {"success object", Reply(R"({"ok":true})", 200), ""},
        {"success 204 object", Reply(R"({})", 204), ""},
    };
    for (auto& row : rows) {
        const bool failure = row.message != kUnreadable && !row.message.empty();
        // announce, in a room, no state yet: the three reasons to show a failure; none: silent.
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(std::string(row.what) + " variant " + std::to_string(variant));
            AppFixture f({.token = "t"});
            if (variant == 2) {
                // No state yet: the boot's profile request found no server, and its toast is gone.
                f.http.Route("GET", "/api/me", Failure());
                f.Frames(3);
                f.Seconds(6);
                ASSERT_FALSE(f.app().GetDocuments().state.has_value());
                ASSERT_EQ(f.ToastText(), "");
                f.http.ClearRoutes();
                f.http.ClearRequests();
            } else {
                SignIn(f);
            }
            App& app = f.app();
            app.PollAt(1e9f);
            if (variant == 1) f.ApplyState(InRoom("R1"));
            const bool announce = variant == 0;
            int calls = 0;
            Json got;
            f.http.Next(row.answer);
            app.Request(
                "POST", "/api/x", Json::object(), [&](const Json& s) { ++calls, got = s; }, announce);
            EXPECT_TRUE(app.Busy());
            f.Frames(1);
            EXPECT_FALSE(app.Busy());
            if (row.message.empty()) {
                EXPECT_EQ(calls, 1);
                EXPECT_TRUE(got.is_object());
                EXPECT_EQ(f.ToastText(), "");
            } else {
                EXPECT_EQ(calls, 0);
                // Unreadable answers are always shown; failures only for the three reasons.
                const bool shown = !failure || variant != 3;
                EXPECT_EQ(f.ToastText(), shown ? row.message : "");
            }
            EXPECT_EQ(app.GetSession().token, "t");  // only 401 forgets the session
        }
    }
}

TEST(Requests, HeadersBodyAndUrl) {
    AppFixture f;  // no token
    f.Frames(2);
    App& app = f.app();
    app.Request("GET", "/api/me", std::nullopt, nullptr, true);
    f.Frames(1);
    f.http.Respond(Reply("{}"));
    f.Frames(1);
    Json payload = Json::object();
    payload["b"] = 1;
    payload["a"] = "سارا";
    app.Send("/api/auth/guest", payload, nullptr);
    ASSERT_EQ(f.http.Requests().size(), 2u);
    const auto& get = f.http.Requests()[0];
    EXPECT_EQ(get.Header("Content-Type"), "application/json");
    EXPECT_FALSE(get.HasHeader("Authorization"));
    EXPECT_FALSE(get.body.has_value());
    const auto& post = f.http.Requests()[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.url, "http://127.0.0.1:5080/api/auth/guest");
    EXPECT_EQ(post.Header("Content-Type"), "application/json");
    EXPECT_EQ(*post.body, "{\"b\":1,\"a\":\"سارا\"}");  // compact, in order, UTF-8 as is
}

TEST(Requests, OneAtATime) {
    AppFixture f({.token = "t"});
    SignIn(f);
    App& app = f.app();
    f.http.Next(Never());
    int calls = 0;
    app.Request(
        "GET", "/api/wallet", std::nullopt, [&](const Json&) { ++calls; }, true);
    // A direct request while busy: nothing at all.
    auto refused = app.Request(
        "GET", "/api/me", std::nullopt, [&](const Json&) { ++calls; }, true);
    EXPECT_TRUE(refused);
    EXPECT_EQ(f.http.Requests().size(), 1u);
    EXPECT_EQ(f.ToastText(), "");
    // A POST while busy: the busy toast, no request.
    app.Send("/api/daily", Json::object(), [&](const Json&) { ++calls; });
    EXPECT_EQ(f.http.Requests().size(), 1u);
    EXPECT_EQ(f.ToastText(), kBusy);
    // RefreshHome while busy empties the room id and the fingerprint, and sends nothing yet.
    f.ApplyState(InRoom("R"));
    ASSERT_EQ(app.GetDocuments().roomId, "R");
    app.RefreshHome();
    EXPECT_EQ(app.GetDocuments().roomId, "");
    EXPECT_EQ(app.GetDocuments().fingerprint, "");
    EXPECT_EQ(f.http.Requests().size(), 1u);
    // The one in flight completes as usual; the profile request follows in the same frame, once.
    f.http.Respond(Reply("{}"));
    f.Frames(1);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(f.http.Requests().size(), 2u);
    EXPECT_EQ(f.http.Requests()[1].method, "GET");
    EXPECT_EQ(f.http.Requests()[1].path, "/api/me");
    f.http.Respond(Reply(AppFixture::HomeDocument()));
    f.Frames(3);
    EXPECT_EQ(f.http.Requests().size(), 2u);
    EXPECT_FALSE(app.Busy());
}

TEST(Requests, ATapWhileThePollIsInFlightIsRefused) {
    AppFixture f({.token = "t"});
    SignIn(f);
    f.ApplyState(RoomDocument("ROOM1234", "playing"));
    f.http.Next(Never());
    f.Frames(1);  // the poll starts at once
    ASSERT_EQ(f.http.Requests().size(), 1u);
    EXPECT_EQ(f.http.Requests()[0].path, "/api/rooms/ROOM1234");
    const std::string fingerprint = f.app().GetDocuments().fingerprint;
    f.app().Act("roll");
    EXPECT_EQ(f.ToastText(), kBusy);
    EXPECT_EQ(f.http.Requests().size(), 1u);
    EXPECT_EQ(f.app().GetDocuments().fingerprint, fingerprint);
    EXPECT_EQ(f.app().GetDocuments().screen, "playing");
}

TEST(Requests, Unauthorized) {
    // On the poll: token and room forgotten, sign-up shown, no toast.
    {
        AppFixture f({.token = "t"});
        SignIn(f);
        f.ApplyState(RoomDocument());
        f.http.Next(Reply(R"({"error":"نشست منقضی شد"})", 401));
        f.Frames(2);
        EXPECT_EQ(f.app().GetSession().token, "");
        EXPECT_FALSE(f.settings->Has(platform::settings_key::kSession));
        EXPECT_EQ(f.app().GetDocuments().roomId, "");
        EXPECT_EQ(f.app().GetDocuments().screen, "welcome");
        EXPECT_TRUE(f.app().GetDocuments().state.has_value());  // the last document stays
        EXPECT_EQ(f.ToastText(), "");
        f.Seconds(3);
        EXPECT_EQ(f.http.Requests().size(), 1u);  // no more polls
    }
    // On a tap: the sign-up screen and the server's text, else the fixed message.
    for (const char* body : {R"({"error":"وارد شوید"})", "Unauthorized"}) {
        AppFixture f({.token = "t"});
        SignIn(f);
        f.ApplyState(RoomDocument("R1", "playing"));
        f.app().PollAt(1e9f);  // keep the poll out of the way
        f.http.Next(Reply(body, 401));
        f.app().Act("roll");
        f.Frames(1);
        EXPECT_EQ(f.app().GetDocuments().screen, "welcome");
        EXPECT_EQ(f.ToastText(), body[0] == '{' ? "وارد شوید" : kConnection);
        EXPECT_FALSE(f.settings->Has(platform::settings_key::kSession));
    }
}

TEST(Requests, ActAndLeavePayloads) {
    AppFixture f({.token = "t"});
    SignIn(f);
    f.ApplyState(RoomDocument("a/b c", "playing"));
    App& app = f.app();
    app.PollAt(1e9f);
    struct Case {
        std::string action;
        std::optional<Json> extra;
        std::string body;
    } cases[] = {
        {"roll", std::nullopt, R"({"action":"roll"})"},
        {"bid", Json{{"amount", 120}}, R"({"amount":120,"action":"bid"})"},
        {"trade", Json{{"tile", 3}, {"target", "u2"}, {"takeCash", 0}},
         R"({"tile":3,"target":"u2","takeCash":0,"action":"trade"})"},
        {"build", Json{{"action", "x"}, {"tile", 7}}, R"({"tile":7,"action":"build"})"},
        {"end", Json::array(), R"({"action":"end"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.action);
        f.http.ClearRequests();
        f.http.Next(Reply(RoomDocument("a/b c", "playing")));
        app.Act(c.action, c.extra);
        ASSERT_EQ(f.http.Requests().size(), 1u);
        EXPECT_EQ(f.http.Requests()[0].method, "POST");
        EXPECT_EQ(f.http.Requests()[0].path, "/api/rooms/a%2Fb%20c/action");
        EXPECT_EQ(*f.http.Requests()[0].body, c.body);
        f.Frames(1);
    }
    // Leave closes the dialog, posts {}, and the answer without a room leads home.
    app.Modal("منو");
    f.http.ClearRequests();
    f.http.Next(Reply(AppFixture::HomeDocument()));
    app.Leave();
    EXPECT_FALSE(f.ModalOpen());
    ASSERT_EQ(f.http.Requests().size(), 1u);
    EXPECT_EQ(f.http.Requests()[0].path, "/api/rooms/a%2Fb%20c/leave");
    EXPECT_EQ(*f.http.Requests()[0].body, "{}");
    f.Frames(1);
    EXPECT_EQ(app.GetDocuments().roomId, "");
    EXPECT_EQ(app.GetDocuments().screen, "home");
}

// Every POST carries an Idempotency-Key; the same POST sent again after no answer to go by
// (none came, or the server failed) keeps it, so that the server does it at most once.
TEST(Requests, APostSentAgainAfterNoAnswerKeepsItsKey) {
    AppFixture f({.token = "t"});
    SignIn(f);
    App& app = f.app();
    auto post = [&](const std::string& path, Json body, testing_support::Answer answer) {
        f.http.Next(std::move(answer));
        app.Send(path, std::move(body), nullptr);
        f.Frames(2);
        EXPECT_FALSE(app.Busy());
        return f.http.Requests().back().Header("Idempotency-Key");
    };
    Json gift = Json::object();
    const std::string first = post("/api/daily", gift, Failure());
    EXPECT_GE(first.size(), 16u);
    EXPECT_LE(first.size(), 64u);
    for (char c : first) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    // No answer, a time-out, a 503: the same request goes again under the same key.
    EXPECT_EQ(post("/api/daily", gift, TimedOut()), first);
    EXPECT_EQ(post("/api/daily", gift, Reply("{}", 503)), first);
    // Its answer settles it: the next one, the same or not, has a key of its own.
    EXPECT_EQ(post("/api/daily", gift, Reply(AppFixture::HomeDocument())), first);
    const std::string second = post("/api/daily", gift, Reply("{\"error\":\"x\"}", 409));
    EXPECT_NE(second, first);
    // Another request after an unanswered one is another POST: another key, and the first
    // one's is not kept for it.
    const std::string third = post("/api/daily", gift, Failure());
    EXPECT_NE(third, second);
    Json other = Json::object();
    other["mode"] = "quick";
    const std::string fourth = post("/api/solo", other, Failure());
    EXPECT_NE(fourth, third);
    EXPECT_NE(post("/api/daily", gift, Failure()), third);
    // Reads carry none.
    app.Request("GET", "/api/wallet", std::nullopt, nullptr, true);
    EXPECT_FALSE(f.http.Requests().back().HasHeader("Idempotency-Key"));
}
