// The lobby. (Placeholder body until the lobby lands.)
#include "app/App.h"

void App::Lobby() { Clear(); Label(page.Get(), "lobby", 60, 900, 960, 100, 40, ink, ui::Align::MiddleCenter); }
