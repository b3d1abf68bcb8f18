// The lobby: seats, colours, the host's start, the headers and the invitation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screens_home/ScreensKit.h"

using namespace screens_home;

namespace {

// The tests bring up a signed-in client on a scripted room document with the status "lobby" and
// check the page it builds by outline, design rectangle, text and colour. Start answers both the
// profile fetch and the room poll with that same document, so the page holds steady until a test
// changes the routes. Tests that send a request queue its reply before the tap, run a few frames,
// then read the recorded request or the client's documents. The seat tables and Marker share one
// layout of four rows 145 units apart, so moving the rows means changing both tables together.
const char* const kWaiting = "در انتظار بازیکن…";
const char* const kStart = "شروع بازی";
const char* const kHostWait = "در انتظار شروع توسط میزبان";

const std::vector<Seat> kFour = {{"u1", "Sara"}, {"u2", "Babak"}, {"u3", "Mina"}, {"u4", "Reza"}};

// The rows of the four seats, top to bottom: the colour marker's top and the name's.
constexpr float kMarkerY[] = {825, 970, 1115, 1260};
// A name starts 15 units above the marker of its row, for example 970 - 15 = 955 for the second
// seat.
constexpr float kNameY[] = {810, 955, 1100, 1245};

// The colour marker of seat i: the 55 by 55 panel at x 910 in the seat's row.
ui::Image* Marker(const AppFixture& f, int i) {
    // Every seat builds two nodes named "Panel", and the page has more above them, so the name
    // alone cannot pick out a marker; its rectangle does.
    for (ui::Node* n : f.FindNodes("Panel")) {
        ui::RectF r = f.DesignRect(n);
        // The floats are compared exactly, so a marker that is even slightly out of place counts
        // as not found.
        if (r.x == 910 && r.y == kMarkerY[i] && r.w == 55 && r.h == 55) return dynamic_cast<ui::Image*>(n);
    }
    return nullptr;
}

}  // namespace

TEST(Lobby, BuildsEveryNodeInOrderForTheHostAlone) {
    // RoomDocument makes the profile "u1" and Room makes the host "u1" by default, so this client
    // is the host.
    auto f = Start(RoomDocument(Room("lobby", {{"u1", "Sara"}})));
    std::vector<std::string> expected = {
        "label:میز دوستانه",
        "label:دوستانت را دعوت کن؛ داستان از اینجا آغاز می\u200cشود",
        "Panel",
        "Panel",
        "label:کد اتاق",
        "label:R7XK2Q9M",
        "label:رمز ورود: 123456",
        "button:کپی دعوت\u200cنامه",
    };
    // All four rows are built whatever the number of players: two panels, then a label. Only seat
    // 0 is taken here, so rows 1 to 3 carry the waiting text.
    for (int i = 0; i < 4; ++i) {
        expected.push_back("Panel");
        expected.push_back("Panel");
        expected.push_back(i == 0 ? "label:Sara" : std::string("label:") + kWaiting);
    }
    expected.push_back("label:ورودی: ۱۰ سکه برای هر نفر\nکسر سکه فقط هنگام شروع بازی");
    expected.push_back(std::string("button:") + kStart);
    expected.push_back("button:خروج از اتاق");
    // The whole vector is compared, so an added, missing or reordered node fails here, even if
    // each label is right.
    EXPECT_EQ(Outline(f->app().GetStage().page.Get()), expected);

    const App& a = f->app();
    for (const LabelSpec& s : std::vector<LabelSpec>{
             {"کد اتاق", 90, 310, 900, 60, 27, a.GetTheme().muted, ui::Align::MiddleCenter},
             {"R7XK2Q9M", 90, 380, 900, 80, 54, a.GetTheme().gold, ui::Align::MiddleCenter},
             {"رمز ورود: 123456", 90, 475, 900, 75, 35, a.GetTheme().ink, ui::Align::MiddleCenter},
             {"Sara", 90, 810, 760, 80, 33, a.GetTheme().ink, ui::Align::MiddleRight},
             {"ورودی: ۱۰ سکه برای هر نفر\nکسر سکه فقط هنگام شروع بازی", 60, 1410, 960, 120, 29,
              a.GetTheme().gold, ui::Align::MiddleCenter},
         })
        ExpectLabel(*f, s);
    auto waiting = f->LabelsContaining(kWaiting);
    // The loop below indexes three entries, so a wrong count has to stop the test first.
    ASSERT_EQ(waiting.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ui::RectF r = f->DesignRect(waiting[i]);
        // Index 0 is the second seat: 825 + 145 * 1 - 15 = 955, the same value as kNameY[1]. This
        // relies on the labels being found from top to bottom.
        EXPECT_FLOAT_EQ(r.y, 825 + 145 * (i + 1) - 15);
        EXPECT_TRUE(SameColor(waiting[i]->GetColor(), a.GetTheme().muted));
    }
    ExpectButton(*f, {"کپی دعوت\u200cنامه", 60, 635, 960, 85, false});
    // The last two flags are primary and enabled: with one player the start button still has the
    // gold colour but cannot be pressed.
    ExpectButton(*f, {kStart, 60, 1570, 960, 110, true, false});
    ExpectButton(*f, {"خروج از اتاق", 60, 1730, 960, 85, false});
}

