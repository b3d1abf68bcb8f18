// The city picture: the hero illustration on full pages when there is one, else the drawn city.
#include <algorithm>

#include "app/App.h"
#include "ui/CityArt.h"
#include "ui/Image.h"

namespace app {

void App::Art(ui::Node* p, float x, float y, float w, float h) {
    if (!p) return;
    // The hero picture, fitted whole and centred, only on the page itself.
    if (theme_.hero && theme_.hero->width > 0 && theme_.hero->height > 0 && p == stage_.page.Get()) {
        const float tw = static_cast<float>(theme_.hero->width), th = static_cast<float>(theme_.hero->height);
        const float s = std::min(w / tw, h / th);
        auto* image = p->Add<ui::Image>("City artwork");
        image->SetRect(x + (w - s * tw) / 2, y + (h - s * th) / 2, s * tw, s * th);
        image->SetBitmap(theme_.hero);
        image->SetColor({1, 1, 1, 1});
        // Taps pass through.
        image->SetRaycastTarget(false);
        return;
    }
    // The drawn city, stretched over the rectangle; no pointer target.
    auto* city = p->Add<ui::CityArt>("City illustration");
    city->SetRect(x, y, w, h);
    city->SetRaycastTarget(false);
}

}  // namespace app
