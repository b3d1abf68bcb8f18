// Tile card and owned deeds. (Placeholder bodies until the game table lands.)
#include "app/App.h"

void App::Property(int) {}
void App::PropertyAct(const std::string&) {}
void App::Assets() {}
