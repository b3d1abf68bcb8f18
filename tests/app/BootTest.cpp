// Creation of the App and the boot sequence.
#include <gtest/gtest.h>

#include "tests/support/AppFixture.h"
#include "ui/Scene.h"
#include "ui/Text.h"

using namespace testing_support;

namespace {
const std::string kConnection = "ارتباط با سرور برقرار نشد. اتصال و آدرس سرور را بررسی کنید.";
}

// Checks the App in two stages: as creation leaves it, before any frame has run, and then after
// the first frame, which finds no token and moves on to sign-up.
TEST(Boot, WithoutATokenShowsLoadingThenSignUpAndSendsNothing) {
    AppFixture f;
    App& app = f.app();
    // Creation: the fields' starting values and the loading page at 15 %.
    EXPECT_EQ(app.Mode(), "quick");
    // The screen already reads "home" while the loading page is what is shown; only the first
    // frame turns it to "welcome".
    EXPECT_EQ(app.GetDocuments().screen, "home");
    EXPECT_EQ(app.Fee(), 0);
    EXPECT_EQ(app.Selected(), -1);
    EXPECT_FALSE(app.Busy());
    EXPECT_EQ(app.GetTheme().colors[3], "#ED9294");
    EXPECT_EQ(f.display.frameRate, 60);
    EXPECT_TRUE(f.display.portrait);
    EXPECT_EQ(app.GetSession().endpoint, "http://127.0.0.1:5080");
    // The label holds a zero-width non-joiner, written as an escape because it can't be seen;
    // without it the text would not match.
    EXPECT_NE(f.FindLabel("آماده\u200cسازی شهر شما"), nullptr);
    EXPECT_NE(f.FindLabel("۱۵٪"), nullptr);

    f.Frames(1);
    EXPECT_EQ(app.GetDocuments().screen, "welcome");
    EXPECT_NE(f.FindLabel("به ولمورا خوش آمدید"), nullptr);
    // Thirty more frames give a late request or toast the time to show itself.
    f.Frames(30);
    EXPECT_TRUE(f.http.Requests().empty());
    EXPECT_EQ(f.ToastText(), "");
}

TEST(Boot, WithATokenSendsExactlyOneProfileRequest) {
    AppFixture f({.token = "tok-1"});
    f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument("Sara", 120)));
    // More frames than the one request needs, so that a repeated one would be caught by the count.
    f.Frames(5);
    ASSERT_EQ(f.http.Requests().size(), 1u);
    const auto& r = f.http.Requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, "http://127.0.0.1:5080/api/me");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
    // The body must be absent, not merely empty.
    EXPECT_FALSE(r.body.has_value());
    EXPECT_DOUBLE_EQ(r.timeoutSeconds, 12);
    EXPECT_TRUE(f.app().GetDocuments().state.has_value());
    EXPECT_EQ(f.app().GetDocuments().screen, "home");
    EXPECT_EQ(f.app().UserId(), "u1");
    EXPECT_EQ(f.ToastText(), "");
}

TEST(Boot, ShowsFortyPercentWhileTheProfileIsOnItsWay) {
    AppFixture f({.token = "t"});
    f.Frames(3);  // nothing scripted: the request stays in flight
    // Unlike the 15 % page at creation, this one stays for as long as the answer is missing, and
    // the App counts as busy meanwhile.
    EXPECT_NE(f.FindLabel("اتصال به ولمورا"), nullptr);
    EXPECT_NE(f.FindLabel("۴۰٪"), nullptr);
    EXPECT_TRUE(f.app().Busy());
    EXPECT_EQ(f.http.InFlight(), 1);
}

