// The cost of one game-screen rebuild in a late game: four players, every tile owned, buildings on
// the streets, a story of 60 entries, an auction open. Each iteration takes a poll answer in which
// one player's credit has changed, as the client does 1.5 seconds apart:
//   /rebuild    Apply (fingerprint, Render, Game) and the removal of the old page
//   /laid_out   the same, then every label laid out (wrap and best fit), as the first draw does
//   /geometry   the same, then the whole scene drawn into a canvas that only collects the triangles
//   /rendered   the same, then the frame drawn by the headless SDL software renderer at 1080 x 1920
// BM_PollAnswer adds the parse of the answer's text; BM_HeaviestFrameRendered is the software
// renderer's cost for the same frame without a rebuild, and BM_HeaviestFrameUnchanged the cost of
// a frame that finds nothing changed. The counters give the node and draw-call counts.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>

#include "platform/SdlCanvas.h"
#include "platform/SdlHost.h"
#include "tests/support/AppFixture.h"
#include "tests/support/LateGame.h"
#include "ui/Canvas.h"
#include "ui/Scene.h"
#include "ui/Text.h"

using app::App;
using app::Json;
using testing_support::AppFixture;
using testing_support::LateDocument;

namespace {

// A canvas that takes the triangles and keeps only their count.
class CountingCanvas : public ui::Canvas {
  public:
    ui::Vec2 Size() const override { return {1080, 1920}; }
    void DrawTriangles(const ui::Bitmap*, std::span<const ui::Vertex> v, std::span<const int> i) override {
        vertices += v.size();
        indices += i.size();
    }
    size_t vertices = 0, indices = 0;
};

int CountNodes(const ui::Node* n) {
    if (!n) return 0;
    int count = 1;
    for (const auto& c : n->Children()) count += CountNodes(c.get());
    return count;
}

void LayOut(ui::Node* node) {
    if (!node) return;
    if (auto* t = dynamic_cast<ui::Text*>(node)) benchmark::DoNotOptimize(t->ResolvedFontSize());
    for (const auto& child : node->Children()) LayOut(child.get());
}

// The headless software renderer at 1080 x 1920; null after telling the benchmark why.
std::unique_ptr<platform::SdlHost> HeadlessHost(benchmark::State& st) {
    platform::HostOptions o;
    o.headless = true;
    o.width = 1080;
    o.height = 1920;
    std::string error;
    auto host = platform::SdlHost::Create(o, &error);
    if (!host) st.SkipWithError(("no headless SDL: " + error).c_str());
    return host;
}

// The late game on screen, settled.
void ShowLateGame(AppFixture& f) {
    f.Frames(2);
    f.ApplyState(LateDocument());
    f.Frames(1);
}

enum Depth { kRebuild = 0, kLaidOut = 1, kGeometry = 2, kRendered = 3 };

void BM_GameRebuild(benchmark::State& st) {
    const Depth depth = static_cast<Depth>(st.range(0));
    AppFixture f;  // no token: no poll of its own, the iterations bring the answers
    f.Frames(2);
    Json doc = LateDocument();
    f.ApplyState(doc);
    f.Frames(1);
    std::unique_ptr<platform::SdlHost> host;
    if (depth == kRendered) {
        host = HeadlessHost(st);
        if (!host) return;
        host->Render(*f.scene);  // glyphs and textures of the first frame
    }
    CountingCanvas canvas;
    Json& cash = doc["room"]["players"][1]["cash"];
    int32_t credit = 1000;
    for (auto _ : st) {
        cash = ++credit;
        f.ApplyState(doc);
        if (depth == kLaidOut) LayOut(f.app().GetStage().page.Get());
        if (depth == kGeometry) f.scene->Draw(canvas);
        if (depth == kRendered) host->Render(*f.scene);
        f.scene->FlushRemovals();
    }
    st.counters["page_nodes"] = CountNodes(f.app().GetStage().page.Get());
    st.counters["scene_nodes"] = CountNodes(&f.scene->Root());
    if (depth == kGeometry)
        st.counters["vertices_per_frame"] =
            benchmark::Counter(static_cast<double>(canvas.vertices), benchmark::Counter::kAvgIterations);
}

// The heaviest frame redrawn by the software renderer at 1080 x 1920 without any rebuild, as a
// window asks for it: draw calls and time per frame. Arguments: batching (0 = one call per draw,
// for comparison) and flat fills (0 = every panel as triangles).
void BM_HeaviestFrameRendered(benchmark::State& st) {
    AppFixture f;
    ShowLateGame(f);
    auto host = HeadlessHost(st);
    if (!host) return;
    platform::SdlCanvas& canvas = host->RendererCanvas();
    canvas.batching = st.range(0) != 0;
    canvas.flatFills = st.range(1) != 0;
    host->Render(*f.scene);  // glyphs and textures in place
    const uint64_t before = canvas.DrawCalls();
    for (auto _ : st) host->Render(*f.scene);
    st.counters["drawCalls/frame"] = benchmark::Counter(static_cast<double>(canvas.DrawCalls() - before),
                                                        benchmark::Counter::kAvgIterations);
}

// The same screen sitting still: the frame loop's update and the check that finds nothing to draw.
void BM_HeaviestFrameUnchanged(benchmark::State& st) {
    AppFixture f;
    ShowLateGame(f);
    auto host = HeadlessHost(st);
    if (!host) return;
    host->Render(*f.scene);
    const uint64_t before = host->RendererCanvas().DrawCalls();
    int64_t drawn = 0;
    for (auto _ : st) {
        f.scene->Update(0);  // the behaviours' frame without moving time (no countdown tick)
        drawn += host->RenderIfChanged(*f.scene) ? 1 : 0;
    }
    st.counters["framesDrawn"] = static_cast<double>(drawn);
    st.counters["drawCalls"] = static_cast<double>(host->RendererCanvas().DrawCalls() - before);
}

// The same poll as it reaches the client: the answer's text parsed, then applied and drawn.
void BM_PollAnswer(benchmark::State& st) {
    AppFixture f;
    f.Frames(2);
    Json doc = LateDocument();
    f.ApplyState(doc);
    f.Frames(1);
    CountingCanvas canvas;
    int32_t credit = 1000;
    std::string text;
    for (auto _ : st) {
        st.PauseTiming();
        doc["room"]["players"][1]["cash"] = ++credit;
        text = doc.dump();
        st.ResumeTiming();
        Json answer = Json::parse(text);
        f.ApplyState(answer);
        f.scene->Draw(canvas);
        f.scene->FlushRemovals();
    }
    st.counters["answer_bytes"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_GameRebuild)
    ->ArgName("depth")
    ->Arg(kRebuild)
    ->Arg(kLaidOut)
    ->Arg(kGeometry)
    ->Arg(kRendered)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeaviestFrameRendered)
    ->ArgNames({"batching", "flatFills"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaviestFrameUnchanged)->Unit(benchmark::kMicrosecond);