TEST(Lobby, StartAreaByHostAndSeats) {
    struct Case {
        const char* what;
        std::vector<Seat> seats;
        std::string me;
        // "button" says whether the start button exists at all; "enabled" is looked at only when
        // it does.
        bool button, enabled;
    };
    for (const Case& c : std::vector<Case>{
             {"host alone: disabled", {{"u1", "Sara"}}, "u1", true, false},
             {"host and a guest: enabled", {{"u1", "Sara"}, {"u2", "Babak"}}, "u1", true, true},
             {"full room, host", kFour, "u1", true, true},
             {"guest of two", {{"u1", "Sara"}, {"u2", "Babak"}}, "u2", false, false},
             {"guest of four", kFour, "u3", false, false},
         }) {
        SCOPED_TRACE(c.what);
        // The host is "u1" in each row, so c.me alone decides whether the client looks at the
        // lobby as host or as guest.
        auto f = Start(RoomDocument(Room("lobby", c.seats, "u1"), c.me));
        auto b = f->FindButton(kStart);
        EXPECT_EQ(b.node != nullptr, c.button);
        if (b.node) {
            EXPECT_EQ(b.Interactable(), c.enabled);
        }
        // Exactly one of the two may be on the page: the host gets the button, a guest gets the
        // line about waiting for the host.
        EXPECT_EQ(f->FindLabel(kHostWait) != nullptr, !c.button);
        if (!c.button) {
            // The line fills the same rectangle as the start button, 60, 1570, 960 by 110.
            ExpectLabel(
                *f, {kHostWait, 60, 1570, 960, 110, 30, f->app().GetTheme().ink, ui::Align::MiddleCenter});
        }
        // Free seats are what is left of four: two players leave 4 - 2 = 2 waiting labels. No row
        // has more than four seats, so the unsigned subtraction cannot wrap.
        EXPECT_EQ(f->LabelsContaining(kWaiting).size(), 4 - c.seats.size());
    }
}

TEST(Lobby, EmptyHostIdNamesNobody) {
    // The host id, the first seat's id and the profile id are all empty or absent. A plain
    // comparison would find them equal and make this client the host, so an empty id must match
    // nobody.
    Json doc = RoomDocument(Room("lobby", {{"", "Sara"}, {"u2", "Babak"}}, ""));
    doc["profile"].erase("id");
    auto f = Start(doc);
    EXPECT_EQ(f->FindButton(kStart).node, nullptr);
    EXPECT_NE(f->FindLabel(kHostWait), nullptr);
}

