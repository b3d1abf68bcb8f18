// Building, laying out and drawing a page like the game screen with the headless software renderer
// at 1080 x 1920: about 300 rounded panels, 150 Persian labels in the real font, and the city mesh.
// The first frame of a page (build + layout, then draw) and an unchanged frame (update + layout
// queries, then draw) are measured apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/FreeTypeFont.h"
#include "platform/SdlCanvas.h"
#include "platform/SdlHost.h"
#include "text/Persian.h"
#include "ui/CityArt.h"
#include "ui/Image.h"
#include "ui/Rounded.h"
#include "ui/Scene.h"
#include "ui/Text.h"

namespace {

struct World {
    std::unique_ptr<platform::SdlHost> host;
    std::unique_ptr<platform::FreeTypeFont> font;
    ui::Sprite rounded;
    std::vector<std::string> names, prices;  // shaped, in visual order

    static World& Get() {
        static World w = Make();
        return w;
    }
    static World Make() {
        World w;
        platform::HostOptions o;
        o.headless = true;
        o.width = 1080;
        o.height = 1920;
        std::string error;
        w.host = platform::SdlHost::Create(o, &error);
        w.font = platform::FreeTypeFont::Open(VELMORA_RESOURCE_DIR "/Fonts/Vazirmatn.ttf");
        w.rounded = ui::MakeRoundedSprite();  // 20-pixel borders
        const char* streets[] = {"خیابان ولیعصر", "میدان آزادی", "بازار بزرگ", "پارک ملت", "برج میلاد",
                                 "خیابان انقلاب", "میدان تجریش", "کوی نصر",    "شهرک غرب", "خیابان پاسداران"};
        for (int i = 0; i < 40; ++i) {
            w.names.push_back(text::persian::Shape(streets[i % 10]));
            w.prices.push_back(text::persian::Shape(text::persian::Digits(60 + 20 * i) + " سکه"));
        }
        return w;
    }
    bool Ready() const { return host && font; }
};

struct Page {
    std::vector<ui::Text*> labels;
    int panels = 0;
};

ui::Image* Panel(World& w, Page& page, ui::Node* parent, float x, float y, float width, float height,
                 ui::Color c) {
    auto* img = parent->Add<ui::Image>("Panel");
    img->SetSprite(w.rounded);
    img->SetColor(c);
    img->SetRect(x, y, width, height);
    ++page.panels;
    return img;
}

ui::Text* Label(World& w, Page& page, ui::Node* parent, const std::string& text, float x, float y,
                float width, float height, int size) {
    auto* t = parent->Add<ui::Text>(text);
    t->SetFont(w.font.get());
    t->SetFontSize(size);
    t->SetColor({0.96f, 0.93f, 0.85f, 1});
    t->SetAlign(ui::Align::MiddleCenter);
    t->SetText(text);
    t->SetRect(x, y, width, height);
    page.labels.push_back(t);
    return t;
}

// A game-like screen: header, four player cards, a ring of 40 tiles with strips, owner marks and
// level pips, the city in the middle, the dice, a banner and a row of controls.
Page Build(World& w, ui::Node& root) {
    Page page;
    ui::Color bg = ui::ParseHex("#09272F"), panel = ui::ParseHex("#123A43"), gold = ui::ParseHex("#F2C14E");
    auto* stage = root.Add<ui::Node>("Safe portrait");
    stage->SetRect(0, 0, 1080, 1920);
    Panel(w, page, stage, 0, 0, 1080, 1920, bg);
    auto* header = Panel(w, page, stage, 20, 20, 1040, 120, panel);
    Label(w, page, header, w.names[0], 20, 10, 700, 100, 44);
    Label(w, page, header, w.prices[3], 740, 10, 280, 100, 36);

    for (int p = 0; p < 4; ++p) {  // player cards
        auto* card = Panel(w, page, stage, 20 + p * 262, 160, 250, 170, panel);
        Panel(w, page, card, 10, 10, 40, 40, gold);
        Panel(w, page, card, 10, 120, 230, 40, bg);
        Label(w, page, card, w.names[p + 4], 55, 5, 190, 60, 30);
        Label(w, page, card, w.prices[p + 10], 10, 60, 230, 55, 30);
        Label(w, page, card, w.prices[p + 20], 10, 120, 230, 40, 24);
    }

    auto* board = stage->Add<ui::Node>("Board");
    board->SetRect(40, 350, 1000, 1000);
    const float tile = 1000.0f / 11;
    for (int i = 0; i < 40; ++i) {  // the ring of tiles
        int side = i / 10, k = i % 10;
        float x = 0, y = 0;
        if (side == 0) x = 1000 - tile * (k + 1), y = 1000 - tile;
        if (side == 1) x = 0, y = 1000 - tile * (k + 1);
        if (side == 2) x = tile * k, y = 0;
        if (side == 3) x = 1000 - tile, y = tile * k;
        auto* t = Panel(w, page, board, x + 2, y + 2, tile - 4, tile - 4, panel);
        Panel(w, page, t, 4, 4, tile - 12, 16, gold);
        Panel(w, page, t, tile - 30, tile - 30, 20, 20, ui::ParseHex("#E4572E"));
        for (int lv = 0; lv < 3; ++lv) Panel(w, page, t, 6 + lv * 14, tile - 24, 10, 10, gold);
        Label(w, page, t, w.names[i], 2, 20, tile - 8, 30, 16);
        Label(w, page, t, w.prices[i], 2, 48, tile - 8, 20, 14);
        Label(w, page, t, w.prices[(i + 7) % 40], 2, 66, tile - 8, 14, 12);
    }
    auto* city = board->Add<ui::CityArt>();
    city->SetRect(tile + 10, tile + 10, 1000 - 2 * tile - 20, 520);
    for (int d = 0; d < 2; ++d) Panel(w, page, board, 380 + d * 130, 720, 110, 110, {1, 1, 1, 1});
    for (int tok = 0; tok < 4; ++tok) Panel(w, page, board, 200 + tok * 40, 660, 32, 32, gold);

    auto* banner = Panel(w, page, stage, 40, 1370, 1000, 110, panel);
    Label(w, page, banner, w.names[9], 20, 5, 960, 100, 40);
    for (int b = 0; b < 4; ++b) {  // controls
        auto* btn = Panel(w, page, stage, 40 + b * 255, 1500, 235, 110, gold);
        Label(w, page, btn, w.names[b + 2], 10, 10, 215, 90, 32);
    }
    auto* list = Panel(w, page, stage, 40, 1630, 1000, 270, panel);
    // Deed rows fill up the rest: panels and labels up to the page's counts.
    for (int r = 0; page.panels < 300 || page.labels.size() < 150; ++r) {
        float y = 10 + (r % 8) * 32;
        if (page.panels < 300) Panel(w, page, list, 10 + (r / 8) * 120, y, 110, 28, bg);
        if (page.labels.size() < 150)
            Label(w, page, list, w.prices[r % 40], 10 + (r / 8) * 120, y, 110, 28, 18);
    }
    return page;
}

// What an unchanged frame does before drawing: the scene's update and the layout queries.
void UpdateAndLayout(ui::Scene& scene, Page& page) {
    scene.Update(1.0 / 60);
    for (ui::Text* t : page.labels) benchmark::DoNotOptimize(t->GetLayout().lines.size());
}

void Counters(benchmark::State& state, const Page& page) {
    state.counters["panels"] = page.panels;
    state.counters["labels"] = static_cast<double>(page.labels.size());
}

// First frame, part 1: build the page and lay it out.
void BM_FirstFrame_BuildLayout(benchmark::State& state) {
    World& w = World::Get();
    if (!w.Ready()) return state.SkipWithError("no headless host or no font (run scripts/deps.sh)");
    int panels = 0;
    size_t labels = 0;
    for (auto _ : state) {
        auto scene = std::make_unique<ui::Scene>();
        scene->SetScreenSize({1080, 1920});
        Page page = Build(w, scene->Root());
        UpdateAndLayout(*scene, page);
        state.PauseTiming();
        panels = page.panels;
        labels = page.labels.size();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["panels"] = panels;
    state.counters["labels"] = static_cast<double>(labels);
}

// First frame, part 2: draw a page that was just built (glyphs already in the atlas), then present.
void BM_FirstFrame_Draw(benchmark::State& state) {
    World& w = World::Get();
    if (!w.Ready()) return state.SkipWithError("no headless host or no font (run scripts/deps.sh)");
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<ui::Scene>();
        w.host->Attach(*scene);
        Page page = Build(w, scene->Root());
        UpdateAndLayout(*scene, page);
        state.ResumeTiming();
        w.host->Render(*scene);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
}

// The very first frame of the process: a fresh font, so every glyph is rasterised on the way.
void BM_ColdFirstFrame_Draw(benchmark::State& state) {
    World& w = World::Get();
    if (!w.Ready()) return state.SkipWithError("no headless host or no font (run scripts/deps.sh)");
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = platform::FreeTypeFont::Open(VELMORA_RESOURCE_DIR "/Fonts/Vazirmatn.ttf");
        auto scene = std::make_unique<ui::Scene>();
        w.host->Attach(*scene);
        Page page = Build(w, scene->Root());
        for (ui::Text* t : page.labels) t->SetFont(fresh.get());
        UpdateAndLayout(*scene, page);
        state.ResumeTiming();
        w.host->Render(*scene);
        state.PauseTiming();
        scene.reset();
        fresh.reset();
        state.ResumeTiming();
    }
}

// An unchanged frame, part 1: update and layout queries, nothing rebuilt.
void BM_UnchangedFrame_UpdateLayout(benchmark::State& state) {
    World& w = World::Get();
    if (!w.Ready()) return state.SkipWithError("no headless host or no font (run scripts/deps.sh)");
    ui::Scene scene;
    w.host->Attach(scene);
    Page page = Build(w, scene.Root());
    UpdateAndLayout(scene, page);
    w.host->Render(scene);
    int layouts = 0;
    for (ui::Text* t : page.labels) layouts += t->LayoutCount();
    for (auto _ : state) UpdateAndLayout(scene, page);
    int after = 0;
    for (ui::Text* t : page.labels) after += t->LayoutCount();
    state.counters["relayouts"] = after - layouts;  // 0: nothing is laid out again
    Counters(state, page);
}

// A canvas that only counts what it is given: the toolkit's own share of drawing.
class CountingCanvas : public ui::Canvas {
  public:
    ui::Vec2 Size() const override { return {1080, 1920}; }
    void DrawTriangles(const ui::Bitmap*, std::span<const ui::Vertex> v, std::span<const int> i) override {
        vertices += v.size();
        indices += i.size();
    }
    size_t vertices = 0, indices = 0;
};

// An unchanged frame, the toolkit's part of drawing: Scene::Draw into a canvas that does nothing.
void BM_UnchangedFrame_SceneDrawOnly(benchmark::State& state) {
    World& w = World::Get();
    if (!w.Ready()) return state.SkipWithError("no headless host or no font (run scripts/deps.sh)");
    ui::Scene scene;
    w.host->Attach(scene);
    Page page = Build(w, scene.Root());
    UpdateAndLayout(scene, page);
    w.host->Render(scene);
    CountingCanvas canvas;
    for (auto _ : state) scene.Draw(canvas);
    state.counters["triangles/frame"] =
        benchmark::Counter(static_cast<double>(canvas.indices / 3), benchmark::Counter::kAvgIterations);
}

// An unchanged frame, part 2: clear, draw the scene into the canvas, present.
void BM_UnchangedFrame_Draw(benchmark::State& state) {
    World& w = World::Get();
    if (!w.Ready()) return state.SkipWithError("no headless host or no font (run scripts/deps.sh)");
    ui::Scene scene;
    w.host->Attach(scene);
    Page page = Build(w, scene.Root());
    UpdateAndLayout(scene, page);
    w.host->Render(scene);
    uint64_t calls = w.host->RendererCanvas().DrawCalls();
    uint64_t uploads = w.host->RendererCanvas().Uploads();
    for (auto _ : state) w.host->Render(scene);
    state.counters["drawCalls/frame"] =
        benchmark::Counter(static_cast<double>(w.host->RendererCanvas().DrawCalls() - calls),
                           benchmark::Counter::kAvgIterations);
    state.counters["uploads"] = static_cast<double>(w.host->RendererCanvas().Uploads() - uploads);
    Counters(state, page);
}

BENCHMARK(BM_FirstFrame_BuildLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstFrame_Draw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdFirstFrame_Draw)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UnchangedFrame_UpdateLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedFrame_SceneDrawOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedFrame_Draw)->Unit(benchmark::kMillisecond);

}  // namespace
