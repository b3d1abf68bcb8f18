// The dialogs that start a game: what they show, what they remember and what they send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screens_home/ScreensKit.h"
#include "ui/TextField.h"

using namespace screens_home;
using testing_support::Never;

namespace {

// These tests open the setup dialogs from the home screen, press their buttons and compare the
// JSON body that is sent. The dialogs are read from the stage's overlay, not from its page. Mode
// and fee live in the app and outlast a dialog, so several tests make a choice, close the dialog
// and open it again to see what was kept. A test that expects a request queues its reply just
// before the press that sends it.
const char* const kCreate = "ساخت بازی خصوصی";
const char* const kPublic = "پیدا کردن بازی عمومی • ۱۰ سکه";
const char* const kJoin = "پیوستن به بازی خصوصی";
const char* const kFee25 = "حرفه\u200cای • ۲۵ سکه";

std::string ModeLine(const AppFixture& f) {
    auto lines = f.LabelsContaining("حالت: ");
    return lines.empty() ? "<none>" : lines.front()->SourceText();
}

std::string FeeLine(const AppFixture& f) {
    auto lines = f.LabelsContaining("ورودی هر نفر: ");
    return lines.empty() ? "<none>" : lines.front()->SourceText();
}

std::string FeeText(const std::string& digits) {
    // The digits are passed in already in Persian form, as the label shows them.
    return "ورودی هر نفر: " + digits + " سکه\nتمام ورودی\u200cها جایزه برنده است.";
}

// Tap, then let the frame pass (handlers that reopen a dialog run inside the tap).
void Press(AppFixture& f, const std::string& title) {
    // A fatal assertion leaves only this helper, not the test that called it. A failed tap is
    // recorded and the test goes on, so the title is printed to show which press went wrong.
    ASSERT_TRUE(f.Tap(title)) << title;
    f.Frames(1);
}

}  // namespace

TEST(CreateDialog, BuildsEveryNodeInOrder) {
    auto f = Start(AppFixture::HomeDocument());
    Press(*f, kCreate);
    // A fresh client starts with the quick mode and a fee of zero, which the labels here show.
    std::vector<std::string> expected = {
        "label:میز اختصاصی شما",   "button:بازگشت",
        "label:حالت: سریع",        "button:تغییر حالت",
        "label:" + FeeText("۰"),   "button:تمرینی • رایگان",
        "button:دوستانه • ۱۰ سکه", "button:" + std::string(kFee25),
        "button:ساخت اتاق",
    };
    EXPECT_EQ(Outline(f->app().GetStage().overlay.Get()), expected);
    const App& a = f->app();
    ExpectLabel(*f, {"حالت: سریع", 110, 460, 800, 70, 34, a.GetTheme().ink, ui::Align::MiddleCenter});
    ExpectLabel(*f, {FeeText("۰"), 110, 680, 800, 130, 30, a.GetTheme().gold, ui::Align::MiddleCenter});
    for (const ButtonSpec& s : std::vector<ButtonSpec>{
             {"تغییر حالت", 110, 560, 800, 85, false},
             {"تمرینی • رایگان", 110, 860, 800, 85, false},
             {"دوستانه • ۱۰ سکه", 110, 970, 800, 85, false},
             {kFee25, 110, 1080, 800, 85, false},
             {"ساخت اتاق", 110, 1270, 800, 110, true},
         })
        ExpectButton(*f, s);
}

