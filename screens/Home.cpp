// Home, the daily gift, the wallet and the rules.
#include <string>

#include "app/App.h"
#include "screens/JsonRead.h"
#include "text/Persian.h"

namespace app {

namespace {

using screens::Member;
using screens::Object;

// The wallet's ledger as text: the first ten entries, one a line, in the order the server sent
// them. An answer without a ledger array reads as an empty ledger.
std::string LedgerText(const Json& answer) {
    const Json* ledger = Member(&answer, "ledger");
    if (!ledger || !ledger->is_array()) return "";
    std::string text;
    size_t shown = 0;
    for (const Json& entry : *ledger) {
        if (shown == 10) break;
        const Json* e = Object(&entry);
        if (shown > 0) text += "\n";
        text += App::Reason(App::S(e, "reason"));
        text += "     ";
        text += text::persian::Digits(App::I(e, "amount"));
        ++shown;
    }
    return text;
}

}  // namespace

void App::Home() {
    Clear();
    docs_.screen = "home";
    // Out of the room: coming back to it starts the board unzoomed.
    stage_.boardZoom.reset();
    Header("ولمورا", "هر تصمیم، شروع یک داستان تازه");

    ui::Node* p = stage_.page.Get();
    const Json* profile = Object(Member(docs_.state ? &*docs_.state : nullptr, "profile"));
    Panel(p, 50, 260, 980, 120, theme_.panel);
    Label(p, "سلام، " + S(profile, "name"), 85, 285, 590, 65, 32, theme_.ink, ui::Align::MiddleRight);
    Label(p, text::persian::Digits(I(profile, "gold")) + " سکه", 690, 285, 300, 65, 34, theme_.gold,
          ui::Align::MiddleCenter);
    Art(p, 60, 405, 960, 535);
    Label(p, "شهر بعدی، از آن توست", 60, 935, 960, 85, 47, theme_.ink, ui::Align::MiddleCenter);
    Label(p, "با دوستانت رقابت کن و امپراتوری خودت را بساز", 60, 1028, 960, 60, 25, theme_.muted,
          ui::Align::MiddleCenter);
    Button(
        p, "تک\u200cنفره • بازی با رایانه", 70, 1098, 940, 100, [this] { SoloDialog(); }, true);
    Button(p, "ساخت بازی خصوصی", 70, 1210, 940, 100, [this] { CreateDialog(); });
    Button(p, "پیوستن به بازی خصوصی", 70, 1322, 940, 100, [this] { JoinDialog(); });
    Button(p, "پیدا کردن بازی عمومی • ۱۰ سکه", 70, 1434, 940, 100, [this] { ModeDialog(true); });
    Button(p, "هدیه روزانه +۲۰", 70, 1570, 445, 90, [this] { DailyGift(); });
    Button(p, "کیف پول", 535, 1570, 475, 90, [this] { Wallet(); });
    Button(p, "راهنمای بازی", 70, 1700, 445, 80, [this] { Help(); });
    Button(p, "تنظیمات", 535, 1700, 475, 80, [this] { ConnectionDialog(); });
    Label(p, "کلاسیک و سریع • ۲ تا ۴ بازیکن", 60, 1825, 960, 55, 23, theme_.muted, ui::Align::MiddleCenter);
}

void App::DailyGift() {
    // The server decides whether the gift is due; a refusal arrives as a failed request.
    Send("/api/daily", Json::object(), [this](const Json& s) {
        Apply(s);
        Toast("۲۰ سکه به کیف پول اضافه شد.");
    });
}

void App::Wallet() {
    // Directly through the request task: a tap while a request is in flight does nothing.
    Request(
        "GET", "/api/wallet", std::nullopt,
        [this](const Json& answer) {
            // The answer is shown and dropped: the home screen keeps the balance of the state document.
            Modal("کیف پول");
            ui::Node* o = stage_.overlay.Get();
            const Json* profile = Object(Member(&answer, "profile"));
            Label(o, text::persian::Digits(I(profile, "gold")) + " سکه", 70, 205, 800, 100, 50, theme_.gold,
                  ui::Align::MiddleCenter);
            Label(o, LedgerText(answer), 70, 370, 800, 850, 31, theme_.ink, ui::Align::MiddleCenter);
        },
        true);
}

void App::Help() {
    Modal("راهنمای ولمورا");
    Label(stage_.overlay.Get(),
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
          "هدیه روزانه هر ۲۴ ساعت: ۲۰ سکه.",
          45, 220, 850, 1020, 28, theme_.ink, ui::Align::MiddleCenter);
}

std::string App::Reason(const std::string& code) {
    // Prefixes first, then exact codes; case-sensitive.
    if (code.starts_with("entry")) return "ورودی بازی";
    if (code.starts_with("prize")) return "جایزه بازی";
    if (code.starts_with("refund")) return "بازپرداخت";
    if (code == "daily") return "هدیه روزانه";
    if (code == "welcome") return "هدیه ورود";
    return "تغییر مدیریتی";
}

}  // namespace app
