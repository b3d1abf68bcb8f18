// Home, daily gift, wallet and help. (Placeholder bodies until the home screens land.)
#include "app/App.h"

void App::Home() { Clear(); screen = "home"; Label(page.Get(), "home", 60, 900, 960, 100, 40, ink, ui::Align::MiddleCenter); }
void App::DailyGift() {}
void App::Wallet() {}
void App::Help() {}
std::string App::Reason(const std::string&) { return ""; }
