// Apply, Render and the accessors.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/AppFixture.h"

using namespace testing_support;
using namespace std::chrono;

namespace {
// Applies server documents to the app and checks which page, room and clock offset result, then
// how the JSON accessors treat values of another type. The tests hold on to the page pointer and
// compare it after the next ApplyState: the same pointer means the screen was not rebuilt. The
// fingerprint decides that, being the room's text inside a room and the profile's text at home.
// Doc fixes the room id and the single player, so two of its documents differ only in status, cash
// and serverNow. Signed supplies the usual starting point: at home, with a token and no poll due.
Json Doc(const std::string& status, int cash = 1500, const char* now = "2024-05-01T12:00:00Z") {
    Json d = AppFixture::HomeDocument();
    d["serverNow"] = now;
    Json room = Json::object();
    room["id"] = "ROOM1";
    room["status"] = status;
    room["players"] = Json::array({Json{{"id", "u1"}, {"name", "Sara"}, {"cash", cash}}});
    room["log"] = Json::array({"آغاز"});
    d["room"] = room;
    return d;
}

// The token makes the app request /api/me by itself at start, and three frames are enough for the
// answer to be applied. Clearing the routes leaves later requests unanswered unless a test queues
// a reply. The request log is not cleared, so the start's request stays at index 0.
struct Signed {
    AppFixture f{{.token = "t"}};
    Signed() {
        f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
        f.Frames(3);
        f.http.ClearRoutes();
        f.app().PollAt(1e9f);  // polls stay out of the way unless a test wants them
    }
    // Serves for comparing identity. A pointer kept from before a rebuild may name a page that is
    // already gone, so compare it and do not read through it.
    ui::Node* Page() const { return f.app().GetStage().page.Get(); }
};
}  // namespace

// serverNow lies outside the room, so a newer time leaves the fingerprint as it was and the page
// stays, while state and offset still move on. Cash lies inside the room, so going from 1500 to
// 1400 changes the fingerprint and the page.
TEST(Apply, IdenticalAnswersRebuildNothingButRefreshStateAndClock) {
    Signed s;
    App& app = s.f.app();
    s.f.ApplyState(Doc("playing"));
    ui::Node* page = s.Page();
    EXPECT_EQ(app.GetDocuments().screen, "playing");
    EXPECT_EQ(app.GetDocuments().roomId, "ROOM1");
    // Same room, the server's clock ten seconds later.
    s.f.ApplyState(Doc("playing", 1500, "2024-05-01T12:00:10Z"));
    EXPECT_EQ(s.Page(), page);
    EXPECT_EQ(app.S(app.GetDocuments().state, "serverNow"), "2024-05-01T12:00:10Z");
    // The offset is server time minus device time, here 12:00:10 less the fixture's clock. It has
    // to follow each valid answer, even one that rebuilds nothing.
    EXPECT_EQ(app.GetDocuments().serverOffset, (sys_days{year{2024} / 5 / 1} + 12h + 10s) - s.f.clock.utc);
    // A changed room value rebuilds.
    s.f.ApplyState(Doc("playing", 1400));
    EXPECT_NE(s.Page(), page);
}

// In a room the fingerprint leaves out the profile and the board, so gold 999 or a new board does
// not replace the page, yet the board itself is stored.
TEST(Apply, InsideARoomProfileOrBoardAloneDoNotRebuild) {
    Signed s;
    s.f.ApplyState(Doc("lobby"));
    ui::Node* page = s.Page();
    Json d = Doc("lobby");
    d["profile"]["gold"] = 999;
    d["board"] = Json::array({Json{{"index", 0}}});
    s.f.ApplyState(d);
    EXPECT_EQ(s.Page(), page);
    EXPECT_EQ(s.f.app().GetDocuments().board->size(), 1u);
    // A document without a board keeps the earlier one; one with a board of another type too.
    Json noBoard = Doc("lobby");
    s.f.ApplyState(noBoard);
    noBoard["board"] = "x";
    s.f.ApplyState(noBoard);
    EXPECT_EQ(s.f.app().GetDocuments().board->size(), 1u);
}

