// The home screen, the daily gift, the wallet and the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/screens_home/ScreensKit.h"
#include "text/Persian.h"

using namespace screens_home;
using testing_support::Never;

namespace {

const std::string kHelp =
    "تاس بریز و شهرها را بخر.\n"
    "گروه رنگی را کامل کن و یکنواخت خانه بساز.\n"
    "خانه ششم وجود ندارد؛ سطح پنجم هتل است.\n"
    "ملک خریداری\u200cنشده به مزایده می\u200cرود.\n"
    "برای معامله، ملک خود را لمس کن.\n"
    "سه جفت پیاپی یعنی زندان.\n"
    "وثیقه زندان ۵۰ اعتبار است.\n"
    "کمبود پول، ساختمان و ملک را خودکار نقد می\u200cکند.\n"
    "سه نوبت غیبت یعنی حذف از بازی.\n"
    "در پایان، بیشترین دارایی برنده است.\n"
    "تساوی: تقسیم جایزه بین برندگان.\n"
    "سکه کیف پول با اعتبار داخل بازی متفاوت است.\n"
    "هدیه روزانه هر ۲۴ ساعت: ۲۰ سکه.";

// Builds a wallet answer with its own balance in the profile and the entries in the given order.
// An empty list gives an empty array, which is a different case from an answer with no ledger
// field.
Json Ledger(const std::vector<std::pair<std::string, int>>& entries, int gold = 55) {
    Json answer = Json::object();
    answer["profile"] = AppFixture::Profile("Sara", gold);
    Json ledger = Json::array();
    for (auto& [reason, amount] : entries) ledger.push_back(Json{{"reason", reason}, {"amount", amount}});
    answer["ledger"] = ledger;
    return answer;
}

// Opens the wallet on a scripted answer and returns the ledger label's logical text.
std::string WalletText(AppFixture& f, const Json& answer) {
    // The answer must be queued before the tap, because the tap is what starts the request.
    f.http.Next(Reply(answer));
    // The checks here are EXPECT because GoogleTest's ASSERT macros return without a value and so
    // can't be used in a function that returns a string. After a failure the function goes on, and
    // the bracketed texts make the caller's comparison fail readably.
    EXPECT_TRUE(f.Tap("کیف پول"));
    f.Frames(3);
    EXPECT_TRUE(f.ModalOpen());
    ui::Node* overlay = f.app().GetStage().overlay.Get();
    if (!overlay) return "<no dialog>";
    // The dialog holds: title, back button, balance, ledger.
    std::vector<const ui::Text*> labels;
    // Looks at the overlay's direct children and keeps the texts, so the back button is passed
    // over. The ledger is found by being the last label; a label added after it in the dialog
    // would be returned in its place.
    for (const auto& child : overlay->Children())
        if (auto* t = dynamic_cast<const ui::Text*>(child.get())) labels.push_back(t);
    return labels.empty() ? "<no ledger>" : labels.back()->SourceText();
}

}  // namespace

