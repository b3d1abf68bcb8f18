// The tile card with the owner's actions, and the list of the player's own deeds.
#include <cstdint>
#include <string>

#include "app/App.h"
#include "screens/JsonRead.h"
#include "text/Persian.h"
#include "ui/Types.h"

namespace app {

namespace {

using screens::Member;
using screens::Record;

// The deed record of tile `index` in the room, or none (the bank's tile).
const Json* DeedOf(const Json* room, int64_t index) {
    const Json* deeds = Member(room, "deeds");
    if (!deeds || !deeds->is_object()) return nullptr;
    auto it = deeds->find(std::to_string(index));
    return it == deeds->end() ? nullptr : &*it;
}

// A deed always counts as owned once the room lists it, even when its record is not an object.
bool HasDeed(const Json* room, int64_t index) {
    const Json* deeds = Member(room, "deeds");
    return deeds && deeds->is_object() && deeds->contains(std::to_string(index));
}

constexpr int kMaxDeedRows = 12;

}  // namespace

void App::Property(int index) {
    // The card remembers its tile for the owner's actions and the sell offer.
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    const Json* tile = Record(docs_.board ? &*docs_.board : nullptr, index);
    if (!tile) return;  // no such tile on this board: nothing to show
    selected_ = index;
    const bool owned = HasDeed(r, index);
    const Json* deedValue = DeedOf(r, index);
    const Json* deed = deedValue && deedValue->is_object() ? deedValue : nullptr;

    // Title and the group's colour band.
    Modal(S(tile, "name"));
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    Panel(o, 70, 205, 800, 15, Hex(S(tile, "color")));

    // The owner's name; a deed whose owner is not in the room reads as the bank's.
    std::string ownerName = "بانک";
    const std::string owner = S(deed, "owner");
    if (owned) {
        const Json* players = Member(r, "players");
        if (players && players->is_array())
            for (const Json& pl : *players)
                if (pl.is_object() && S(&pl, "id") == owner) {
                    ownerName = S(&pl, "name");
                    break;
                }
    }

    // The base text: value, owner, buildings and the mortgage.
    const int32_t price = I(tile, "price");
    const std::string base = "ارزش: " + text::persian::Digits(price) + " اعتبار\nمالک: " + ownerName +
                             "\nساختمان: " + text::persian::Digits(I(deed, "level")) +
                             (B(deed, "mortgaged") ? "\nدر رهن بانک" : "");

    // The description by kind; the tiles that cannot be bought show only their rule.
    const std::string kind = S(tile, "kind");
    std::string text;
    if (kind == "property") {
        const int64_t cost = static_cast<int64_t>(I(tile, "group")) / 2 * 50 + 50;
        text = base + "\nاجاره پایه: " + text::persian::Digits(I(tile, "rent")) +
               " اعتبار\nهزینه ساخت: " + text::persian::Digits(cost) + " اعتبار";
    } else if (kind == "station") {
        text = base + "\nاجاره: ۲۵، ۵۰، ۱۰۰ یا ۲۰۰ اعتبار\nبسته به تعداد ایستگاه\u200cهای مالک";
    } else if (kind == "utility") {
        text = base + "\nاجاره: ۴ یا ۱۰ برابر مجموع تاس\nبسته به تعداد تأسیسات مالک";
    } else if (price != 0) {
        text = base;
    } else if (kind == "start") {
        text = "با عبور از آغاز، ۲۰۰ اعتبار دریافت می\u200cکنید.";
    } else if (kind == "tax") {
        text = "مالیات این خانه: " + text::persian::Digits(index == 4 ? 200 : 100) + " اعتبار";
    } else if (kind == "card") {
        text = "یک رویداد تصادفی، داستان شهر را تغییر می\u200cدهد.";
    } else if (kind == "gojail") {
        text = "مستقیم به زندان می\u200cروید.\nعبور از آغاز جایزه ندارد.";
    } else if (kind == "jail") {
        text = "ملاقات آزاد است.\nبرای خروج از زندان: جفت، کارت یا ۵۰ اعتبار.";
    } else {
        text = "استراحت در پارک؛ بدون هزینه.";
    }

    // The card text.
    Label(o, text, 70, 245, 800, 340, 29, theme_.ink, ui::Align::MiddleCenter);

    // The owner's actions, whatever the phase; the server decides whether they are allowed.
    const std::string me = UserId();
    if (!owned || me.empty() || owner != me) return;
    Button(
        o, "ساخت خانه / هتل", 70, 620, 800, 92, [this] { PropertyAct("build"); }, true);
    Button(o, "فروش یک ساختمان", 70, 740, 800, 92, [this] { PropertyAct("sell"); });
    Button(o, B(deed, "mortgaged") ? "آزادسازی رهن" : "رهن به بانک", 70, 860, 800, 92,
           [this] { PropertyAct("mortgage"); });
    Button(o, "پیشنهاد فروش به بازیکن", 70, 980, 800, 92, [this] { TradeDialog(); });
}

void App::PropertyAct(const std::string& action) {
    // The card goes first; the answer's Apply rebuilds the screen.
    CloseModal();
    Json extra = Json::object();
    extra["tile"] = selected_;
    Act(action, std::move(extra));
}

void App::Assets() {
    Modal("دارایی\u200cهای شما");
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    const Json* b = docs_.board ? &*docs_.board : nullptr;
    const std::string me = UserId();

    // The own deeds in board order, the first twelve; each row opens its tile's card.
    int rows = 0;
    if (b && b->is_array() && !me.empty())
        for (const Json& tile : *b) {
            if (rows >= kMaxDeedRows) break;
            if (!tile.is_object()) continue;
            const int32_t index = I(&tile, "index");
            if (S(DeedOf(r, index), "owner") != me) continue;
            Button(o, S(&tile, "name") + " • " + text::persian::Digits(I(&tile, "price")), 70,
                   210 + 80.0f * rows, 800, 68, [this, index] { Property(index); });
            ++rows;
        }

    if (rows > 0)
        Label(o, "برای دیدن همه املاک، خانه\u200cهای صفحه را لمس کنید.", 70, 1220, 800, 70, 22, theme_.muted,
              ui::Align::MiddleCenter);
    else
        Label(o, "هنوز ملکی نخریده\u200cاید.\nبا تاس ریختن، شهر را کشف کنید.", 70, 330, 800, 170, 32,
              theme_.muted, ui::Align::MiddleCenter);
}

}  // namespace app
