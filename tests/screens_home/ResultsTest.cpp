// The results: headline, story lines, balance and the way home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screens_home/ScreensKit.h"

using namespace screens_home;

namespace {

// The tests open the client on a room whose game is over and check the page that sums it up, then
// the way back to the home screen. Most of them vary one key of the room record and read the page
// through Texts, which yields headline, story and balance in that order. The last two follow the
// back button, where the order of routes, taps and frames matters because the room is being polled
// at the same time.
const std::vector<Seat> kTwo = {{"u1", "Sara"}, {"u2", "Babak"}};

// The labels of the results page, below the header: headline, story, balance.
std::vector<std::string> Texts(const AppFixture& f) {
    std::vector<std::string> out;
    for (const std::string& line : Outline(f.app().GetStage().page.Get()))
        if (line.starts_with("label:")) out.push_back(line.substr(6));
    // A full page has five labels; dropping the title and the subtitle leaves 5 - 2 = 3. A shorter
    // list comes back whole, so begin() + 2 cannot step past the end.
    return out.size() >= 5 ? std::vector<std::string>(out.begin() + 2, out.end()) : out;
}

}  // namespace

TEST(Results, BuildsEveryNodeInOrder) {
    Json room = Room("finished", kTwo);
    room["winnerId"] = "u2";
    // Three lines go in and the outline below expects only the last two, joined by a line break.
    room["log"] = Json::array({"one", "two", "three"});
    auto f = Start(RoomDocument(room, "u1", 345));
    EXPECT_EQ(Outline(f->app().GetStage().page.Get()), (std::vector<std::string>{
                                                           "label:پایان داستان این شهر",
                                                           "label:بازی بعدی، فرصتی برای یک داستان تازه",
                                                           "Panel",
                                                           "City illustration",
                                                           "label:Babak برنده شد",
                                                           "label:two\nthree",
                                                           "label:موجودی شما: ۳۴۵ سکه",
                                                           "button:بازگشت به خانه",
                                                       }));
    const App& a = f->app();
    ExpectLabel(*f, {"Babak برنده شد", 60, 940, 960, 110, 49, a.GetTheme().gold, ui::Align::MiddleCenter});
    ExpectLabel(*f, {"two\nthree", 60, 1090, 960, 180, 30, a.GetTheme().ink, ui::Align::MiddleCenter});
    ExpectLabel(*f,
                {"موجودی شما: ۳۴۵ سکه", 60, 1380, 960, 100, 38, a.GetTheme().gold, ui::Align::MiddleCenter});
    ExpectButton(*f, {"بازگشت به خانه", 60, 1630, 960, 110, true});
    auto art = f->FindNodes("City illustration");
    ASSERT_EQ(art.size(), 1u);
    ui::RectF r = f->DesignRect(art[0]);
    EXPECT_FLOAT_EQ(r.y, 320);
    EXPECT_FLOAT_EQ(r.h, 580);
}

TEST(Results, Headline) {
    struct Case {
        const char* what;
        std::string status;
        // A null here differs from an empty text: the empty text is written into the room as a
        // real winnerId.
        Json winner;  // null: no winnerId key
        std::vector<Seat> seats;
        std::string headline;
    };
    // The status is compared exactly, and "cancelled" wins over any winner. Otherwise the first
    // player whose id equals winnerId gives the name, so of two players sharing "u2" the earlier
    // one is shown. An empty winnerId matches nobody, even a player whose id is empty too.
    for (const Case& c : std::vector<Case>{
             {"cancelled, even naming a winner", "cancelled", "u2", kTwo, "بازی لغو شد"},
             {"cancelled without a winner", "cancelled", nullptr, kTwo, "بازی لغو شد"},
             {"second player won", "finished", "u2", kTwo, "Babak برنده شد"},
             {"first match decides", "finished", "u2", {{"u2", "Mina"}, {"u2", "Babak"}}, "Mina برنده شد"},
             {"no winnerId", "finished", nullptr, kTwo, "پایان بازی"},
             {"winner not in the room", "finished", "u9", kTwo, "پایان بازی"},
             {"empty winnerId with an id-less player", "finished", "", {{"", "Ghost"}}, "پایان بازی"},
             {"status empty", "", "u1", kTwo, "Sara برنده شد"},
             {"Cancelled is not cancelled", "Cancelled", nullptr, kTwo, "پایان بازی"},
         }) {
        SCOPED_TRACE(c.what);
        Json room = Room(c.status, c.seats);
        // Room writes no winnerId of its own, so skipping the assignment leaves the key absent.
        if (!c.winner.is_null()) room["winnerId"] = c.winner;
        auto f = Start(RoomDocument(room));
        auto texts = Texts(*f);
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0], c.headline);
    }
}

