// The results: how the game ended, the last of its story, the balance and the way home.
#include <string>

#include "app/App.h"
#include "screens/JsonRead.h"
#include "text/Persian.h"

namespace app {

namespace {

using screens::Array;
using screens::Member;
using screens::Object;

// Cancelled first, whoever is named; then the winner, if the winner id names a player; else the end.
std::string Headline(const Json* room) {
    if (App::S(room, "status") == "cancelled") return "بازی لغو شد";
    const std::string winnerId = App::S(room, "winnerId");
    if (const Json* players = Array(Member(room, "players")); players && !winnerId.empty()) {
        for (const Json& player : *players) {
            const Json* pl = Object(&player);
            if (App::S(pl, "id") == winnerId) return App::S(pl, "name") + " برنده شد";
        }
    }
    return "پایان بازی";
}

}  // namespace

void App::Results() {
    Clear();
    // The game is over: a later game's board starts unzoomed.
    stage_.boardZoom.reset();
    Header("پایان داستان این شهر", "بازی بعدی، فرصتی برای یک داستان تازه");
    ui::Node* p = stage_.page.Get();
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    // The balance is the profile's, not anything the room says.
    const Json* profile = Object(Member(docs_.state ? &*docs_.state : nullptr, "profile"));

    Art(p, 60, 320, 960, 580);
    Label(p, Headline(r), 60, 940, 960, 110, 49, theme_.gold, ui::Align::MiddleCenter);
    Label(p, screens::StoryLines(r, 2), 60, 1090, 960, 180, 30, theme_.ink, ui::Align::MiddleCenter);
    Label(p, "موجودی شما: " + text::persian::Digits(I(profile, "gold")) + " سکه", 60, 1380, 960, 100, 38,
          theme_.gold, ui::Align::MiddleCenter);
    Button(
        p, "بازگشت به خانه", 60, 1630, 960, 110, [this] { RefreshHome(); }, true);
}

}  // namespace app