// The outline is compared as a complete list, so a node that is added, missing or moved fails the
// test even if every label and button is still in its right place.
TEST(Home, BuildsEveryNodeInOrder) {
    auto f = Start(AppFixture::HomeDocument("Sara", 120));
    EXPECT_EQ(f->app().GetDocuments().screen, "home");
    std::vector<std::string> expected = {
        "label:ولمورا",
        "label:هر تصمیم، شروع یک داستان تازه",
        "Panel",
        "Panel",
        "label:سلام، Sara",
        "label:۱۲۰ سکه",
        "City illustration",
        "label:شهر بعدی، از آن توست",
        "label:با دوستانت رقابت کن و امپراتوری خودت را بساز",
        "button:تک\u200cنفره • بازی با رایانه",
        "button:ساخت بازی خصوصی",
        "button:پیوستن به بازی خصوصی",
        "button:پیدا کردن بازی عمومی • ۱۰ سکه",
        "button:هدیه روزانه +۲۰",
        "button:کیف پول",
        "button:راهنمای بازی",
        "button:تنظیمات",
        "label:کلاسیک و سریع • ۲ تا ۴ بازیکن",
    };
    EXPECT_EQ(Outline(f->app().GetStage().page.Get()), expected);

    const App& a = f->app();
    // The greeting and the balance share one row: the greeting ends at 85 + 590 = 675 and the
    // balance starts at 690, which leaves 15 between them.
    for (const LabelSpec& s : std::vector<LabelSpec>{
             {"سلام، Sara", 85, 285, 590, 65, 32, a.GetTheme().ink, ui::Align::MiddleRight},
             {"۱۲۰ سکه", 690, 285, 300, 65, 34, a.GetTheme().gold, ui::Align::MiddleCenter},
             {"شهر بعدی، از آن توست", 60, 935, 960, 85, 47, a.GetTheme().ink, ui::Align::MiddleCenter},
             {"با دوستانت رقابت کن و امپراتوری خودت را بساز", 60, 1028, 960, 60, 25, a.GetTheme().muted,
              ui::Align::MiddleCenter},
             {"کلاسیک و سریع • ۲ تا ۴ بازیکن", 60, 1825, 960, 55, 23, a.GetTheme().muted,
              ui::Align::MiddleCenter},
         })
        ExpectLabel(*f, s);
    // The four wide buttons are 112 apart and 100 high, so 12 lies between them. In the paired
    // rows the left button ends at 70 + 445 = 515 and the right one runs from 535 to 1010, the
    // same right edge as the wide buttons, 70 + 940.
    for (const ButtonSpec& s : std::vector<ButtonSpec>{
             {"تک\u200cنفره • بازی با رایانه", 70, 1098, 940, 100, true},
             {"ساخت بازی خصوصی", 70, 1210, 940, 100, false},
             {"پیوستن به بازی خصوصی", 70, 1322, 940, 100, false},
             {"پیدا کردن بازی عمومی • ۱۰ سکه", 70, 1434, 940, 100, false},
             {"هدیه روزانه +۲۰", 70, 1570, 445, 90, false},
             {"کیف پول", 535, 1570, 475, 90, false},
             {"راهنمای بازی", 70, 1700, 445, 80, false},
             {"تنظیمات", 535, 1700, 475, 80, false},
         })
        ExpectButton(*f, s);
    auto art = f->FindNodes("City illustration");
    // Stops the test unless there is exactly one picture, since the next line takes the first
    // element.
    ASSERT_EQ(art.size(), 1u);
    ui::RectF r = f->DesignRect(art[0]);
    EXPECT_FLOAT_EQ(r.x, 60);
    EXPECT_FLOAT_EQ(r.y, 405);
    EXPECT_FLOAT_EQ(r.w, 960);
    EXPECT_FLOAT_EQ(r.h, 535);
}

TEST(Home, ProfileWithoutNameOrIntegerGoldGreetsPlainlyWithZero) {
    Json doc = AppFixture::HomeDocument();
    // The gold is a string here, not an integer, and must count as 0 and not be converted to 120.
    // The name is left out, so the greeting ends after its comma and space.
    doc["profile"] = Json{{"id", "u1"}, {"gold", "120"}};
    auto f = Start(doc);
    EXPECT_NE(f->FindLabel("سلام، "), nullptr);
    EXPECT_NE(f->FindLabel("۰ سکه"), nullptr);
}

// All the dialogs are opened in one running app, so each must close fully before the next button
// can be tapped. The wallet has its own tests because its dialog waits for an answer from the
// server.
TEST(Home, EntriesOpenTheirDialogs) {
    auto f = Start(AppFixture::HomeDocument());
    struct Case {
        std::string button, title;
    };
    for (const Case& c : std::vector<Case>{
             {"تک\u200cنفره • بازی با رایانه", "بازی تک\u200cنفره"},
             {"ساخت بازی خصوصی", "میز اختصاصی شما"},
             {"پیوستن به بازی خصوصی", "به دوستانت بپیوند"},
             {"پیدا کردن بازی عمومی • ۱۰ سکه", "بازی عمومی"},
             {"راهنمای بازی", "راهنمای ولمورا"},
         }) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(f->Tap(c.button));
        f->Frames(1);
        ASSERT_TRUE(f->ModalOpen());
        EXPECT_NE(f->FindLabel(c.title), nullptr);
        ASSERT_TRUE(f->Tap("بازگشت"));
        f->Frames(1);
        EXPECT_FALSE(f->ModalOpen());
        // Looking at a dialog must not change anything on the server, so the latest request, if
        // there is one, has to be a GET. The empty test comes first because back() on an empty
        // list is undefined.
        EXPECT_TRUE(f->http.Requests().empty() || f->http.Requests().back().method == "GET");
    }
}

TEST(Home, DailyGiftAppliesTheAnswerThenToasts) {
    auto f = Start(AppFixture::HomeDocument("Sara", 100));
    // The answer is a whole home document, not just the amount. The new balance of 120 must come
    // from it, while the toast's 20 is the fixed size of the gift.
    f->http.Next(Reply(AppFixture::HomeDocument("Sara", 120)));
    ASSERT_TRUE(f->Tap("هدیه روزانه +۲۰"));
    f->Frames(3);
    auto sent = LastTo(*f, "POST", "/api/daily");
    EXPECT_EQ(sent.method, "POST");
    // The request carries an empty JSON object as its body, unlike the wallet's GET, which has no
    // body at all.
    EXPECT_EQ(sent.Json(), Json::object());
    EXPECT_NE(f->FindLabel("۱۲۰ سکه"), nullptr);
    EXPECT_EQ(f->ToastText(), "۲۰ سکه به کیف پول اضافه شد.");
}