TEST(CreateDialog, ModeAndFeeRoundTripIntoThePayload) {
    auto f = Start(AppFixture::HomeDocument());
    Press(*f, kCreate);
    // The fee is picked before the mode so that the trip through the mode dialog can show that it
    // is kept.
    Press(*f, kFee25);
    EXPECT_EQ(FeeLine(*f), FeeText("۲۵"));
    Press(*f, "تغییر حالت");
    EXPECT_NE(f->FindLabel("حالت بازی"), nullptr);
    Press(*f, "کلاسیک");
    // Choosing a mode here leads back to the create dialog, so a dialog must still be open.
    ASSERT_TRUE(f->ModalOpen());
    EXPECT_EQ(ModeLine(*f), "حالت: کلاسیک");
    EXPECT_EQ(FeeLine(*f), FeeText("۲۵"));
    // When the mode dialog is opened for a public game, the same choice sends a match request;
    // opened from the create dialog it must only store the mode.
    EXPECT_TRUE(f->http.RequestsTo("POST", "/api/match").empty());

    // The reply is a home document, so the client stays on the home screen and the dialog can be
    // opened again below.
    f->http.Next(Reply(AppFixture::HomeDocument()));
    Press(*f, "ساخت اتاق");
    EXPECT_FALSE(f->ModalOpen());
    auto sent = LastTo(*f, "POST", "/api/rooms");
    ASSERT_TRUE(sent.body.has_value());
    // The body is compared as text, so the order of the keys matters, and so does the fee being a
    // number.
    EXPECT_EQ(*sent.body, R"({"mode":"classic","fee":25,"public":false})");

    // Reopened later, the dialog remembers both.
    f->Frames(2);
    // The room request has been sent and answered by now, yet mode and fee must still be the ones
    // chosen before it.
    Press(*f, kCreate);
    EXPECT_EQ(ModeLine(*f), "حالت: کلاسیک");
    EXPECT_EQ(FeeLine(*f), FeeText("۲۵"));
    Press(*f, "دوستانه • ۱۰ سکه");
    EXPECT_EQ(FeeLine(*f), FeeText("۱۰"));
    Press(*f, "تمرینی • رایگان");
    EXPECT_EQ(FeeLine(*f), FeeText("۰"));
    // Going back to the free game stores a real zero in the app, not just a new label.
    EXPECT_EQ(f->app().Fee(), 0);
}

TEST(ModeDialog, PublicChoiceSendsTheMatchAndIsRemembered) {
    auto f = Start(AppFixture::HomeDocument());
    Press(*f, kPublic);
    std::vector<std::string> expected = {
        "label:بازی عمومی",
        "button:بازگشت",
        "label:حالت سریع: ۴۰ نوبت\nحالت کلاسیک: تا ۲۰۰ نوبت\nبرنده: آخرین بازیکن یا بیشترین دارایی",
        "button:سریع",
        "button:کلاسیک",
    };
    EXPECT_EQ(Outline(f->app().GetStage().overlay.Get()), expected);
    // substr(6) cuts "label:" off the outline line, so the long text is written only once.
    ExpectLabel(*f, {expected[2].substr(6), 110, 480, 800, 220, 31, f->app().GetTheme().muted,
                     ui::Align::MiddleCenter});
    ExpectButton(*f, {"سریع", 110, 760, 800, 100, true});
    ExpectButton(*f, {"کلاسیک", 110, 900, 800, 100, false});

    f->http.Next(Reply(AppFixture::HomeDocument()));
    // There is no separate confirm button: choosing the mode closes the dialog and sends the
    // request at once.
    Press(*f, "کلاسیک");
    EXPECT_FALSE(f->ModalOpen());
    auto sent = LastTo(*f, "POST", "/api/match");
    ASSERT_TRUE(sent.body.has_value());
    EXPECT_EQ(*sent.body, R"({"mode":"classic"})");
    f->Frames(2);
    Press(*f, kCreate);
    // A mode chosen for a public game is also the one the create dialog opens with, as both use
    // the app's stored mode.
    EXPECT_EQ(ModeLine(*f), "حالت: کلاسیک");
}

