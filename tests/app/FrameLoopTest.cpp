// The frame loop: fitting the stage, polling the room, the turn countdown, the return from the background.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/AppFixture.h"
#include "ui/Canvas.h"
#include "ui/Scene.h"
#include "ui/Text.h"

using namespace testing_support;
using namespace std::chrono;

namespace {
Json RoomDoc(const std::string& status = "playing") {
    Json d = AppFixture::HomeDocument();
    d["room"] = Json{{"id", "R1"}, {"status", status}, {"players", Json::array()}, {"log", Json::array()}};
    return d;
}

void SignIn(AppFixture& f) {
    f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
    f.Frames(3);
    f.http.ClearRoutes();
    f.http.ClearRequests();
}

std::string IsoOf(system_clock::time_point t) {
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    const auto days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(ms)));
    const year_month_day ymd{days};
    const auto rest = milliseconds(ms) - days.time_since_epoch();
    const hh_mm_ss<milliseconds> hms{rest};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                  long(hms.minutes().count()), long(hms.seconds().count()), long(hms.subseconds().count()));
    return buf;
}
}  // namespace

TEST(FrameLoop, FitsTheStageToTheSafeArea) {
    struct Case {
        ui::Vec2 screen;
        platform::SafeArea safe;
        float scale;
        ui::Vec2 centre;  // of the stage, in screen pixels (y down)
    } cases[] = {
        // 100 pixels of notch at the top: centred 50 pixels below the screen's centre.
        {{1440, 3040}, {0, 0, 1440, 2940}, 1440.0f / 1080, {720, 1570}},
        {{1080, 1920}, {0, 0, 1080, 1920}, 1, {540, 960}},
        // A wide window: the height decides, centred across.
        {{2000, 960}, {0, 0, 2000, 960}, 0.5f, {1000, 480}},
        // Bars at the bottom (y counts up from the bottom edge) and on the left.
        {{1080, 2400}, {60, 120, 1020, 2280}, 1020.0f / 1080, {570, 1140}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.x << "x" << c.screen.y << " safe " << c.safe.x << ","
                                        << c.safe.y << " " << c.safe.width << "x" << c.safe.height);
        AppFixture f({.screen = c.screen, .safe = c.safe});
        f.Frames(1);
        const ui::Node* stage = f.app().GetStage().stage;
        EXPECT_NEAR(stage->Scale().x, c.scale, 1e-4);
        EXPECT_NEAR(stage->Scale().y, c.scale, 1e-4);
        const ui::RectF r = stage->WorldRect();
        EXPECT_NEAR(r.x + r.w / 2, c.centre.x, 0.01);
        EXPECT_NEAR(r.y + r.h / 2, c.centre.y, 0.01);
        EXPECT_NEAR(r.w, 1080 * c.scale, 0.01);
    }
    // A rotation or a new safe area takes effect in the next frame.
    AppFixture f;
    f.Frames(1);
    f.display.size = {1920, 1080};
    f.display.safe = {0, 0, 1920, 1080};
    f.Frames(1);
    EXPECT_NEAR(f.app().GetStage().stage->Scale().x, 1080.0f / 1920, 1e-4);
    EXPECT_NEAR(f.scene->Root().RectSize().x, 1920, 0.01);
}

TEST(FrameLoop, PollsTheRoomEveryOneAndAHalfSecondsWhileSignedInAndInARoom) {
    AppFixture f({.token = "t"});
    SignIn(f);
    f.http.Route("GET", "/api/rooms/R1", Reply(RoomDoc()));
    f.Seconds(3);
    EXPECT_TRUE(f.http.Requests().empty());  // home: no room, no poll
    f.ApplyState(RoomDoc());
    f.Frames(1);
    ASSERT_EQ(f.http.Requests().size(), 1u);  // at once
    const auto& r = f.http.Requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Authorization"), "Bearer t");
    EXPECT_FALSE(r.body.has_value());
    f.Seconds(1.45);
    EXPECT_EQ(f.http.Requests().size(), 1u);
    f.Seconds(0.1);
    EXPECT_EQ(f.http.Requests().size(), 2u);
    f.Seconds(2.0);
    EXPECT_EQ(f.http.Requests().size(), 3u);
    // Signed out: no poll.
    f.app().SignOut();
    f.Seconds(3);
    EXPECT_EQ(f.http.Requests().size(), 3u);
}

TEST(FrameLoop, ASlowPollDelaysTheNextUntilItHasCompleted) {
    AppFixture f({.token = "t"});
    SignIn(f);
    f.ApplyState(RoomDoc());
    f.http.Next(Never());
    f.Frames(1);
    f.Seconds(4);
    EXPECT_EQ(f.http.Requests().size(), 1u);
    f.http.Respond(Reply(RoomDoc()));
    f.http.Route("GET", "/api/rooms/R1", Never());
    f.Frames(1);  // completes; busy clears after this frame's poll step
    EXPECT_EQ(f.http.Requests().size(), 1u);
    f.Frames(1);
    EXPECT_EQ(f.http.Requests().size(), 2u);
}

