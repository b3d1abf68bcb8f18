// The cost of one game-screen rebuild in a late game: four players, every tile owned, buildings on
// the streets, a story of 60 entries, an auction open. Each iteration takes a poll answer in which
// one player's credit has changed, as the client does 1.5 seconds apart:
//   /rebuild    Apply (fingerprint, Render, Game) and the removal of the old page
//   /laid_out   the same, then every label laid out (wrap and best fit), as the first draw does
//   /geometry   the same, then the whole scene drawn into a canvas that only collects the triangles
//   /rendered   the same, then the frame drawn by the headless SDL software renderer at 1080 x 1920
// BM_PollAnswer adds the parse of the answer's text; BM_UnchangedFrameRendered is the software
// renderer's cost for the same frame without a rebuild. The counters give the node counts.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>

#include "platform/SdlHost.h"
#include "tests/support/AppFixture.h"
#include "ui/Canvas.h"
#include "ui/Scene.h"
#include "ui/Text.h"

using testing_support::AppFixture;

namespace {

const char* kStreets[] = {"خیابان ولیعصر", "میدان آزادی", "بازار بزرگ", "پارک ملت", "برج میلاد",
                          "خیابان انقلاب", "میدان تجریش", "کوی نصر",    "شهرک غرب", "خیابان پاسداران"};

Json LateBoard() {
    Json board = Json::array();
    for (int i = 0; i < 40; ++i) {
        std::string kind = "property";
        if (i == 0) kind = "start";
        if (i == 10) kind = "jail";
        if (i == 20) kind = "park";
        if (i == 30) kind = "gojail";
        if (i == 4 || i == 38) kind = "tax";
        if (i == 2 || i == 7 || i == 17 || i == 22 || i == 33 || i == 36) kind = "card";
        if (i % 10 == 5) kind = "station";
        if (i == 12 || i == 28) kind = "utility";
        const bool buyable = kind == "property" || kind == "station" || kind == "utility";
        board.push_back(Json{{"index", i},
                             {"name", kStreets[i % 10]},
                             {"color", i % 2 ? "#B85C38" : "#3E7CB1"},
                             {"kind", kind},
                             {"price", buyable ? 60 + 8 * i : 0},
                             {"rent", 2 + i},
                             {"group", i / 5}});
    }
    return board;
}

Json LateRoom() {
    Json room = Json::object();
    room["id"] = "R7XK2Q9M";
    room["status"] = "playing";
    room["pot"] = 100;
    room["turnCount"] = 37;
    room["turn"] = 2;
    room["phase"] = "act";
    const char* names[] = {"سارا", "بابک", "مینا", "رضا"};
    Json players = Json::array();
    for (int k = 0; k < 4; ++k)
        players.push_back(Json{{"id", "u" + std::to_string(k + 1)},
                               {"name", names[k]},
                               {"cash", 900 + 137 * k},
                               {"position", 3 + 9 * k},
                               {"out", false}});
    room["players"] = players;
    Json deeds = Json::object();
    for (int i = 0; i < 40; ++i)
        deeds[std::to_string(i)] =
            Json{{"owner", "u" + std::to_string(i % 4 + 1)}, {"level", i % 6}, {"mortgaged", i % 7 == 0}};
    room["deeds"] = deeds;
    room["auction"] = Json{{"tile", 21}, {"bid", 140}};
    room["diceA"] = 4;
    room["diceB"] = 6;
    Json log = Json::array();
    for (int i = 0; i < 60; ++i)
        log.push_back("بابک در " + std::string(kStreets[i % 10]) + " اجاره پرداخت کرد.");
    room["log"] = log;
    room["deadline"] = "2030-01-01T00:00:00Z";
    return room;
}

Json LateDocument() {
    return Json{{"serverNow", "2024-05-01T12:00:00Z"},
                {"profile", AppFixture::Profile("سارا", 400, "u1")},
                {"room", LateRoom()},
                {"board", LateBoard()}};
}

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
        platform::HostOptions o;
        o.headless = true;
        o.width = 1080;
        o.height = 1920;
        std::string error;
        host = platform::SdlHost::Create(o, &error);
        if (!host) {
            st.SkipWithError(("no headless SDL: " + error).c_str());
            return;
        }
        host->Render(*f.scene);  // glyphs and textures of the first frame
    }
    CountingCanvas canvas;
    Json& cash = doc["room"]["players"][1]["cash"];
    int32_t credit = 1000;
    for (auto _ : st) {
        cash = ++credit;
        f.ApplyState(doc);
        if (depth == kLaidOut) LayOut(f.app().page.Get());
        if (depth == kGeometry) f.scene->Draw(canvas);
        if (depth == kRendered) host->Render(*f.scene);
        f.scene->FlushRemovals();
    }
    st.counters["page_nodes"] = CountNodes(f.app().page.Get());
    st.counters["scene_nodes"] = CountNodes(&f.scene->Root());
    if (depth == kGeometry)
        st.counters["vertices_per_frame"] =
            benchmark::Counter(static_cast<double>(canvas.vertices), benchmark::Counter::kAvgIterations);
}

// For comparison: the same screen drawn again by the software renderer without any rebuild.
void BM_UnchangedFrameRendered(benchmark::State& st) {
    AppFixture f;
    f.Frames(2);
    f.ApplyState(LateDocument());
    f.Frames(1);
    platform::HostOptions o;
    o.headless = true;
    o.width = 1080;
    o.height = 1920;
    std::string error;
    auto host = platform::SdlHost::Create(o, &error);
    if (!host) {
        st.SkipWithError(("no headless SDL: " + error).c_str());
        return;
    }
    for (auto _ : st) host->Render(*f.scene);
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
BENCHMARK(BM_UnchangedFrameRendered)->Unit(benchmark::kMicrosecond);