TEST(Home, RefusedDailyGiftShowsTheServerTextOnly) {
    auto f = Start(AppFixture::HomeDocument("Sara", 100));
    // With status 409 the server's own text becomes the toast in place of the success message, and
    // the balance must remain at 100.
    f->http.Next(Reply(Json{{"error", "هدیه امروز گرفته شده است."}}, 409));
    ASSERT_TRUE(f->Tap("هدیه روزانه +۲۰"));
    f->Frames(3);
    EXPECT_EQ(f->ToastText(), "هدیه امروز گرفته شده است.");
    EXPECT_NE(f->FindLabel("۱۰۰ سکه"), nullptr);
}

TEST(Home, DailyGiftWhileBusyShowsTheBusyToast) {
    auto f = Start(AppFixture::HomeDocument());
    // A reply that never comes keeps the wallet request open, so the client stays busy for the
    // rest of the test. The check for one request in flight makes sure of that before the gift is
    // tapped.
    f->http.Next(Never());
    ASSERT_TRUE(f->Tap("کیف پول"));
    f->Frames(1);
    ASSERT_EQ(f->http.InFlight(), 1);
    ASSERT_TRUE(f->Tap("هدیه روزانه +۲۰"));
    f->Frames(1);
    EXPECT_EQ(f->ToastText(), "لطفاً صبر کنید…");
    // The toast alone would not prove that the tap was refused; the gift must not have been sent
    // either.
    EXPECT_TRUE(f->http.RequestsTo("POST", "/api/daily").empty());
}

TEST(Wallet, ShowsTheAnswersBalanceAndLeavesTheHomeBalance) {
    auto f = Start(AppFixture::HomeDocument("Sara", 100));
    // The answer says 77 while home says 100, so the two balances can't be confused: the dialog
    // must show 77, and home must still show 100 after it closes.
    std::string text = WalletText(*f, Ledger({{"daily", 20}}, 77));
    EXPECT_EQ(text, "هدیه روزانه     ۲۰");
    const App& a = f->app();
    // Fixes the order of the dialog's nodes, with the ledger last, which WalletText depends on.
    EXPECT_EQ(Outline(a.GetStage().overlay.Get()),
              (std::vector<std::string>{"label:کیف پول", "button:بازگشت", "label:۷۷ سکه", "label:" + text}));
    ExpectLabel(*f, {"۷۷ سکه", 40 + 70, 250 + 205, 800, 100, 50, a.GetTheme().gold, ui::Align::MiddleCenter});
    ExpectLabel(*f, {text, 40 + 70, 250 + 370, 800, 850, 31, a.GetTheme().ink, ui::Align::MiddleCenter});
    auto get = LastTo(*f, "GET", "/api/wallet");
    EXPECT_FALSE(get.body.has_value());
    ASSERT_TRUE(f->Tap("بازگشت"));
    f->Frames(1);
    EXPECT_NE(f->FindLabel("۱۰۰ سکه"), nullptr);
    EXPECT_EQ(f->FindLabel("۷۷ سکه"), nullptr);
}

TEST(Wallet, LedgerLines) {
    std::vector<std::pair<std::string, int>> fifteen;
    // The amounts run from -1 to -15, all different, so the text shows which entries were kept and
    // in what order, not just how many.
    for (int i = 1; i <= 15; ++i) fifteen.push_back({"entry-" + std::to_string(i), -i});
    std::string firstTen;
    // The newline goes before each line but the first, so the text has none at its end. Five
    // spaces separate label and amount, and the minus stays in front of the Persian digits.
    for (int i = 1; i <= 10; ++i)
        firstTen += (i > 1 ? "\n" : "") + std::string("ورودی بازی     ") + text::persian::Digits(-i);

    struct Case {
        const char* what;
        Json answer;
        std::string text;
    };
    Json noLedger = Json{{"profile", AppFixture::Profile()}};
    Json notArray = Json{{"profile", AppFixture::Profile()}, {"ledger", "none"}};
    // The number 7 is not a record, so it reads as one with no fields: the fallback label and 0.
    // The second entry lacks a reason but keeps its amount of 5.
    Json oddEntry =
        Json{{"profile", AppFixture::Profile()}, {"ledger", Json::array({7, Json{{"amount", 5}}})}};
    for (const Case& c : std::vector<Case>{
             {"fifteen show the first ten", Ledger(fifteen), firstTen},
             {"three show three, in order", Ledger({{"welcome", 100}, {"prize-R1", 40}, {"refund", 10}}),
              "هدیه ورود     ۱۰۰\nجایزه بازی     ۴۰\nبازپرداخت     ۱۰"},
             {"zero and negative amounts", Ledger({{"daily", 0}, {"entry", -10}}),
              "هدیه روزانه     ۰\nورودی بازی     -۱۰"},
             {"empty ledger", Ledger({}), ""},
             {"no ledger", noLedger, ""},
             {"ledger not an array", notArray, ""},
             {"entries that are not records read as empty", oddEntry,
              "تغییر مدیریتی     ۰\nتغییر مدیریتی     ۵"},
         }) {
        SCOPED_TRACE(c.what);
        // A new app for each case, so no dialog or balance is left from the one before.
        auto f = Start(AppFixture::HomeDocument());
        EXPECT_EQ(WalletText(*f, c.answer), c.text);
    }
}

