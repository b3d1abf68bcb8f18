// Game setup dialogs. (Placeholder bodies until the setup dialogs land.)
#include "app/App.h"

void App::SoloDialog() {}
void App::ModeDialog(bool) {}
void App::Match() {}
void App::CreateDialog() {}
void App::JoinDialog() {}