TEST(Lobby, SeatColoursFollowTheSeat) {
    auto f = Start(RoomDocument(Room("lobby", kFour)));
    const std::vector<std::string> colours = {"#E9C77D", "#78D6CB", "#CBA4E8", "#ED9294"};
    for (int i = 0; i < 4; ++i) {
        ui::Image* m = Marker(*f, i);
        ASSERT_NE(m, nullptr) << "seat " << i;
        // SameColor allows less than 0.002 per channel. One step of an 8-bit channel is about
        // 0.0039, so a neighbouring hex value is still told apart.
        EXPECT_TRUE(SameColor(m->GetColor(), App::Hex(colours[i]))) << "seat " << i;
        ui::Text* name = f->FindLabel(kFour[i].name);
        ASSERT_NE(name, nullptr);
        EXPECT_FLOAT_EQ(f->DesignRect(name).y, kNameY[i]);
    }
    EXPECT_TRUE(f->LabelsContaining(kWaiting).empty());
    f.reset();  // one client at a time

    auto g = Start(RoomDocument(Room("lobby", {{"u1", "Sara"}})));
    EXPECT_TRUE(SameColor(Marker(*g, 0)->GetColor(), App::Hex("#E9C77D")));
    // Free seats share one colour; a seat's own colour appears only once it is taken.
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(SameColor(Marker(*g, i)->GetColor(), App::Hex("#345761")));
}

TEST(Lobby, FiveSeatsShowFour) {
    // kFour is const and shared by other tests, so the fifth seat goes into a copy.
    auto seats = kFour;
    seats.push_back({"u5", "Nima"});
    auto f = Start(RoomDocument(Room("lobby", seats)));
    // The fifth player is left out and the fourth keeps the last row.
    EXPECT_EQ(f->FindLabel("Nima"), nullptr);
    EXPECT_NE(f->FindLabel("Reza"), nullptr);
}

TEST(Lobby, HeaderByPublic) {
    struct Case {
        const char* what;
        // Held as Json so that a row can carry a real boolean or a text. Only the boolean true
        // selects the public header; the text "true" does not.
        Json value;
        bool missing;
        std::string title;
    };
    for (const Case& c : std::vector<Case>{
             {"true", true, false, "در جست\u200cوجوی هم\u200cبازی"},
             {"false", false, false, "میز دوستانه"},
             {"missing", nullptr, true, "میز دوستانه"},
             {"the text true", "true", false, "میز دوستانه"},
         }) {
        SCOPED_TRACE(c.what);
        Json room = Room("lobby", {{"u1", "Sara"}});
        if (c.missing) {
            // Room always writes "public", so the key has to be erased to test its absence.
            room.erase("public");
        } else {
            room["public"] = c.value;
        }
        auto f = Start(RoomDocument(room));
        ExpectLabel(*f, {c.title, 45, 52, 990, 80, 48, f->app().GetTheme().ink, ui::Align::MiddleRight});
    }
}

TEST(Lobby, CopiesTheInvitationAsComposed) {
    struct Case {
        const char* what;
        std::string password, invitation;
    };
    // With an empty password the invitation keeps its last caption and the space after it.
    for (const Case& c : std::vector<Case>{
             {"private", "123456", "ولمورا | کد اتاق: R7XK2Q9M | رمز: 123456"},
             {"no password", "", "ولمورا | کد اتاق: R7XK2Q9M | رمز: "},
         }) {
        SCOPED_TRACE(c.what);
        Json room = Room("lobby", {{"u1", "Sara"}});
        room["password"] = c.password;
        auto f = Start(RoomDocument(room));
        ASSERT_TRUE(f->Tap("کپی دعوت\u200cنامه"));
        f->Frames(1);
        EXPECT_EQ(f->clipboard.text, c.invitation);
        EXPECT_EQ(f->ToastText(), "دعوت\u200cنامه کپی شد.");
    }
}