TEST(SoloDialog, ButtonsSendTheirModeAndLeaveTheRememberedOne) {
    struct Case {
        std::string button, body;
    };
    for (const Case& c : std::vector<Case>{
             {"شروع سریع • ۴۰ نوبت", R"({"mode":"quick"})"},
             {"شروع کلاسیک • ۲۰۰ نوبت", R"({"mode":"classic"})"},
         }) {
        SCOPED_TRACE(c.button);
        // Each row gets its own client, so the stored mode is back at its starting value.
        auto f = Start(AppFixture::HomeDocument());
        Press(*f, "تک\u200cنفره • بازی با رایانه");
        const App& a = f->app();
        EXPECT_EQ(
            Outline(a.GetStage().overlay.Get()),
            (std::vector<std::string>{"label:بازی تک\u200cنفره", "button:بازگشت",
                                      "label:رقابت با دو بازیکن رایانه\u200cای\nتمرین رایگان؛ بدون ورودی و "
                                      "جایزه سکه\nبرای بازی اتصال اینترنت لازم است.",
                                      "button:شروع سریع • ۴۰ نوبت", "button:شروع کلاسیک • ۲۰۰ نوبت"}));
        ExpectButton(*f, {"شروع سریع • ۴۰ نوبت", 110, 780, 800, 100, true});
        ExpectButton(*f, {"شروع کلاسیک • ۲۰۰ نوبت", 110, 920, 800, 100, false});
        f->http.Next(Reply(AppFixture::HomeDocument()));
        Press(*f, c.button);
        EXPECT_FALSE(f->ModalOpen());
        auto sent = LastTo(*f, "POST", "/api/solo");
        ASSERT_TRUE(sent.body.has_value());
        EXPECT_EQ(*sent.body, c.body);
        // The classic row is the telling one: "classic" is sent, yet the stored mode stays
        // "quick". A solo game must not change what the other dialogs remember.
        EXPECT_EQ(f->app().Mode(), "quick");
    }
}

TEST(JoinDialog, BuildsTheFieldsWithTheNumberPadOnThePassword) {
    auto f = Start(AppFixture::HomeDocument());
    Press(*f, kJoin);
    // Both input fields appear in the outline as plain panels, so their keyboards and places are
    // checked separately below.
    EXPECT_EQ(Outline(f->app().GetStage().overlay.Get()),
              (std::vector<std::string>{"label:به دوستانت بپیوند", "button:بازگشت", "label:کد اتاق", "Panel",
                                        "label:رمز اتاق", "Panel", "button:پیوستن"}));
    ui::TextField* code = f->FindField("کد هشت\u200cحرفی");
    ui::TextField* pass = f->FindField("رمز شش\u200cرقمی");
    ASSERT_NE(code, nullptr);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(code->GetKeyboard(), ui::Keyboard::Default);
    // Only the password gets the number pad; the room code contains letters and needs the full
    // keyboard.
    EXPECT_EQ(pass->GetKeyboard(), ui::Keyboard::NumberPad);
    ui::RectF c = f->DesignRect(code->GetNode()), p = f->DesignRect(pass->GetNode());
    EXPECT_FLOAT_EQ(c.y, 250 + 325);
    EXPECT_FLOAT_EQ(p.y, 250 + 550);
    EXPECT_FLOAT_EQ(p.h, 100);
    ExpectButton(*f, {"پیوستن", 110, 1020, 800, 110, true});
}

