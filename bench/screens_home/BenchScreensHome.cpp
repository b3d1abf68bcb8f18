// Time to build the home and room screens and their dialogs from a held state document. Each
// iteration builds the screen and flushes the removal of the one it replaced, as a rebuild does.
// The "/laid_out" variants also lay out every label (wrap and best fit), as the first draw would.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/AppFixture.h"
#include "ui/Text.h"

using app::App;
using app::Json;
using testing_support::AppFixture;
using testing_support::Reply;

namespace {

Json LobbyRoom(const std::string& status) {
    Json room = Json::object();
    room["id"] = "R7XK2Q9M";
    room["status"] = status;
    room["public"] = false;
    room["password"] = "123456";
    room["hostId"] = "u1";
    room["fee"] = 25;
    Json players = Json::array();
    const char* names[] = {"سارا", "بابک", "مینا", "رضا"};
    for (int i = 0; i < 4; ++i) {
        std::string id = "u";
        id += std::to_string(i + 1);
        players.push_back(Json{{"id", id}, {"name", names[i]}, {"cash", 1500}});
    }
    room["players"] = players;
    room["winnerId"] = "u2";
    Json log = Json::array();
    for (int i = 0; i < 30; ++i) {
        std::string line = "بابک خیابان ";
        line += std::to_string(i);
        line += " را خرید.";
        log.push_back(line);
    }
    room["log"] = log;
    return room;
}

// A device that signed up before: the stored session is "t1".
testing_support::FixtureOptions SignedIn() {
    testing_support::FixtureOptions options;
    options.token = "t1";
    return options;
}

// A signed-in client holding `doc`, with every request answered at once.
std::unique_ptr<AppFixture> Client(const Json& doc) {
    auto f = std::make_unique<AppFixture>(SignedIn());
    f->http.Route("GET", "/api/me", Reply(doc));
    f->http.Route("GET", "/api/rooms/R7XK2Q9M", Reply(doc));
    f->Frames(6);
    return f;
}

Json HomeDoc() {
    return AppFixture::HomeDocument("سارا", 1250);
}

Json RoomDoc(const std::string& status) {
    Json doc = AppFixture::HomeDocument("سارا", 1250);
    doc["room"] = LobbyRoom(status);
    return doc;
}

void LayOut(ui::Node* node) {
    if (!node) return;
    if (auto* t = dynamic_cast<ui::Text*>(node)) benchmark::DoNotOptimize(t->ResolvedFontSize());
    for (const auto& child : node->Children()) LayOut(child.get());
}

template <class Build>
void Run(benchmark::State& st, const Json& doc, Build build, bool layOut) {
    auto f = Client(doc);
    App& app = f->app();
    for (auto _ : st) {
        build(app);
        if (layOut) {
            LayOut(app.GetStage().page.Get());
            LayOut(app.GetStage().modalRoot.Get());
        }
        f->scene->FlushRemovals();
    }
}

void BM_Home(benchmark::State& st) {
    Run(
        st, HomeDoc(), [](App& a) { a.Home(); }, st.range(0));
}
void BM_Lobby4(benchmark::State& st) {
    Run(
        st, RoomDoc("lobby"), [](App& a) { a.Lobby(); }, st.range(0));
}
void BM_Results(benchmark::State& st) {
    Run(
        st, RoomDoc("finished"), [](App& a) { a.Results(); }, st.range(0));
}
void BM_SoloDialog(benchmark::State& st) {
    Run(
        st, HomeDoc(), [](App& a) { a.SoloDialog(); }, st.range(0));
}
void BM_ModeDialog(benchmark::State& st) {
    Run(
        st, HomeDoc(), [](App& a) { a.ModeDialog(true); }, st.range(0));
}
void BM_CreateDialog(benchmark::State& st) {
    Run(
        st, HomeDoc(), [](App& a) { a.CreateDialog(); }, st.range(0));
}
void BM_JoinDialog(benchmark::State& st) {
    Run(
        st, HomeDoc(), [](App& a) { a.JoinDialog(); }, st.range(0));
}
void BM_Help(benchmark::State& st) {
    Run(
        st, HomeDoc(), [](App& a) { a.Help(); }, st.range(0));
}

// The wallet dialog is built by the answer's handler: one request, its answer and the dialog,
// through one frame of the client (the frame's own work included).
void BM_WalletDialog(benchmark::State& st) {
    auto f = Client(HomeDoc());
    Json answer = Json::object();
    answer["profile"] = AppFixture::Profile("سارا", 1250);
    Json ledger = Json::array();
    for (int i = 0; i < 15; ++i)
        ledger.push_back(Json{{"reason", i % 2 ? "entry:R1" : "daily"}, {"amount", -i}});
    answer["ledger"] = ledger;
    f->http.Route("GET", "/api/wallet", Reply(answer));
    for (auto _ : st) {
        f->app().Wallet();
        f->Frames(1);
        if (st.range(0)) LayOut(f->app().GetStage().modalRoot.Get());
        f->http.ClearRequests();
    }
}

}  // namespace

BENCHMARK(BM_Home)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lobby4)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Results)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoloDialog)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModeDialog)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateDialog)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinDialog)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Help)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalletDialog)->ArgName("laid_out")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
