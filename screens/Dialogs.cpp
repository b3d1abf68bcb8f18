// The game table's dialogs besides the tile card: the auction, the sell offer, the incoming offer,
// the story, the game menu and the surrender confirmation.
#include <cstdint>
#include <limits>
#include <string>

#include "app/App.h"
#include "screens/JsonRead.h"
#include "text/Persian.h"
#include "text/WhiteSpace.h"
#include "ui/Text.h"
#include "ui/TextField.h"
#include "ui/Types.h"

namespace app {

namespace {

using screens::Member;
using screens::Object;
using screens::Record;

constexpr size_t kStoryEntries = 10;

std::string HighestBid(int32_t bid) {
    return "بالاترین پیشنهاد: " + text::persian::Digits(bid);
}

}  // namespace

std::optional<int32_t> App::ParseAmount(const std::string& typed) {
    const std::string digits = text::persian::LatinDigits(text::Trim(typed));
    const std::string_view s = digits;
    size_t i = 0, end = s.size();
    bool negative = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == end) return std::nullopt;
    // Accumulate towards the sign's side so that the most negative value still fits.
    int64_t value = 0;
    for (; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

void App::AuctionDialog() {
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    const Json* auction = Object(r, "auction");
    const int32_t bid = I(auction, "bid");
    Modal("مزایده ملک");
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    const Json* tile = auction ? Record(docs_.board ? &*docs_.board : nullptr, I(auction, "tile")) : nullptr;
    Label(o, S(tile, "name"), 70, 230, 800, 100, 45, theme_.gold, ui::Align::MiddleCenter);
    const ui::Handle<ui::Text> highest =
        Label(o, HighestBid(bid), 70, 370, 800, 75, 29, theme_.ink, ui::Align::MiddleCenter);
    ui::TextField* field = Input(o, 70, 500, 800, 105, "مبلغ پیشنهاد", true);
    ui::Handle<ui::Node> frame;
    if (field) {
        field->SetKeyboard(ui::Keyboard::NumberPad);
        field->SetText(std::to_string(static_cast<int64_t>(bid) + 10));
        frame = field->GetNode();
    }
    // The amount is the server's to judge; only a text that is no number is ignored.
    Button(
        o, "ثبت پیشنهاد", 70, 730, 800, 110,
        [this, frame] {
            const auto amount = ParseAmount(ui::TypedText(frame).value_or(""));
            if (!amount) return;
            CloseModal();
            Json extra = Json::object();
            extra["amount"] = *amount;
            Act("bid", std::move(extra));
        },
        true, true);

    // Each changed room brings the highest bid of the moment; what was typed stays. The end of
    // this auction (none open, another tile, the game over) closes the dialog as its back does.
    const int32_t tileIndex = I(auction, "tile");
    stage_.followRoom = [this, highest, tileIndex] {
        const Json* now = Object(docs_.room ? &*docs_.room : nullptr, "auction");
        if (!now || I(now, "tile") != tileIndex || S(docs_.room, "status") != "playing") {
            CloseModal();
            Render();
            return;
        }
        ui::Text* line = highest.Get();
        const std::string text = HighestBid(I(now, "bid"));
        if (line && line->SourceText() != text) SetLabelText(line, text);
    };
}

void App::TradeDialog() {
    Modal("پیشنهاد فروش ملک");
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    ui::TextField* field = Input(o, 70, 230, 800, 100, "قیمت فروش به اعتبار", true);
    ui::Handle<ui::Node> frame;
    if (field) {
        field->SetKeyboard(ui::Keyboard::NumberPad);
        frame = field->GetNode();
    }

    // One button per other player still in the game, in seat order.
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    const Json* players = Member(r, "players");
    const std::string me = UserId();
    int k = 0;
    if (players && players->is_array())
        for (size_t seat = 0; seat < players->size() && seat < kSeats; ++seat) {
            const Json* pl = Record(players, static_cast<int64_t>(seat));
            if (!pl) continue;
            const std::string id = S(pl, "id");
            if (id == me || B(pl, "out")) continue;
            Button(o, "پیشنهاد به " + S(pl, "name"), 70, 420 + 130.0f * k, 800, 100, [this, frame, id] {
                const auto price = ParseAmount(ui::TypedText(frame).value_or(""));
                if (!price || *price < 0) {
                    Toast("مبلغ معتبر وارد کنید.");
                    return;
                }
                CloseModal();
                Json extra = Json::object();
                extra["tile"] = selected_;
                extra["target"] = id;
                extra["takeCash"] = *price;
                Act("trade", std::move(extra));
            });
            ++k;
        }
}

void App::TradeResponse(const Json& t) {
    // Everything is read before the modal is built: `t` may live inside the room.
    const int32_t giveTile = I(&t, "giveTile");
    const int32_t takeCash = I(&t, "takeCash");
    const int32_t giveCash = I(&t, "giveCash");
    std::string subject = "اعتبار";
    if (giveTile >= 0) {
        const Json* tile = Record(docs_.board ? &*docs_.board : nullptr, giveTile);
        // A tile the board does not hold is still a deed, only without a name to show.
        subject = tile ? S(tile, "name") : "ملک";
    }
    Modal("پیشنهاد معامله");
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    Label(o,
          subject + "\nمبلغ پرداخت شما: " + text::persian::Digits(takeCash) +
              "\nمبلغ دریافتی: " + text::persian::Digits(giveCash),
          70, 240, 800, 300, 35, theme_.ink, ui::Align::MiddleCenter);
    Button(
        o, "پذیرش", 70, 650, 800, 105,
        [this] {
            CloseModal();
            Act("acceptTrade");
        },
        true, true);
    Button(o, "رد پیشنهاد", 70, 800, 800, 95, [this] {
        CloseModal();
        Act("rejectTrade");
    });
}

void App::Events() {
    const std::string text = screens::StoryLines(docs_.room ? &*docs_.room : nullptr, kStoryEntries);
    Modal("داستان این بازی");
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    Label(o, text, 60, 220, 820, 1000, 27, theme_.ink, ui::Align::MiddleCenter);
}

void App::GameMenu() {
    Modal("منوی بازی");
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    // Offered in or out of jail: the server decides.
    Button(
        o, "پرداخت وثیقه / کارت آزادی", 70, 260, 800, 100,
        [this] {
            CloseModal();
            Act("bail");
        },
        true);
    Button(o, "راهنما", 70, 430, 800, 100, [this] { Help(); });
    Button(o, "تسلیم و خروج", 70, 630, 800, 100, [this] { SurrenderDialog(); });
}

void App::SurrenderDialog() {
    // The back button is the way to cancel.
    Modal("از بازی خارج می\u200cشوید؟");
    ui::Node* o = stage_.overlay.Get();
    if (!o) return;
    Label(o, "ورودی بازی بازگردانده نمی\u200cشود.\nبازیکن شما ورشکسته خواهد شد.", 70, 280, 800, 200, 32,
          theme_.ink, ui::Align::MiddleCenter);
    Button(
        o, "بله، تسلیم می\u200cشوم", 70, 650, 800, 100, [this] { Leave(); }, false, true);
}

}  // namespace app
