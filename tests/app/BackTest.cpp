// The platform's back (a phone's back button, Escape): what it closes or does on each screen, and
// the second back that lets the app go from the home and sign-up screens.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/AppFixture.h"
#include "tests/support/LateGame.h"
#include "ui/Text.h"

using namespace testing_support;

namespace {

const char* const kLeaveHint = "برای خروج، دوباره بزنید.";

Json RoomDocument(const std::string& status) {
    Json d = AppFixture::HomeDocument();
    Json room = Json::object();
    room["id"] = "ROOM1";
    room["status"] = status;
    room["hostId"] = "u1";
    room["players"] = Json::array({Json{{"id", "u1"}, {"name", "Sara"}, {"cash", 1500}}});
    room["log"] = Json::array({"آغاز"});
    d["room"] = room;
    return d;
}

// A signed-in client on a document, with no poll in the way.
struct Signed {
    AppFixture f{{.token = "t"}};
    explicit Signed(const std::optional<Json>& doc) {
        f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
        f.Frames(3);
        f.http.ClearRoutes();
        f.app().PollAt(1e9f);
        if (doc) f.ApplyState(*doc);
    }
};

// The title of the open dialog, "" when none is open.
std::string ModalTitle(const AppFixture& f) {
    const ui::Node* dialog = f.app().GetStage().overlay.Get();
    if (!dialog) return "";
    for (const auto& child : dialog->Children())
        if (auto* t = dynamic_cast<const ui::Text*>(child.get())) return t->SourceText();
    return "?";
}

std::string LastRequest(const AppFixture& f) {
    const auto& sent = f.http.Requests();
    return sent.empty() ? "" : sent.back().method + " " + sent.back().path;
}

}  // namespace

// One back from each place: what is open afterwards, the screen, and what was sent.
TEST(Back, ClosesWhatIsOpenElseDoesTheScreensOwnBack) {
    struct Case {
        const char* what;
        std::optional<Json> doc;         // none: the sign-up screen, no document held
        std::function<void(App&)> open;  // what the player opened before the back
        std::string dialogAfter;         // the dialog open after it, "" for none
        std::string screenAfter;
        std::string sent;  // the request the back made, "" for none
        std::string toast;
    };
    const Json game = LateDocument();
    const Case cases[] = {
        {"the rules over home", AppFixture::HomeDocument(), [](App& a) { a.Help(); }, "", "home", "", ""},
        {"the settings over sign-up", std::nullopt, [](App& a) { a.ConnectionDialog(); }, "", "welcome", "",
         ""},
        {"the tile card", game, [](App& a) { a.Property(1); }, "", "playing", "", ""},
        {"the story", game, [](App& a) { a.Events(); }, "", "playing", "", ""},
        {"the game menu", game, [](App& a) { a.GameMenu(); }, "", "playing", "", ""},
        {"the surrender question", game, [](App& a) { a.SurrenderDialog(); }, "", "playing", "", ""},
        {"the game table", game, nullptr, "منوی بازی", "playing", "", ""},
        {"the lobby", RoomDocument("lobby"), nullptr, "", "lobby", "POST /api/rooms/ROOM1/leave", ""},
        {"the results", RoomDocument("finished"), nullptr, "", "finished", "GET /api/me", ""},
        {"home", AppFixture::HomeDocument(), nullptr, "", "home", "", kLeaveHint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Signed> s;
        std::optional<AppFixture> out;
        AppFixture* f = nullptr;
        if (c.doc) {
            s.emplace(c.doc);
            f = &s->f;
        } else {
            out.emplace();
            out->Frames(2);
            f = &*out;
        }
        if (c.open) c.open(f->app());
        ASSERT_EQ(f->ModalOpen(), static_cast<bool>(c.open));
        const size_t sentBefore = f->http.Requests().size();
        EXPECT_FALSE(f->app().Back());
        f->Frames(1);
        EXPECT_EQ(ModalTitle(*f), c.dialogAfter);
        EXPECT_EQ(f->app().GetDocuments().screen, c.screenAfter);
        EXPECT_EQ(f->http.Requests().size() > sentBefore ? LastRequest(*f) : "", c.sent);
        EXPECT_EQ(f->ToastText(), c.toast);
    }
}

TEST(Back, OnHomeASecondBackWithinTwoSecondsLetsGo) {
    Signed s(AppFixture::HomeDocument());
    App& app = s.f.app();
    EXPECT_FALSE(app.Back());
    EXPECT_EQ(s.f.ToastText(), kLeaveHint);
    s.f.Seconds(1.9);
    EXPECT_TRUE(app.Back());
    // Too late: the hint again, and the window starts over from it.
    EXPECT_FALSE(app.Back());
    s.f.Seconds(2.1);
    EXPECT_FALSE(app.Back());
    EXPECT_TRUE(app.Back());
    // Presses in quick succession over a dialog: the first closes it, the second only warns.
    app.Help();
    EXPECT_FALSE(app.Back());
    EXPECT_FALSE(s.f.ModalOpen());
    EXPECT_FALSE(app.Back());
    EXPECT_TRUE(app.Back());
    // A back that closed a dialog in between does not count as the first of two.
    EXPECT_FALSE(app.Back());
    app.Help();
    EXPECT_FALSE(app.Back());
    EXPECT_FALSE(app.Back());
    EXPECT_EQ(s.f.ToastText(), kLeaveHint);
}

TEST(Back, OnTheSignUpScreenTooAndBeforeAnyDocument) {
    AppFixture f;
    EXPECT_FALSE(f.app().Back());  // the loading page
    EXPECT_TRUE(f.app().Back());
    f.Frames(2);
    ASSERT_EQ(f.app().GetDocuments().screen, "welcome");
    EXPECT_FALSE(f.app().Back());
    EXPECT_EQ(f.ToastText(), kLeaveHint);
    EXPECT_TRUE(f.app().Back());
    EXPECT_EQ(f.app().GetDocuments().screen, "welcome");
}

TEST(Back, TheTableNeverLeavesTheRoomNorSurrenders) {
    Signed s(LateDocument());
    App& app = s.f.app();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(app.Back());
        s.f.Frames(1);
        EXPECT_EQ(ModalTitle(s.f), i % 2 == 0 ? "منوی بازی" : "");
    }
    EXPECT_TRUE(s.f.http.Requests().empty() ||
                s.f.http.Requests().back().path.find("/leave") == std::string::npos);
    EXPECT_EQ(app.GetDocuments().screen, "playing");
    EXPECT_EQ(app.GetDocuments().roomId, "R7XK2Q9M");
}

// A request in flight does not hold the back up: the dialog closes at once, and the answer, when
// it comes, is applied as any other.
TEST(Back, ClosesADialogWhileARequestIsInFlight) {
    Signed s(LateDocument());
    App& app = s.f.app();
    app.Events();
    s.f.http.Next(Never());
    app.PollAt(0);
    s.f.Frames(1);
    ASSERT_TRUE(app.Busy());
    EXPECT_FALSE(app.Back());
    s.f.Frames(1);
    EXPECT_FALSE(s.f.ModalOpen());
    EXPECT_EQ(app.GetDocuments().screen, "playing");
    Json later = LateDocument();
    later["room"]["turnCount"] = 38;
    s.f.http.Respond(Reply(later));
    s.f.Frames(2);
    EXPECT_FALSE(app.Busy());
    EXPECT_FALSE(s.f.LabelsContaining("نوبت ۳۹").empty());
}