// A poll answered after the player left its room (home, another server) or is in another is
// dropped: it neither brings the room back nor refreshes the document; the profile follows home.
TEST(FrameLoop, APollAnsweredAfterLeavingItsRoomIsDropped) {
    enum class Left { Home, OtherRoom, OtherServer };
    struct Case {
        const char* what;
        Left left;
        std::string roomId;  // after the late answer
    } cases[] = {
        {"gone home", Left::Home, ""},
        {"in another room", Left::OtherRoom, "R2"},
        {"another server chosen", Left::OtherServer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture f({.token = "t"});
        SignIn(f);
        f.ApplyState(RoomDoc("finished"));
        f.http.Next(Never());
        f.Frames(1);  // the poll of R1 is in flight
        ASSERT_EQ(f.http.RequestsTo("GET", "/api/rooms/R1").size(), 1u);
        Json other = RoomDoc("lobby");
        other["room"]["id"] = "R2";
        switch (c.left) {
            case Left::Home:
                f.app().RefreshHome();
                break;
            case Left::OtherRoom:
                f.ApplyState(other);
                break;
            case Left::OtherServer:
                f.app().ConnectionDialog();
                ASSERT_NE(f.FindField("https://velmora.example.com"), nullptr);
                f.FindField("https://velmora.example.com")->SetText("http://127.0.0.1:6080");
                ASSERT_TRUE(f.Tap("ذخیره و اتصال"));
                break;
        }
        const std::optional<Json> held = f.app().GetDocuments().state;
        const std::string screen = f.app().GetDocuments().screen;
        f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument("Sara", 140)));
        f.http.Route("GET", "/api/rooms/R2", Never());
        Json late = RoomDoc("finished");
        late["serverNow"] = "2031-01-01T00:00:00Z";
        ASSERT_TRUE(f.http.Respond(Reply(late)));
        f.Frames(1);
        EXPECT_EQ(f.app().GetDocuments().state, held);
        EXPECT_EQ(f.app().GetDocuments().screen, screen);
        EXPECT_EQ(f.app().GetDocuments().roomId, c.roomId);
        f.Seconds(3);
        EXPECT_EQ(f.http.RequestsTo("GET", "/api/rooms/R1").size(), 1u);
        switch (c.left) {
            case Left::Home:
                ASSERT_EQ(f.http.RequestsTo("GET", "/api/me").size(), 1u);
                EXPECT_EQ(f.app().GetDocuments().screen, "home");
                EXPECT_EQ(f.app().GetDocuments().state->at("profile").at("gold"), 140);
                EXPECT_EQ(f.http.InFlight(), 0);
                break;
            case Left::OtherRoom:
                EXPECT_TRUE(f.http.RequestsTo("GET", "/api/me").empty());
                EXPECT_EQ(f.http.RequestsTo("GET", "/api/rooms/R2").size(), 1u);
                break;
            case Left::OtherServer:
                EXPECT_EQ(f.http.Requests().size(), 1u);  // the late poll, and nothing since
                EXPECT_EQ(f.app().GetDocuments().screen, "welcome");
                EXPECT_FALSE(f.app().GetDocuments().state.has_value());
                break;
        }
    }
}

// Answers of the leave, and of the room entered next, still come through; and a poll after the
// profile request is of the new room.
TEST(FrameLoop, TheLeaveAndTheNextRoomAreApplied) {
    AppFixture f({.token = "t"});
    SignIn(f);
    f.ApplyState(RoomDoc("playing"));
    f.http.Route("GET", "/api/rooms/R1", Reply(RoomDoc("playing")));
    f.Frames(2);
    f.http.ClearRoutes();
    f.http.Next(Reply(AppFixture::HomeDocument("Sara", 90)));
    f.app().Leave();
    f.Frames(1);
    EXPECT_EQ(f.app().GetDocuments().screen, "home");
    EXPECT_EQ(f.app().GetDocuments().state->at("profile").at("gold"), 90);
    Json next = RoomDoc("lobby");
    next["room"]["id"] = "R2";
    f.http.Next(Reply(next));
    f.app().Send("/api/solo", Json::object(), [&f](const Json& s) { f.app().Apply(s); });
    f.Frames(1);
    EXPECT_EQ(f.app().GetDocuments().roomId, "R2");
    Json polled = next;
    polled["room"]["status"] = "playing";
    f.http.Route("GET", "/api/rooms/R2", Reply(polled));
    f.Seconds(1.6);
    EXPECT_EQ(f.app().GetDocuments().screen, "playing");
}

