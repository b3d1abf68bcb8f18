// The sign-up screen and the connection settings.
#include <gtest/gtest.h>

#include "tests/support/AppFixture.h"
#include "ui/Text.h"
#include "ui/TextField.h"

using namespace testing_support;

namespace {
// Drives the sign-up screen and the server address dialog through taps and typing, then checks the
// requests sent, the session and the stored settings. Signing up posts the name, stores the token
// from the answer and fetches the profile with it, which leads to home. Saving an address stores
// it, forgets the token, room and state, and returns to sign-up without contacting the server.
// Refused input shows a toast and leaves everything as it was. Controls are found by their visible
// Persian text, so these constants must match the screen letter for letter.
const std::string kSignUp = "ورود به شهر • ۱۰۰ سکه هدیه";
const std::string kServerButton = "تنظیم آدرس سرور";
const std::string kSave = "ذخیره و اتصال";
const std::string kAddressPlaceholder = "https://velmora.example.com";

// Without a token the app settles on the sign-up screen within two frames. Name looks the field up
// on each call, so it does not hold a pointer from a screen that has since been rebuilt.
struct SignUp {
    AppFixture f;
    SignUp() { f.Frames(2); }
    ui::TextField* Name() { return f.FindField("نام بازیکن"); }
};
}  // namespace

TEST(Welcome, BuildsTheScreen) {
    SignUp s;
    EXPECT_EQ(s.f.app().GetDocuments().screen, "welcome");
    struct Want {
        std::string text;
        ui::RectF rect;
        int size;
    } labels[] = {
        {"به ولمورا خوش آمدید", {60, 140, 960, 90}, 55},
        {"نام شما در شهر", {80, 890, 920, 70}, 32},
        {"با ورود، یک حساب مهمان روی این دستگاه ساخته می\u200cشود.\nسکه\u200cها فقط اعتبار مجازی بازی هستند.",
         {80, 1510, 920, 130},
         27},
    };
    for (auto& w : labels) {
        ui::Text* t = s.f.FindLabel(w.text);
        ASSERT_NE(t, nullptr) << w.text;
        ui::RectF r = s.f.DesignRect(t);
        EXPECT_FLOAT_EQ(r.x, w.rect.x);
        EXPECT_FLOAT_EQ(r.y, w.rect.y);
        EXPECT_FLOAT_EQ(r.w, w.rect.w);
        EXPECT_FLOAT_EQ(r.h, w.rect.h);
        EXPECT_EQ(t->FontSize(), w.size);
    }
    ASSERT_EQ(s.f.FindNodes("City illustration").size(), 1u);
    ui::RectF art = s.f.DesignRect(s.f.FindNodes("City illustration")[0]);
    // The picture ends at 300 + 550 = 850, above the name label at 890. In the same way the main
    // button ends at 1130 + 112 = 1242, clear of the settings button at 1300.
    EXPECT_FLOAT_EQ(art.y, 300);
    EXPECT_FLOAT_EQ(art.h, 550);
    auto primary = s.f.FindButton(kSignUp);
    auto settings = s.f.FindButton(kServerButton);
    ASSERT_NE(primary.node, nullptr);
    ASSERT_NE(settings.node, nullptr);
    EXPECT_FLOAT_EQ(s.f.DesignRect(primary.node).y, 1130);
    EXPECT_FLOAT_EQ(s.f.DesignRect(primary.node).h, 112);
    EXPECT_FLOAT_EQ(s.f.DesignRect(settings.node).y, 1300);
    ASSERT_NE(s.Name(), nullptr);
    EXPECT_EQ(s.Name()->CharacterLimit(), 20);
    EXPECT_FLOAT_EQ(s.f.DesignRect(s.Name()->GetNode()).y, 985);
}

TEST(Welcome, BlankNamesAreRefused) {
    // The last name is a no-break space and an em space, so the blank check has to know Unicode
    // spaces and not just ASCII ones. A new app for each name keeps an earlier toast from passing
    // for this one.
    for (const char* name : {"", "   ", "\t", "\u00a0\u2003"}) {
        SignUp s;
        s.Name()->SetText(name);
        EXPECT_TRUE(s.f.Tap(kSignUp));
        EXPECT_EQ(s.f.ToastText(), "نام خود را وارد کنید.");
        EXPECT_TRUE(s.f.http.Requests().empty());
    }
}