TEST(Apply, StatusRoutes) {
    // Only an object counts as a room: null and the bare string "ROOM1" both lead home with an
    // empty id. An object without a status is still entered, so its id is kept while the screen
    // name is empty.
    struct Case {
        Json room;
        std::string screen;
        std::string roomId;
    } cases[] = {
        {nullptr, "home", ""},
        {Json("ROOM1"), "home", ""},
        {Json{{"id", "A"}, {"status", "lobby"}}, "lobby", "A"},
        {Json{{"id", "B"}, {"status", "playing"}}, "playing", "B"},
        {Json{{"id", "C"}, {"status", "cancelled"}}, "cancelled", "C"},
        {Json{{"id", "D"}, {"status", "finished"}}, "finished", "D"},
        {Json{{"id", "E"}}, "", "E"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.screen + "/" + c.roomId);
        Signed s;
        // Signed ends at home, so entering a lobby first makes the home rows a real change of
        // screen and gives them a room id to clear.
        s.f.ApplyState(Doc("lobby"));
        Json d = AppFixture::HomeDocument("Other");
        d["room"] = c.room;
        s.f.ApplyState(d);
        EXPECT_EQ(s.f.app().GetDocuments().screen, c.screen);
        EXPECT_EQ(s.f.app().GetDocuments().roomId, c.roomId);
        EXPECT_EQ(s.f.app().GetDocuments().room.has_value(), !c.roomId.empty());
    }
    // Without a room key at all: home.
    Signed s;
    s.f.ApplyState(Doc("lobby"));
    Json d = AppFixture::HomeDocument();
    d.erase("room");
    s.f.ApplyState(d);
    EXPECT_EQ(s.f.app().GetDocuments().screen, "home");
    EXPECT_FALSE(s.f.app().GetDocuments().room.has_value());
}

// The page under an open dialog must not be replaced while the player reads it. The document with
// cash 900 is taken in and its fingerprint stored, but drawing waits for the back button, which
// renders from the stored document without a new request.
TEST(Apply, AnOpenModalKeepsTheScreenUntilBack) {
    Signed s;
    App& app = s.f.app();
    s.f.ApplyState(Doc("playing"));
    ui::Node* page = s.Page();
    app.Modal("کارت ملک");
    s.f.ApplyState(Doc("playing", 900));
    EXPECT_EQ(s.Page(), page);
    EXPECT_TRUE(s.f.ModalOpen());
    EXPECT_NE(app.GetDocuments().fingerprint.find("900"), std::string::npos);  // the fingerprint did move on
    ASSERT_TRUE(s.f.Tap("بازگشت"));
    s.f.Frames(1);
    EXPECT_FALSE(s.f.ModalOpen());
    EXPECT_NE(s.Page(), page);  // back renders the latest document
}

TEST(Apply, ServerClockOffset) {
    Signed s;
    App& app = s.f.app();
    const auto device = s.f.clock.utc;
    Json d = AppFixture::HomeDocument();
    d["serverNow"] = "2024-05-01T12:10:00.5+00:00";
    s.f.ApplyState(d);
    const auto expected = (sys_days{year{2024} / 5 / 1} + 12h + 10min + 500ms) - device;
    EXPECT_EQ(app.GetDocuments().serverOffset, duration_cast<system_clock::duration>(expected));
    // Text that is no date, a number and null all leave the last good offset standing. Resetting
    // it to zero would make countdowns jump.
    for (Json bad : {Json("yesterday"), Json(5), Json(nullptr)}) {
        d["serverNow"] = bad;
        s.f.ApplyState(d);
        EXPECT_EQ(app.GetDocuments().serverOffset, duration_cast<system_clock::duration>(expected));
    }
}

TEST(Apply, RefreshHomeEmptiesTheFingerprintSoTheAnswerRebuilds) {
    Signed s;
    App& app = s.f.app();
    ui::Node* page = s.Page();
    s.f.http.Next(Reply(AppFixture::HomeDocument()));  // the same profile as before
    app.RefreshHome();
    EXPECT_EQ(app.GetDocuments().fingerprint, "");
    // Index 0 is the profile request from the start, so the refresh is the second entry. The same
    // profile comes back, and only the emptied fingerprint makes the page rebuild.
    ASSERT_EQ(s.f.http.Requests().size(), 2u);
    EXPECT_EQ(s.f.http.Requests()[1].path, "/api/me");
    s.f.Frames(1);
    EXPECT_NE(s.Page(), page);
    EXPECT_EQ(app.GetDocuments().fingerprint, R"({"id":"u1","name":"Sara","gold":100})");
}

