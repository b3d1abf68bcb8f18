// The lobby: the room card, the four seats, the fee, the start and the way out.
#include <string>

#include "app/App.h"
#include "screens/JsonRead.h"
#include "text/Persian.h"
#include "ui/Clipboard.h"

namespace app {

namespace {

using screens::Member;
using screens::Object;

}  // namespace

void App::Lobby() {
    Clear();
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    // A room without a players array is shown with all its seats free.
    const Json* players = screens::Array(Member(r, "players"));
    const size_t count = players ? players->size() : 0;

    // Header: matchmaking rooms look for strangers, private ones for friends.
    Header(B(r, "public") ? "در جست\u200cوجوی هم\u200cبازی" : "میز دوستانه",
           "دوستانت را دعوت کن؛ داستان از اینجا آغاز می\u200cشود");
    ui::Node* p = stage_.page.Get();

    // Room card. The invitation goes to the clipboard as composed: logical order, unshaped.
    const std::string id = S(r, "id");
    const std::string password = S(r, "password");
    Panel(p, 60, 285, 960, 315, theme_.panel);
    Label(p, "کد اتاق", 90, 310, 900, 60, 27, theme_.muted, ui::Align::MiddleCenter);
    Label(p, id, 90, 380, 900, 80, 54, theme_.gold, ui::Align::MiddleCenter);
    Label(p, "رمز ورود: " + password, 90, 475, 900, 75, 35, theme_.ink, ui::Align::MiddleCenter);
    const std::string invitation = "ولمورا | کد اتاق: " + id + " | رمز: " + password;
    Button(p, "کپی دعوت\u200cنامه", 60, 635, 960, 85, [this, invitation] {
        ui::Clipboard* clipboard = GetServices().clipboard;
        if (!clipboard) return;
        clipboard->SetText(invitation);
        Toast("دعوت\u200cنامه کپی شد.");
    });

    // Seats: four rows; a player's colour follows the seat, as on the board.
    for (size_t i = 0; i < kSeats; ++i) {
        const float y = 825 + 145 * static_cast<float>(i);
        const bool taken = i < count;
        Panel(p, 60, y - 30, 960, 115, theme_.panel);
        Panel(p, 910, y, 55, 55, Hex(taken ? theme_.colors[i] : "#345761"));
        if (taken) {
            Label(p, S(Object(&(*players)[i]), "name"), 90, y - 15, 760, 80, 33, theme_.ink,
                  ui::Align::MiddleRight);
        } else {
            Label(p, "در انتظار بازیکن…", 90, y - 15, 760, 80, 33, theme_.muted, ui::Align::MiddleRight);
        }
    }

    // Fee, taken only when the game starts.
    Label(p, "ورودی: " + text::persian::Digits(I(r, "fee")) + " سکه برای هر نفر\nکسر سکه فقط هنگام شروع بازی",
          60, 1410, 960, 120, 29, theme_.gold, ui::Align::MiddleCenter);

    // Start area: the host starts once someone has joined; everyone else waits. An empty host
    // id names nobody, so it never matches a profile without an id.
    const std::string hostId = S(r, "hostId");
    if (!hostId.empty() && hostId == UserId()) {
        Button(
            p, "شروع بازی", 60, 1570, 960, 110,
            [this] { Send(RoomPath("/start"), Json::object(), [this](const Json& s) { Apply(s); }); }, true,
            count > 1);
    } else {
        Label(p, "در انتظار شروع توسط میزبان", 60, 1570, 960, 110, 30, theme_.ink, ui::Align::MiddleCenter);
    }

    // The way out.
    Button(p, "خروج از اتاق", 60, 1730, 960, 85, [this] { Leave(); });
}

}  // namespace app