TEST(Welcome, SignsUpWithTheNameAsTypedThenFetchesTheProfile) {
    SignUp s;
    ASSERT_TRUE(s.f.TapField("نام بازیکن"));
    ASSERT_TRUE(s.f.Type("  سارا  "));
    // The queued reply goes to the first request, the POST. The route answers the profile request
    // that follows once the token is known.
    s.f.http.Next(Reply(R"({"token":"new-token"})"));
    s.f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument("سارا")));
    ASSERT_TRUE(s.f.Tap(kSignUp));
    ASSERT_EQ(s.f.http.Requests().size(), 1u);
    const auto& post = s.f.http.Requests()[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/api/auth/guest");
    // The spaces around the name are sent too: blankness is checked, but the name is not trimmed.
    EXPECT_EQ(*post.body, R"({"name":"  سارا  "})");
    EXPECT_FALSE(post.HasHeader("Authorization"));
    // A second tap while the first is pending: the busy toast.
    EXPECT_TRUE(s.f.Tap(kSignUp));
    EXPECT_EQ(s.f.ToastText(), "لطفاً صبر کنید…");
    EXPECT_EQ(s.f.http.Requests().size(), 1u);
    s.f.Frames(3);
    EXPECT_EQ(s.f.app().GetSession().token, "new-token");
    EXPECT_EQ(s.f.settings->Get(platform::settings_key::kSession), "new-token");
    ASSERT_EQ(s.f.http.Requests().size(), 2u);
    EXPECT_EQ(s.f.http.Requests()[1].path, "/api/me");
    EXPECT_EQ(s.f.http.Requests()[1].Header("Authorization"), "Bearer new-token");
    EXPECT_EQ(s.f.app().GetDocuments().screen, "home");
}

// The token is stored only from a successful answer. After the 409 the server's own text is shown
// and the typed name stays in the field, so the player can correct it and try again.
TEST(Welcome, AFailedSignUpChangesNothing) {
    SignUp s;
    s.Name()->SetText("سارا");
    s.f.http.Next(Reply(R"({"error":"نام تکراری است"})", 409));
    ASSERT_TRUE(s.f.Tap(kSignUp));
    s.f.Frames(2);
    EXPECT_EQ(s.f.ToastText(), "نام تکراری است");
    EXPECT_EQ(s.f.app().GetSession().token, "");
    EXPECT_FALSE(s.f.settings->Has(platform::settings_key::kSession));
    EXPECT_EQ(s.f.app().GetDocuments().screen, "welcome");
    EXPECT_EQ(s.Name()->GetText(), "سارا");
}

TEST(Welcome, TheNameTakesAtMostTwentyCharacters) {
    SignUp s;
    ASSERT_TRUE(s.f.TapField("نام بازیکن"));
    s.f.Type("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(s.Name()->GetText(), "abcdefghijklmnopqrst");
    s.Name()->SetText("");
    s.f.Type("سارا سارا سارا سارا سارا سارا");
    // The limit counts characters, not bytes. Each group is four letters and a space, so four
    // groups make 20 and the last space is kept; in UTF-8 those 20 characters take 36 bytes.
    EXPECT_EQ(s.Name()->GetText(), "سارا سارا سارا سارا ");
}

TEST(Settings, TheDialogStartsWithTheCurrentAddress) {
    SignUp s;
    ASSERT_TRUE(s.f.Tap(kServerButton));
    EXPECT_TRUE(s.f.ModalOpen());
    EXPECT_NE(s.f.FindLabel("تنظیمات اتصال"), nullptr);
    EXPECT_NE(s.f.FindLabel("آدرس سرور بازی"), nullptr);
    EXPECT_NE(s.f.FindLabel("برای دستگاه واقعی، آدرس سرور قابل دسترس لازم است.\n"
                            "تغییر سرور، نشست مهمان این دستگاه را پاک می\u200cکند."),
              nullptr);
    ui::TextField* url = s.f.FindField(kAddressPlaceholder);
    ASSERT_NE(url, nullptr);
    // No server is stored in this fixture, so the field shows the default address.
    EXPECT_EQ(url->GetText(), "http://127.0.0.1:5080");
    // Back with no document: the sign-up screen again.
    ASSERT_TRUE(s.f.Tap("بازگشت"));
    s.f.Frames(1);
    EXPECT_FALSE(s.f.ModalOpen());
    EXPECT_EQ(s.f.app().GetDocuments().screen, "welcome");
}

TEST(Settings, SavingAValidAddressDropsTheSession) {
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"  https://play.example.org//  ", "https://play.example.org"},
        {"http://10.0.2.2:5080/", "http://10.0.2.2:5080"},
        {"http://127.0.0.1:5080", "http://127.0.0.1:5080"},  // the same address still drops the session
        {"HTTPS://Example.org/base/", "HTTPS://Example.org/base"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.typed);
        AppFixture f({.token = "old"});
        f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
        f.Frames(3);
        f.http.ClearRequests();
        App& app = f.app();
        Json inRoom = AppFixture::HomeDocument();
        inRoom["room"] = Json{{"id", "R1"}, {"status", "lobby"}, {"players", Json::array()}};
        // Entering a room first gives the save a room id, a room and a state to drop; otherwise
        // those checks would pass on values that were empty anyway.
        f.ApplyState(inRoom);
        ASSERT_EQ(app.GetDocuments().roomId, "R1");
        app.PollAt(1e9f);
        app.ConnectionDialog();
        f.FindField(kAddressPlaceholder)->SetText(c.typed);
        ASSERT_TRUE(f.Tap(kSave));
        f.Frames(1);
        EXPECT_EQ(app.GetSession().endpoint, c.stored);
        EXPECT_EQ(f.settings->Get(platform::settings_key::kServer), c.stored);
        EXPECT_EQ(app.GetSession().token, "");
        EXPECT_FALSE(f.settings->Has(platform::settings_key::kSession));
        EXPECT_EQ(app.GetDocuments().roomId, "");
        EXPECT_FALSE(app.GetDocuments().state.has_value());
        EXPECT_FALSE(app.GetDocuments().room.has_value());
        EXPECT_FALSE(f.ModalOpen());
        EXPECT_EQ(app.GetDocuments().screen, "welcome");
        EXPECT_TRUE(f.http.Requests().empty());  // the address is not tried
    }
}