TEST(Apply, ClearMakesANewPageClosesTheModalAndDropsTheTimer) {
    Signed s;
    App& app = s.f.app();
    s.f.ApplyState(Doc("playing"));  // the game screen and its countdown label
    ASSERT_TRUE(app.GetStage().timer);
    app.Modal("x");
    ui::Node* old = s.Page();
    app.Clear();
    EXPECT_NE(s.Page(), old);
    EXPECT_FALSE(s.f.ModalOpen());
    EXPECT_FALSE(app.GetStage().timer);
    EXPECT_EQ(s.Page()->Name(), "Page");
    EXPECT_EQ(s.Page()->Parent(), app.GetStage().stage);
    s.f.Frames(1);
    // After one more frame the tree holds a single Page, so the old one has been removed and not
    // merely hidden behind the new one.
    EXPECT_EQ(s.f.FindNodes("Page").size(), 1u);
}

TEST(Accessors, TextIntegerBoolean) {
    const Json t = Json::parse(R"({"s":"12","i":12,"neg":-7,"f":12.0,"t":true,"fa":false,"n":null,
        "o":{"a":[1,"x"]},"a":[1,2],"big":4294967296,"max":2147483647,"min":-2147483648,"over":2147483648,
        "tt":"true","one":1})");
    struct S {
        const char* key;
        const char* text;
        int32_t integer;
        bool boolean;
    } cases[] = {
        {"s", "12", 0, false},
        {"i", "12", 12, false},
        {"neg", "-7", -7, false},
        {"f", "12.0", 0, false},
        {"t", "True", 0, true},
        {"fa", "False", 0, false},
        {"n", "", 0, false},
        {"o", R"({"a":[1,"x"]})", 0, false},
        {"a", "[1,2]", 0, false},
        {"big", "4294967296", 0, false},
        {"max", "2147483647", 2147483647, false},
        {"min", "-2147483648", INT32_MIN, false},
        {"over", "2147483648", 0, false},
        {"tt", "true", 0, false},
        {"one", "1", 1, false},
        {"missing", "", 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(App::S(&t, c.key), c.text);
        EXPECT_EQ(App::I(&t, c.key), c.integer);
        EXPECT_EQ(App::B(&t, c.key), c.boolean);
    }
    // Absent or not an object: nothing.
    const Json array = Json::array({1});
    EXPECT_EQ(App::S(nullptr, "a"), "");
    EXPECT_EQ(App::I(&array, "0"), 0);
    EXPECT_FALSE(App::B(std::optional<Json>{}, "t"));
    EXPECT_EQ(App::S(std::optional<Json>(t), "t"), "True");
}

// The id comes from the profile in the current state. No document, no profile and a profile
// without an id all give empty text, and an id from an earlier document is not remembered.
TEST(Accessors, UserId) {
    {
        AppFixture fresh;  // no document yet
        fresh.Frames(2);
        EXPECT_EQ(fresh.app().UserId(), "");
    }
    Signed s;
    EXPECT_EQ(s.f.app().UserId(), "u1");
    s.f.ApplyState(Json::object());  // a document without a profile
    EXPECT_EQ(s.f.app().UserId(), "");
    s.f.ApplyState(std::string(R"({"profile":{"name":"Sara"}})"));  // a profile without an id
    EXPECT_EQ(s.f.app().UserId(), "");
}

TEST(Apply, AnEmptiedFingerprintRebuildsEvenAnUnchangedRoom) {
    Signed s;
    App& app = s.f.app();
    s.f.ApplyState(Doc("playing"));
    const std::string text = app.GetDocuments().fingerprint;
    ui::Node* page = s.Page();
    app.RefreshHome();  // empties the fingerprint; its answer stays in flight
    EXPECT_EQ(app.GetDocuments().fingerprint, "");
    s.f.ApplyState(Doc("playing"));  // the room as it was
    EXPECT_NE(s.Page(), page);
    EXPECT_EQ(app.GetDocuments().fingerprint, text);
    // Back to a room after home: the room's text again, never the profile's kept by mistake.
    page = s.Page();
    Json home = AppFixture::HomeDocument();
    // Home stores the profile's text as the fingerprint, so the same room applied afterwards
    // differs from it and is drawn again, ending with exactly the text it had before.
    s.f.ApplyState(home);
    EXPECT_EQ(app.GetDocuments().screen, "home");
    s.f.ApplyState(Doc("playing"));
    EXPECT_NE(s.Page(), page);
    EXPECT_EQ(app.GetDocuments().fingerprint, text);
}
