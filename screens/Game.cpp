// The game screen. (Placeholder body until the game table lands.)
#include "app/App.h"

void App::Game() { Clear(); Label(page.Get(), "playing", 60, 900, 960, 100, 40, ink, ui::Align::MiddleCenter); }
