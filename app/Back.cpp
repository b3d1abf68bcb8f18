// The platform's back (a phone's back button, Escape on the desktop): it closes what is open as
// the open thing's own back button would, else does what the screen's own back or leave button
// does. On the root screens, which have none, a first back says how to leave and a second one
// soon after lets the platform take the app away.
#include "app/App.h"

namespace app {

namespace {
// Seconds after the first back on a root screen in which a second one lets the app go.
constexpr double kLeaveWindow = 2.0;
}  // namespace

bool App::Back() {
    const bool armed = AppTime() < leaveArmedUntil_;
    leaveArmedUntil_ = -1;

    // A dialog: the tile card, the story, the game menu and the rest are all modals.
    if (stage_.modalRoot) {
        ModalBack();
        return false;
    }

    // The game table: back opens the menu, never leaves the room.
    if (docs_.screen == "playing") {
        GameMenu();
        return false;
    }
    if (docs_.screen == "lobby") {
        Leave();
        return false;
    }
    // Home and sign-up (the loading page too, which comes before them).
    if (docs_.screen == "home" || docs_.screen == "welcome") {
        if (armed) return true;
        leaveArmedUntil_ = AppTime() + kLeaveWindow;
        Toast("برای خروج، دوباره بزنید.");
        return false;
    }
    // The results, of a game over or cancelled: back home.
    RefreshHome();
    return false;
}

}  // namespace app