TEST(Lobby, StartSendsTheRoomsStartRequest) {
    auto f = Start(RoomDocument(Room("lobby", {{"u1", "Sara"}, {"u2", "Babak"}})));
    // The reply holds the same lobby, so the start request is the only thing under test here, not
    // a change of screen.
    f->http.Next(Reply(RoomDocument(Room("lobby", {{"u1", "Sara"}, {"u2", "Babak"}}))));
    ASSERT_TRUE(f->Tap(kStart));
    f->Frames(2);
    auto sent = LastTo(*f, "POST", "/api/rooms/R7XK2Q9M/start");
    // LastTo returns a default record when nothing was sent, so the body is checked before it is
    // read.
    ASSERT_TRUE(sent.body.has_value());
    // The request carries an empty JSON object, not an absent body.
    EXPECT_EQ(*sent.body, "{}");
}

TEST(Lobby, LeaveGoesHome) {
    auto f = Start(RoomDocument(Room("lobby", {{"u1", "Sara"}})));
    f->http.Next(Reply(AppFixture::HomeDocument()));
    ASSERT_TRUE(f->Tap("خروج از اتاق"));
    f->Frames(2);
    EXPECT_EQ(LastTo(*f, "POST", "/api/rooms/R7XK2Q9M/leave").method, "POST");
    EXPECT_EQ(f->app().GetDocuments().screen, "home");
    // Leaving must also clear the room id, not just change the screen.
    EXPECT_EQ(f->app().GetDocuments().roomId, "");
}

TEST(Lobby, RoomWithoutPlayersOrFieldsShowsEmptySeats) {
    struct Case {
        const char* what;
        Json room;
    };
    Json noPlayers = Room("lobby", {});
    noPlayers.erase("players");
    Json playersText = Room("lobby", {});
    playersText["players"] = "Sara";
    // There is no host, password, fee or player list here. Start takes the room's id for its poll
    // route, so this one answers under R1.
    Json bare = Json{{"id", "R1"}, {"status", "lobby"}};
    Json oddSeat = Room("lobby", {});
    oddSeat["players"] = Json::array({42, nullptr});
    for (const Case& c : std::vector<Case>{
             {"no players", noPlayers},
             {"players not an array", playersText},
             {"only id and status", bare},
         }) {
        SCOPED_TRACE(c.what);
        auto f = Start(RoomDocument(c.room));
        EXPECT_EQ(f->app().GetDocuments().screen, "lobby");
        EXPECT_EQ(f->LabelsContaining(kWaiting).size(), 4u);
        // Nobody has joined: the host's start stays disabled.
        EXPECT_FALSE(f->FindButton(kStart).Interactable());
    }
    {
        auto bareLobby = Start(RoomDocument(bare));
        // Without a host id the client is not the host. The missing password leaves a bare
        // caption, and the missing fee reads as zero in Persian digits.
        EXPECT_NE(bareLobby->FindLabel(kHostWait), nullptr);
        EXPECT_NE(bareLobby->FindLabel("رمز ورود: "), nullptr);
        EXPECT_NE(bareLobby->FindLabel("ورودی: ۰ سکه برای هر نفر\nکسر سکه فقط هنگام شروع بازی"), nullptr);
    }

    // Seats whose records are not objects are taken, with no name.
    auto odd = Start(RoomDocument(oddSeat));
    // The number and the null each take a seat, so 4 - 2 = 2 seats still wait.
    EXPECT_EQ(odd->LabelsContaining(kWaiting).size(), 2u);
    EXPECT_TRUE(SameColor(Marker(*odd, 1)->GetColor(), App::Hex("#78D6CB")));
}

TEST(Lobby, ANewArrivalRebuildsTheSeats) {
    Json one = RoomDocument(Room("lobby", {{"u1", "Sara"}}));
    auto f = Start(one);
    // Start's routes would keep answering with one player, so they are dropped before the
    // two-player room is routed.
    f->http.ClearRoutes();
    f->http.Route("GET", "/api/rooms/R7XK2Q9M",
                  Reply(RoomDocument(Room("lobby", {{"u1", "Sara"}, {"u2", "Babak"}}))));
    // Nothing is tapped: the room's own poll has to fetch the new document within these two
    // seconds.
    f->Seconds(2);
    EXPECT_NE(f->FindLabel("Babak"), nullptr);
    // The second player also turns the host's start button from disabled to enabled.
    EXPECT_TRUE(f->FindButton(kStart).Interactable());
}
