// The results. (Placeholder body until the results screen lands.)
#include "app/App.h"

void App::Results() { Clear(); Label(page.Get(), "results", 60, 900, 960, 100, 40, ink, ui::Align::MiddleCenter); }
