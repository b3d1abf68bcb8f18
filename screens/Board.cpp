// Board and dice. (Placeholder bodies until the game table lands.)
#include "app/App.h"

void App::DrawBoard(float, float, float) {}
void App::Dice(ui::Node*, float, float, int) {}