TEST(JoinDialog, SendsTrimmedCodeAndPasswordInAsciiDigits) {
    struct Case {
        const char* what;
        std::string code, pass, body;
    };
    // Blanks are trimmed at both ends, including the no-break, em and ideographic spaces, while
    // blanks inside stay. Persian and Arabic-Indic digits become ASCII, so a password typed as "
    // ۱۲ ۳۴ " is sent as "12 34". Letters keep their case: a code typed in lower case is sent in
    // lower case. Empty fields are still sent, as empty texts.
    for (const Case& c : std::vector<Case>{
             {"Persian digits", "R7XK2Q9M", "۱۲۳۴۵۶", R"({"roomId":"R7XK2Q9M","password":"123456"})"},
             {"Arabic-Indic digits", "r7xk2q9m", "٦٥٤٣٢١", R"({"roomId":"r7xk2q9m","password":"654321"})"},
             {"blanks around go, blanks inside stay", "  AB CD \t", " ۱۲ ۳۴ ",
              R"({"roomId":"AB CD","password":"12 34"})"},
             {"no-break and ideographic spaces at the ends", "\u00a0AB\u3000", "\u2003123\u00a0",
              R"({"roomId":"AB","password":"123"})"},
             {"empty", "", "", R"({"roomId":"","password":""})"},
             {"blank only", "   ", " ", R"({"roomId":"","password":""})"},
         }) {
        SCOPED_TRACE(c.what);
        auto f = Start(AppFixture::HomeDocument());
        Press(*f, kJoin);
        // For an empty value the field is left untouched, so that row sends what the dialog holds
        // when it opens.
        if (!c.code.empty()) {
            // Type is not told which field to use, so the field has to be tapped first.
            ASSERT_TRUE(f->TapField("کد هشت\u200cحرفی"));
            ASSERT_TRUE(f->Type(c.code));
        }
        if (!c.pass.empty()) {
            ASSERT_TRUE(f->TapField("رمز شش\u200cرقمی"));
            ASSERT_TRUE(f->Type(c.pass));
        }
        f->http.Next(Reply(AppFixture::HomeDocument()));
        Press(*f, "پیوستن");
        EXPECT_FALSE(f->ModalOpen());
        auto sent = LastTo(*f, "POST", "/api/join");
        ASSERT_TRUE(sent.body.has_value());
        EXPECT_EQ(*sent.body, c.body);
    }
}

TEST(SetupDialogs, TapWhileBusyClosesTheDialogWithTheBusyToast) {
    struct Case {
        std::string open, press, path;
    };
    for (const Case& c : std::vector<Case>{
             {"تک\u200cنفره • بازی با رایانه", "شروع سریع • ۴۰ نوبت", "/api/solo"},
             {kPublic, "سریع", "/api/match"},
             {kCreate, "ساخت اتاق", "/api/rooms"},
             {kJoin, "پیوستن", "/api/join"},
         }) {
        SCOPED_TRACE(c.path);
        auto f = Start(AppFixture::HomeDocument());
        // The dialog has to be open before the line is taken, since the test is about the press
        // inside it.
        Press(*f, c.open);
        // A request already in flight (as the wallet's would be) holds the line.
        f->http.Next(Never());
        f->app().Request("GET", "/api/me", std::nullopt, nullptr, false);
        // Without this check, a request that failed to start would make the rest of the row test
        // an ordinary press.
        ASSERT_TRUE(f->app().Busy());
        Press(*f, c.press);
        // The dialog closes even though nothing is sent; the toast is what tells the player why.
        EXPECT_FALSE(f->ModalOpen());
        EXPECT_EQ(f->ToastText(), "لطفاً صبر کنید…");
        // The press is dropped, not queued: no request for the dialog's own path may be recorded.
        EXPECT_TRUE(f->http.RequestsTo("POST", c.path).empty());
    }
}

TEST(SetupDialogs, ARefusalLeavesHomeAndTheChoices) {
    auto f = Start(AppFixture::HomeDocument());
    Press(*f, kCreate);
    Press(*f, kFee25);
    // The server's own error text must reach the toast unchanged.
    f->http.Next(Reply(Json{{"error", "سکه کافی نیست."}}, 400));
    Press(*f, "ساخت اتاق");
    f->Frames(2);
    EXPECT_EQ(f->ToastText(), "سکه کافی نیست.");
    EXPECT_EQ(f->app().GetDocuments().screen, "home");
    // The fee is stored when its button is pressed, not when the room is made, so a refused
    // request does not undo it.
    EXPECT_EQ(f->app().Fee(), 25);
}