TEST(Settings, InvalidAddressesChangeNothing) {
    for (const char* typed :
         {"ftp://files.example.org", "example.org", "/api", "http://", "https:///x", "http:/x.org", "", "   ",
          "http://exa mple.org", "javascript:alert(1)", "file:///etc/passwd"}) {
        SCOPED_TRACE(typed);
        // Both a token and a server are stored beforehand, so a refused address that still
        // overwrote or erased either one would show up below.
        AppFixture f({.token = "old", .server = "http://keep.example"});
        f.Frames(1);
        App& app = f.app();
        app.ConnectionDialog();
        f.FindField(kAddressPlaceholder)->SetText(typed);
        ASSERT_TRUE(f.Tap(kSave));
        EXPECT_EQ(f.ToastText(), "آدرس معتبر وارد کنید.");
        EXPECT_TRUE(f.ModalOpen());
        // The dialog keeps the text exactly as typed, even three spaces, so that it can be
        // corrected in place.
        EXPECT_EQ(f.FindField(kAddressPlaceholder)->GetText(), typed);
        EXPECT_EQ(app.GetSession().endpoint, "http://keep.example");
        EXPECT_EQ(f.settings->Get(platform::settings_key::kServer), "http://keep.example");
        EXPECT_EQ(app.GetSession().token, "old");
        EXPECT_TRUE(f.settings->Has(platform::settings_key::kSession));
    }
}

TEST(Settings, ARestartAfterASaveSignsUpAgainAgainstTheNewAddress) {
    // The store is what survives a restart: a new App on the same settings.
    auto store = std::string();
    {
        AppFixture f({.token = "old"});
        f.Frames(1);
        f.app().ConnectionDialog();
        f.FindField(kAddressPlaceholder)->SetText("https://new.example");
        ASSERT_TRUE(f.Tap(kSave));
        store = f.settings->Get(platform::settings_key::kServer);
        EXPECT_FALSE(f.settings->Has(platform::settings_key::kSession));
    }
    // Only the address is carried over, because the save removed the session. With no token the
    // new app does not ask for the profile at start, which is why the sign-up below is the first
    // request.
    AppFixture f({.server = store});
    f.Frames(2);
    EXPECT_EQ(f.app().GetDocuments().screen, "welcome");
    f.FindField("نام بازیکن")->SetText("سارا");
    ASSERT_TRUE(f.Tap(kSignUp));
    ASSERT_EQ(f.http.Requests().size(), 1u);
    EXPECT_EQ(f.http.Requests()[0].url, "https://new.example/api/auth/guest");
}