// Whatever goes wrong with the profile request, the player lands on sign-up with a toast. Only the
// 401 costs the token: after a 503, a timeout or an unreadable answer it is kept, since none of
// these says that the session has ended.
TEST(Boot, FailuresEndOnTheSignUpScreen) {
    struct Case {
        const char* what;
        Answer answer;
        std::string toast;
        bool tokenKept;
    } cases[] = {
        {"unreachable", Failure(), kConnection, true},
        {"timed out", TimedOut(), kConnection, true},
        {"server error text", Reply(R"({"error":"سرور در دسترس نیست"})", 503), "سرور در دسترس نیست", true},
        {"unreadable", Reply("<html>", 200), "پاسخ سرور قابل خواندن نیست.", true},
        {"expired token", Reply(R"({"error":"نشست منقضی شد"})", 401), "نشست منقضی شد", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture f({.token = "t"});
        // The answer is queued before the first frame, as the request goes out while the frames
        // run.
        f.http.Next(c.answer);
        f.Frames(4);
        EXPECT_EQ(f.app().GetDocuments().screen, "welcome");
        EXPECT_NE(f.FindLabel("نام شما در شهر"), nullptr);
        EXPECT_EQ(f.ToastText(), c.toast);
        // The session in memory and the stored one must agree: both keep the token or both lose
        // it.
        EXPECT_EQ(f.app().GetSession().token.empty(), !c.tokenKept);
        EXPECT_EQ(f.settings->Has(platform::settings_key::kSession), c.tokenKept);
        // One request in all: a failed boot does not try again by itself.
        EXPECT_EQ(f.http.Requests().size(), 1u);
    }
}

TEST(Boot, ServerAddressComesFromOverrideStoreConfigOrDevelopmentDefault) {
    struct Case {
        const char* what;
        FixtureOptions options;
        std::string endpoint;
    } cases[] = {
        {"development default", {}, "http://127.0.0.1:5080"},
        {"config", {.config = R"({"serverUrl":"https://play.example.org/"})"}, "https://play.example.org"},
        {"config not an object", {.config = R"(["https://x.example"])"}, "http://127.0.0.1:5080"},
        {"config serverUrl not text", {.config = R"({"serverUrl":5})"}, "http://127.0.0.1:5080"},
        {"config unreadable", {.config = "{"}, "http://127.0.0.1:5080"},
        {"stored beats config",
         {.server = "http://10.0.2.2:5080///", .config = R"({"serverUrl":"https://a.example"})"},
         "http://10.0.2.2:5080"},
        {"override beats stored",
         {.server = "http://a.example", .serverOverride = "http://127.0.0.1:6000/"},
         "http://127.0.0.1:6000"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a token the boot sends nothing, and there would be no URL to check.
        c.options.token = "t";
        AppFixture f(c.options);
        // Read before any frame: the address is settled when the App is created.
        EXPECT_EQ(f.app().GetSession().endpoint, c.endpoint);
        f.Frames(2);
        ASSERT_EQ(f.http.Requests().size(), 1u);
        EXPECT_EQ(f.http.Requests()[0].url, c.endpoint + "/api/me");  // never a double slash
    }
    // The override is for the run only.
    AppFixture f({.serverOverride = "http://127.0.0.1:6000"});
    // Were the override stored, it would beat the config on later launches.
    EXPECT_FALSE(f.settings->Has(platform::settings_key::kServer));
}

// No App is global: each launch makes its own under its scene's root, and two live side by side,
// each with its own session and screen.
TEST(Boot, AppsAreIndependentOfEachOther) {
    AppFixture signedIn({.token = "t1"});
    AppFixture newcomer;
    EXPECT_NE(&signedIn.app(), &newcomer.app());
    EXPECT_EQ(signedIn.scene->Root().Children().size(), 1u);
    EXPECT_EQ(newcomer.scene->Root().Children().size(), 1u);
    // Only this fixture gets a route; the other has its own record of requests, which must stay
    // empty to the end.
    signedIn.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
    signedIn.Frames(3);
    newcomer.Frames(3);
    EXPECT_EQ(signedIn.app().GetSession().token, "t1");
    EXPECT_EQ(newcomer.app().GetSession().token, "");
    EXPECT_EQ(signedIn.app().GetDocuments().screen, "home");
    EXPECT_EQ(newcomer.app().GetDocuments().screen, "welcome");
    EXPECT_TRUE(newcomer.http.Requests().empty());
}

TEST(Boot, TheSetUpBuildsRootBackgroundAndStage) {
    AppFixture f;
    // The App is a component of the scene root's first child, so it is reached through that node.
    ui::Node& host = *f.scene->Root().Children().at(0);
    EXPECT_EQ(host.Name(), "Velmora");
    EXPECT_NE(host.Get<App>(), nullptr);
    ASSERT_EQ(f.FindNodes("Background").size(), 1u);
    // The background must fill the whole 1080 by 1920 canvas.
    ui::RectF bg = f.FindNodes("Background")[0]->WorldRect();
    EXPECT_FLOAT_EQ(bg.w, 1080);
    EXPECT_FLOAT_EQ(bg.h, 1920);
    EXPECT_EQ(f.app().GetStage().stage->Name(), "Safe portrait");
    EXPECT_EQ(f.app().GetTheme().rounded.borderLeft, 20);
    EXPECT_NE(f.app().GetTheme().font, nullptr);
    // The set-up leaves the theme with a font but without a hero, so a null hero is a valid state.
    EXPECT_EQ(f.app().GetTheme().hero, nullptr);
}