// Entry, prize and refund are matched by how the code begins, so "entry:R7XK2Q9M" still counts as
// an entry. Daily and welcome must match in full, so "daily-bonus" does not. Capitals matter, and
// whatever fits none, the empty code included, gets the fallback label.
TEST(Wallet, ReasonLabels) {
    struct Case {
        std::string code, label;
    };
    for (const Case& c : std::vector<Case>{
             {"entry", "ورودی بازی"},
             {"entry:R7XK2Q9M", "ورودی بازی"},
             {"prize", "جایزه بازی"},
             {"prize_split", "جایزه بازی"},
             {"refund", "بازپرداخت"},
             {"refund-cancelled", "بازپرداخت"},
             {"daily", "هدیه روزانه"},
             {"welcome", "هدیه ورود"},
             {"Daily", "تغییر مدیریتی"},
             {"daily-bonus", "تغییر مدیریتی"},
             {"Entry", "تغییر مدیریتی"},
             {"welcome2", "تغییر مدیریتی"},
             {"admin", "تغییر مدیریتی"},
             {"", "تغییر مدیریتی"},
             {"entr", "تغییر مدیریتی"},
         }) {
        EXPECT_EQ(App::Reason(c.code), c.label) << "code \"" << c.code << "\"";
    }
}

TEST(Wallet, TwoQuickTapsOpenOneDialog) {
    auto f = Start(AppFixture::HomeDocument());
    f->http.Route("GET", "/api/wallet", Reply(Ledger({{"daily", 20}})));
    ASSERT_TRUE(f->Tap("کیف پول"));
    // No frame runs between the two taps, so the second one meets the first request still
    // unanswered. It is dropped without a word: one request, one dialog and no busy toast.
    ASSERT_TRUE(f->Tap("کیف پول"));
    f->Frames(3);
    EXPECT_EQ(f->http.RequestsTo("GET", "/api/wallet").size(), 1u);
    EXPECT_TRUE(f->ModalOpen());
    // 55 is the default gold of Ledger, so finding it once means that a single dialog was built.
    EXPECT_EQ(f->LabelsContaining("۵۵ سکه").size(), 1u);
    EXPECT_EQ(f->ToastText(), "");
}

// The reverse of the busy gift: here the gift request is the one left open. A wallet tap is
// ignored silently, whereas a gift tap in the same state shows the busy toast.
TEST(Wallet, WhileBusyTheTapDoesNothing) {
    auto f = Start(AppFixture::HomeDocument());
    f->http.Next(Never());
    ASSERT_TRUE(f->Tap("هدیه روزانه +۲۰"));
    f->Frames(1);
    ASSERT_TRUE(f->Tap("کیف پول"));
    f->Frames(1);
    EXPECT_TRUE(f->http.RequestsTo("GET", "/api/wallet").empty());
    EXPECT_EQ(f->ToastText(), "");
    EXPECT_FALSE(f->ModalOpen());
}

// The dialog is built from the answer, so when the request fails there is nothing to open and the
// connection toast is the only sign.
TEST(Wallet, FailedRequestOpensNoDialog) {
    auto f = Start(AppFixture::HomeDocument());
    f->http.Next(testing_support::Failure());
    ASSERT_TRUE(f->Tap("کیف پول"));
    f->Frames(3);
    EXPECT_FALSE(f->ModalOpen());
    EXPECT_EQ(f->ToastText(), "ارتباط با سرور برقرار نشد. اتصال و آدرس سرور را بررسی کنید.");
}

TEST(Help, ShowsTheThirteenRules) {
    auto f = Start(AppFixture::HomeDocument());
    ASSERT_TRUE(f->Tap("راهنمای بازی"));
    f->Frames(1);
    const App& a = f->app();
    ExpectLabel(
        *f, {"راهنمای ولمورا", 40 + 70, 250 + 55, 800, 95, 43, a.GetTheme().gold, ui::Align::MiddleCenter});
    // The rules are set wider than the title, 850 against 800, but start 25 further left, so both
    // are centred on the same line: 45 + 425 and 70 + 400 are both 470.
    ExpectLabel(*f, {kHelp, 40 + 45, 250 + 220, 850, 1020, 28, a.GetTheme().ink, ui::Align::MiddleCenter});
}
