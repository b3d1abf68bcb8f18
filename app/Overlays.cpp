// The builders above single widgets: the one modal dialog, the toast, screen headers, and the
// loading page of the start-up sequence.
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/App.h"
#include "text/Persian.h"
#include "ui/Image.h"
#include "ui/Scene.h"
#include "ui/Text.h"

namespace app {

namespace {

// The dimming behind a dialog.
constexpr ui::Color kBackdrop{0.02f, 0.08f, 0.1f, 0.9f};

// One white pixel: a tinted rectangle with square corners.
std::shared_ptr<ui::Bitmap> White() {
    static const std::shared_ptr<ui::Bitmap> white = [] {
        auto bitmap = std::make_shared<ui::Bitmap>(1, 1);
        bitmap->rgba = {255, 255, 255, 255};
        return bitmap;
    }();
    return white;
}

}  // namespace

void App::Modal(const std::string& title) {
    // At most one modal.
    CloseModal();

    // The backdrop catches every tap that misses the dialog, on its own hit-tested layer. Its
    // corners are square, and bands of the same dimming reach from it to the screen's edges (on a
    // screen of another shape than the stage's), so that the whole screen dims as one.
    auto* backdrop = static_cast<ui::Image*>(Panel(stage_.stage, 0, 0, 1080, 1920, kBackdrop));
    backdrop->SetBitmap(White());
    backdrop->SetLayer(10, true);
    stage_.modalRoot = backdrop;
    ui::Node* bands = Rect("Bands", backdrop, 0, 0, 1080, 1920);
    for (int i = 0; i < 4; ++i) {
        auto* band = bands->Add<ui::Image>("Band");
        band->SetBitmap(White());
        band->SetColor(kBackdrop);
        band->SetRaycastTarget(false);
        band->SetRect(0, 0, 0, 0);
    }
    FitBands();

    // The dialog panel that callers fill.
    ui::Node* dialog = Panel(backdrop, 40, 250, 1000, 1430, Hex("#1B414A"));
    stage_.overlay = dialog;

    // The title.
    Label(dialog, title, 70, 55, 800, 95, 43, theme_.gold, ui::Align::MiddleCenter);

    // Back.
    Button(dialog, "بازگشت", 70, 1300, 800, 80, [this] { ModalBack(); });
}

void App::ModalBack() {
    // The screen under the dialog catches up with the latest document, or, before any document
    // has arrived, the sign-up screen.
    CloseModal();
    if (docs_.state)
        Render();
    else
        Welcome();
}

void App::FitBands() {
    ui::Node* backdrop = stage_.modalRoot.Get();
    if (!backdrop || backdrop->Children().empty()) return;
    ui::Node* bands = backdrop->Children().front().get();
    if (bands->Name() != "Bands" || bands->Children().size() != 4) return;
    // The screen in the stage's units; one unit more on every side, which the screen's edge cuts.
    const ui::Vec2 a = backdrop->ToLocal({0, 0}), b = backdrop->ToLocal(GetScene().ScreenSize());
    const float x0 = std::min(a.x, 0.0f) - 1, y0 = std::min(a.y, 0.0f) - 1;
    const float x1 = std::max(b.x, 1080.0f) + 1, y1 = std::max(b.y, 1920.0f) + 1;
    const ui::RectF rects[4] = {{x0, y0, x1 - x0, -y0},          // above
                                {x0, 1920, x1 - x0, y1 - 1920},  // below
                                {x0, 0, -x0, 1920},              // left
                                {1080, 0, x1 - 1080, 1920}};     // right
    for (size_t i = 0; i < 4; ++i) {
        ui::Node* band = bands->Children()[i].get();
        const ui::RectF& r = rects[i];
        const ui::Vec2 p = band->Position(), s = band->Size();
        // Set only when it moved: every set asks for the frame to be drawn again.
        if (p.x != r.x || p.y != r.y || s.x != r.w || s.y != r.h) band->SetRect(r.x, r.y, r.w, r.h);
    }
}

void App::CloseModal() {
    if (ui::Node* backdrop = stage_.modalRoot.Get()) {
        backdrop->SetActive(false);
        backdrop->Destroy();
    }
    stage_.modalRoot.Reset();
    stage_.overlay.Reset();
    stage_.followRoom = nullptr;
}

void App::Toast(const std::string& message) {
    // A new toast replaces the current one at once.
    if (ui::Text* current = stage_.toast.Get()) {
        if (ui::Node* old = current->Parent()) {
            old->SetActive(false);
            old->Destroy();
        }
    }
    stage_.toast.Reset();

    // On the stage, above a modal, letting taps through.
    ui::Node* box = Panel(stage_.stage, 40, 40, 1000, 140, Hex("#33585C"));
    box->SetLayer(20, false);

    // The message.
    stage_.toast = Label(box, message, 25, 15, 950, 110, 27, theme_.ink, ui::Align::MiddleCenter);

    // Its own five seconds.
    box->DestroyAfter(5);
}

void App::Header(const std::string& title, const std::string& subtitle) {
    ui::Node* p = stage_.page.Get();
    if (!p) return;
    Label(p, title, 45, 52, 990, 80, 48, theme_.ink, ui::Align::MiddleRight);
    Label(p, subtitle, 45, 139, 990, 55, 24, theme_.muted, ui::Align::MiddleRight);
    Panel(p, 45, 213, 990, 2, Hex("#28505A"));
}

void App::Loading(float value, const std::string& message) {
    // A new page every call.
    Clear();
    ui::Node* p = stage_.page.Get();
    const auto centre = ui::Align::MiddleCenter;
    // Title, tagline, the city, the message.
    Label(p, "ولمورا", 80, 210, 920, 130, 98, theme_.gold, centre);
    Label(p, "شهر بساز، خاطره بساز", 80, 355, 920, 70, 32, theme_.muted, centre);
    Art(p, 60, 530, 960, 660);
    Label(p, message, 80, 1350, 920, 80, 30, theme_.ink, centre);
    // The track and the fill over it.
    Panel(p, 100, 1490, 880, 12, Hex("#234851"));
    Panel(p, 100, 1490, value * 880, 12, theme_.gold);
    // Whole percent, cut towards zero, then the Arabic percent sign.
    const auto percent = static_cast<long long>(std::trunc(static_cast<double>(value) * 100.0));
    Label(p, text::persian::Digits(percent) + "\u066A", 100, 1530, 880, 60, 25, theme_.muted, centre);
    // The footer.
    Label(p, "هر شهر، یک داستان تازه", 80, 1760, 920, 60, 24, theme_.muted, centre);
}

}  // namespace app
