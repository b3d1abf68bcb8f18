// The cost of a frame of the toolkit: an unchanged frame (everything cached), a frame in which a
// held button's scale moves (every world transform recomputed), and laying out a label anew.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/ui/Fakes.h"
#include "ui/Button.h"
#include "ui/CityArt.h"
#include "ui/Image.h"
#include "ui/Rounded.h"
#include "ui/Scene.h"
#include "ui/Text.h"

namespace {

// Counts what would be drawn without keeping it.
class NullCanvas : public ui::Canvas {
  public:
    ui::Vec2 Size() const override { return {1080, 1920}; }
    void DrawTriangles(const ui::Bitmap*, std::span<const ui::Vertex> v, std::span<const int>) override {
        // The sum is handed to DoNotOptimize after the timed loop, which keeps the drawing's
        // result in use.
        vertices += v.size();
    }
    size_t vertices = 0;
};

// A busy page: a city, 60 buttons with labels, 60 more labels, a modal and a toast.
struct Page {
    ui::Scene scene;
    // Label passes the address of this font to each text, so a Page has to stay where it was built
    // while its scene is in use.
    uitest::FakeFont font;
    ui::Node* stage = nullptr;
    ui::Node* firstButton = nullptr;

    Page() {
        scene.SetScreenSize({1080, 1920});
        stage = scene.Root().Add<ui::Node>("Safe portrait");
        stage->SetRect(0, 0, 1080, 1920);
        ui::Sprite rounded = ui::MakeRoundedSprite();
        auto* art = stage->Add<ui::CityArt>();
        art->SetRect(60, 530, 960, 660);
        for (int i = 0; i < 60; ++i) {
            auto* panel = stage->Add<ui::Image>("Panel");
            // Two columns of 30 rows: i = 3 lands at x = 40 + 520 and y = 200 + 55. The integer
            // division i / 2 gives both buttons of a pair the same row, and the last row ends at
            // 1845, inside the 1920 of the stage.
            panel->SetRect(40 + float(i % 2) * 520, 200 + float(i / 2) * 55, 480, 50);
            panel->SetSprite(rounded);
            panel->AddBehaviour<ui::Button>();
            if (!firstButton) firstButton = panel;
            Label(panel, "دکمه شماره " + std::to_string(i), 460, 40);
        }
        // These labels share one rectangle and lie on top of each other; the number makes each
        // string different.
        for (int i = 0; i < 60; ++i)
            Label(stage, "متن نمونه برای اندازه گیری " + std::to_string(i), 1000, 30);
        auto* modal = stage->Add<ui::Image>("Panel");
        modal->SetRect(0, 0, 1080, 1920);
        modal->SetLayer(10, true);
        auto* toast = stage->Add<ui::Image>("Panel");
        toast->SetRect(40, 40, 1000, 140);
        toast->SetLayer(20, false);
        Label(toast, "پیام کوتاه", 950, 110);
    }
    ui::Text* Label(ui::Node* parent, const std::string& s, float w, float h) {
        auto* t = parent->Add<ui::Text>(s);
        t->SetRect(10, 5, w, h);
        t->SetFont(&font);
        t->SetText(s);
        t->SetFontSize(31);
        t->SetWrap(true);
        t->SetTruncate(true);
        // The upper bound equals the font size set above, so the range runs from 23 up to the
        // nominal 31.
        t->SetBestFit(true, 23, 31);
        t->SetRaycastTarget(false);
        return t;
    }
};

void BM_UnchangedFrame(benchmark::State& state) {
    Page page;
    NullCanvas canvas;
    // One frame runs before the timed loop, so the first layout and mesh work of a new page is not
    // counted as part of an unchanged frame.
    page.scene.Update(0.016);
    page.scene.Draw(canvas);
    for (auto _ : state) {
        page.scene.Update(0.016);
        page.scene.Draw(canvas);
    }
    benchmark::DoNotOptimize(canvas.vertices);
}
BENCHMARK(BM_UnchangedFrame);

void BM_FrameWhileAButtonShrinks(benchmark::State& state) {
    Page page;
    NullCanvas canvas;
    page.scene.Update(0.016);
    page.scene.Draw(canvas);
    float s = 1;
    for (auto _ : state) {
        // The scale falls by 0.0001 a frame to about 0.97, then jumps back to 1, a cycle of about
        // 300 frames. No two frames in a row have the same scale, so SetScale brings a real change
        // each time.
        s = s > 0.97f ? s - 0.0001f : 1.f;
        page.firstButton->SetScale({s, s});
        page.scene.Update(0.016);
        page.scene.Draw(canvas);
    }
    benchmark::DoNotOptimize(canvas.vertices);
}
BENCHMARK(BM_FrameWhileAButtonShrinks);

void BM_LabelBestFitLayout(benchmark::State& state) {
    ui::Scene scene;
    uitest::FakeFont font;
    auto* t = scene.Root().Add<ui::Text>();
    t->SetFont(&font);
    t->SetText("این یک متن نسبتا بلند است که باید در چند خط شکسته شود تا در کادر جا بگیرد");
    t->SetFontSize(48);
    t->SetWrap(true);
    t->SetTruncate(true);
    t->SetBestFit(true, 40, 48);
    float w = 600;
    for (auto _ : state) {
        // The width runs 599, 598 and so on down to 500, then returns to 600.
        w = w > 500 ? w - 1 : 600;  // a new size every time: a full best-fit search
        t->SetRect(0, 0, w, 150);
        // The layout is asked for directly, with no Update or Draw, so the time is that of the
        // label alone.
        benchmark::DoNotOptimize(t->GetLayout().fontSize);
    }
}
BENCHMARK(BM_LabelBestFitLayout);

}  // namespace
