// The builders above single widgets: the one modal dialog, the toast, screen headers, and the
// loading page of the start-up sequence.
#include <cmath>

#include "app/App.h"
#include "text/Persian.h"
#include "ui/Text.h"

void App::Modal(const std::string& title) {
    // At most one modal.
    CloseModal();

    // The backdrop catches every tap that misses the dialog, on its own hit-tested layer.
    ui::Node* backdrop = Panel(stage, 0, 0, 1080, 1920, {0.02f, 0.08f, 0.1f, 0.9f});
    backdrop->SetLayer(10, true);
    modalRoot = backdrop;

    // The dialog panel that callers fill.
    ui::Node* dialog = Panel(backdrop, 40, 250, 1000, 1430, Hex("#1B414A"));
    overlay = dialog;

    // The title.
    Label(dialog, title, 70, 55, 800, 95, 43, gold, ui::Align::MiddleCenter);

    // Back: the screen under the dialog catches up with the latest document, or, before any
    // document has arrived, the sign-up screen.
    Button(dialog, "بازگشت", 70, 1300, 800, 80, [this] {
        CloseModal();
        if (state)
            Render();
        else
            Welcome();
    });
}

void App::CloseModal() {
    if (ui::Node* backdrop = modalRoot.Get()) {
        backdrop->SetActive(false);
        backdrop->Destroy();
    }
    modalRoot.Reset();
    overlay.Reset();
    followRoom = nullptr;
}

void App::Toast(const std::string& message) {
    // A new toast replaces the current one at once.
    if (ui::Text* current = toast.Get()) {
        if (ui::Node* old = current->Parent()) {
            old->SetActive(false);
            old->Destroy();
        }
    }
    toast.Reset();

    // On the stage, above a modal, letting taps through.
    ui::Node* box = Panel(stage, 40, 40, 1000, 140, Hex("#33585C"));
    box->SetLayer(20, false);

    // The message.
    toast = Label(box, message, 25, 15, 950, 110, 27, ink, ui::Align::MiddleCenter);

    // Its own five seconds.
    box->DestroyAfter(5);
}

void App::Header(const std::string& title, const std::string& subtitle) {
    ui::Node* p = page.Get();
    if (!p) return;
    Label(p, title, 45, 52, 990, 80, 48, ink, ui::Align::MiddleRight);
    Label(p, subtitle, 45, 139, 990, 55, 24, muted, ui::Align::MiddleRight);
    Panel(p, 45, 213, 990, 2, Hex("#28505A"));
}

void App::Loading(float value, const std::string& message) {
    // A new page every call.
    Clear();
    ui::Node* p = page.Get();
    const auto centre = ui::Align::MiddleCenter;
    // Title, tagline, the city, the message.
    Label(p, "ولمورا", 80, 210, 920, 130, 98, gold, centre);
    Label(p, "شهر بساز، خاطره بساز", 80, 355, 920, 70, 32, muted, centre);
    Art(p, 60, 530, 960, 660);
    Label(p, message, 80, 1350, 920, 80, 30, ink, centre);
    // The track and the fill over it.
    Panel(p, 100, 1490, 880, 12, Hex("#234851"));
    Panel(p, 100, 1490, value * 880, 12, gold);
    // Whole percent, cut towards zero, then the Arabic percent sign.
    const auto percent = static_cast<long long>(std::trunc(static_cast<double>(value) * 100.0));
    Label(p, Persian::Digits(percent) + "\u066A", 100, 1530, 880, 60, 25, muted, centre);
    // The footer.
    Label(p, "هر شهر، یک داستان تازه", 80, 1760, 920, 60, 24, muted, centre);
}