TEST(FrameLoop, BackFromTheBackgroundPollsAtOnce) {
    AppFixture f({.token = "t"});
    SignIn(f);
    f.http.Route("GET", "/api/rooms/R1", Reply(RoomDoc()));
    f.ApplyState(RoomDoc());
    f.Frames(1);
    f.Seconds(0.5);
    EXPECT_EQ(f.http.Requests().size(), 1u);
    f.app().Resume();
    f.Frames(1);
    EXPECT_EQ(f.http.Requests().size(), 2u);
}

TEST(FrameLoop, CountsTheTurnDown) {
    struct Case {
        double secondsLeft;  // from the server's clock
        double serverAhead;  // server clock minus device clock
        std::string digits;
    } cases[] = {
        {90.9, 0, "۹۰"}, {-5, 0, "۰"}, {-0.5, 0, "۰"}, {0.99, 0, "۰"}, {12.2, 3600, "۱۲"}, {30, -120, "۳۰"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.secondsLeft) + " s left, the server " + std::to_string(c.serverAhead) +
                     " s ahead");
        AppFixture f({.token = "t"});
        SignIn(f);
        App& app = f.app();
        app.PollAt(1e9f);
        const auto server =
            f.clock.utc + duration_cast<system_clock::duration>(duration<double>(c.serverAhead));
        Json d = RoomDoc();
        d["serverNow"] = IsoOf(server);
        d["room"]["deadline"] =
            IsoOf(server + duration_cast<system_clock::duration>(duration<double>(c.secondsLeft + 0.02)));
        f.ApplyState(d);  // the game screen, with its countdown label
        ASSERT_TRUE(app.GetStage().timer);
        f.Frames(1);  // a sixtieth of a second passes
        EXPECT_EQ(app.GetStage().timer->SourceText(), "زمان نوبت  " + c.digits + " ثانیه");
    }
}

TEST(FrameLoop, TheCountdownLeavesTheLabelAloneWhenItCannot) {
    AppFixture f({.token = "t"});
    SignIn(f);
    App& app = f.app();
    app.PollAt(1e9f);
    // The game screen builds the label empty; a room without a readable deadline leaves it so.
    f.ApplyState(RoomDoc());  // no deadline
    ASSERT_TRUE(app.GetStage().timer);
    f.Frames(2);
    EXPECT_EQ(app.GetStage().timer->SourceText(), "");
    Json d = RoomDoc();
    d["room"]["deadline"] = "soon";
    f.ApplyState(d);
    ASSERT_TRUE(app.GetStage().timer);
    f.Frames(2);
    EXPECT_EQ(app.GetStage().timer->SourceText(), "");
    // Without the label nothing is written anywhere, and nothing breaks.
    app.Clear();
    f.Frames(2);
    EXPECT_FALSE(app.GetStage().timer);
}

namespace {
// A canvas that only counts what it is given.
class CountingCanvas : public ui::Canvas {
  public:
    ui::Vec2 Size() const override { return {1080, 1920}; }
    void DrawTriangles(const ui::Bitmap*, std::span<const ui::Vertex>, std::span<const int>) override {
        ++calls;
    }
    int calls = 0;
};

// Frames as the loop runs them, drawing only those that changed; the number drawn.
int DrawnFrames(AppFixture& f, CountingCanvas& canvas, int n) {
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
        f.Frames(1);
        if (!f.scene->NeedsDraw()) continue;
        f.scene->Draw(canvas);
        ++drawn;
    }
    return drawn;
}
}  // namespace

TEST(FrameLoop, AnIdleHomeScreenDrawsNothing) {
    AppFixture f({.token = "t1"});
    SignIn(f);
    ASSERT_EQ(f.app().GetDocuments().screen, "home");
    CountingCanvas canvas;
    DrawnFrames(f, canvas, 60);  // the first frame of the screen, press feedback settling
    canvas.calls = 0;
    EXPECT_EQ(DrawnFrames(f, canvas, 300), 0);
    EXPECT_EQ(canvas.calls, 0);
}

TEST(FrameLoop, TheCountdownDrawsOncePerSecond) {
    AppFixture f({.token = "t1"});
    SignIn(f);
    Json doc = RoomDoc();
    doc["room"]["deadline"] = IsoOf(system_clock::now() + seconds(40));
    f.ApplyState(doc);
    CountingCanvas canvas;
    DrawnFrames(f, canvas, 60);
    // Five seconds of a steady game: the countdown's text changes once a second (polls return
    // the same document and change nothing).
    f.http.Route("GET", "/api/rooms/R1", Reply(doc));
    const int drawn = DrawnFrames(f, canvas, 300);
    EXPECT_GE(drawn, 4);
    EXPECT_LE(drawn, 6);
}