TEST(Results, StoryLines) {
    struct Case {
        const char* what;
        Json log;
        std::string text;
    };
    // Only the last two entries count, whatever their type: of "x", 12 and an object, the page
    // shows 12 and the object as compact JSON. A null entry becomes an empty line, which is why
    // true followed by null gives "True" and a line break.
    for (const Case& c : std::vector<Case>{
             {"many: the last two in order", Json::array({"a", "b", "c", "d"}), "c\nd"},
             {"two", Json::array({"Sara خرید", "Babak فروخت"}), "Sara خرید\nBabak فروخت"},
             {"one", Json::array({"only"}), "only"},
             {"empty", Json::array(), ""},
             {"missing", nullptr, ""},
             {"not an array", "story", ""},
             {"other values show their text form", Json::array({"x", 12, Json{{"k", "v"}}}),
              "12\n{\"k\":\"v\"}"},
             {"booleans and null read as the accessors read them", Json::array({true, nullptr}), "True\n"},
             {"false", Json::array({"x", false}), "x\nFalse"},
         }) {
        SCOPED_TRACE(c.what);
        Json room = Room("finished", kTwo);
        if (c.log.is_null()) {
            // Room always writes an empty log, so the key is erased to get a room without one.
            room.erase("log");
        } else {
            room["log"] = c.log;
        }
        auto f = Start(RoomDocument(room));
        auto texts = Texts(*f);
        // The story label is built even when its text is empty, so three texts are expected in
        // every row.
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[1], c.text);
    }
}

TEST(Results, RoomWithoutPlayersOrLogShowsTheEnd) {
    // A winnerId is given but there are no players to take a name from, so the general ending is
    // shown. The 100 coins are RoomDocument's default balance.
    auto f = Start(RoomDocument(Json{{"id", "R1"}, {"status", "finished"}, {"winnerId", "u1"}}));
    EXPECT_EQ(Texts(*f), (std::vector<std::string>{"پایان بازی", "", "موجودی شما: ۱۰۰ سکه"}));
}

TEST(Results, BalanceComesFromTheProfileNotTheRoom) {
    Json room = Room("finished", kTwo);
    // Both 999 values are decoys; only the profile's 42 may reach the label.
    room["gold"] = 999;
    room["players"][0]["gold"] = 999;
    auto f = Start(RoomDocument(room, "u1", 42));
    EXPECT_NE(f->FindLabel("موجودی شما: ۴۲ سکه"), nullptr);
}

TEST(Results, BackFetchesTheProfileAndGoesHome) {
    Json room = Room("finished", kTwo);
    auto f = Start(RoomDocument(room));
    // Start's profile route answers with a document that still holds the room, so it is replaced
    // by one that gives the home document.
    f->http.ClearRoutes();
    f->http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument("Sara", 100)));
    // Start has already fetched the profile once. Without clearing that record, the check for a
    // new fetch would pass without the tap.
    f->http.ClearRequests();
    ASSERT_TRUE(f->Tap("بازگشت به خانه"));
    // No frame has run since the tap, so the room id must be cleared by the tap itself, before any
    // reply.
    EXPECT_EQ(f->app().GetDocuments().roomId, "");
    f->Frames(3);
    ASSERT_FALSE(f->http.RequestsTo("GET", "/api/me").empty());
    EXPECT_EQ(f->app().GetDocuments().screen, "home");
    EXPECT_NE(f->FindLabel("سلام، Sara"), nullptr);
}

// The way home taken while the room's poll is in flight: the poll's answer, for the room just left,
// is dropped (no jump back to the results), the profile request follows it, and home stays.
TEST(Results, BackWhileThePollIsInFlightGoesHomeAndStays) {
    Json room = Room("finished", kTwo);
    auto f = Start(RoomDocument(room));
    f->http.ClearRoutes();
    f->http.ClearRequests();
    // This reply never arrives by itself, so the poll stays in flight until Respond ends it.
    f->http.Next(testing_support::Never());
    // Long enough for the next room poll to go out; the in-flight count below confirms it.
    f->Seconds(1.6);
    ASSERT_EQ(f->http.InFlight(), 1);
    ASSERT_TRUE(f->Tap("بازگشت به خانه"));
    // The poll in flight must not make the tap end in a toast.
    EXPECT_EQ(f->ToastText(), "");
    f->http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument("Sara", 100)));
    // The late answer still describes the finished room that the player has just left.
    ASSERT_TRUE(f->http.Respond(Reply(RoomDocument(room))));
    f->Frames(1);
    EXPECT_EQ(f->app().GetDocuments().roomId, "");
    EXPECT_EQ(f->http.RequestsTo("GET", "/api/me").size(), 1u);
    f->Frames(1);
    EXPECT_EQ(f->app().GetDocuments().screen, "home");
    EXPECT_NE(f->FindLabel("سلام، Sara"), nullptr);
    // More time than a poll needs passes here, so a client still polling the room would show
    // itself.
    f->Seconds(3);
    EXPECT_EQ(f->app().GetDocuments().screen, "home");
    // The one request is the poll held open above; leaving the room ended the polling.
    EXPECT_EQ(f->http.RequestsTo("GET", "/api/rooms/R7XK2Q9M").size(), 1u);
}
