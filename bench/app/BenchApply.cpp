// Apply of the room poll's answer in a four-player late game (about 30 KB): unchanged (the common
// case, every 1.5 s) and changed (through Render).
#include <benchmark/benchmark.h>

#include <string>

#include "app/JsonText.h"
#include "tests/support/AppFixture.h"

using namespace testing_support;

namespace {

std::string UserId(int n) {
    std::string id = "u";
    id += std::to_string(n);
    return id;
}

const char* const kStreets[] = {"خیابان ولیعصر", "میدان آزادی",   "بازار بزرگ", "پل طبیعت",
                                "برج میلاد",     "خیابان انقلاب", "کوچه باغ",   "میدان نقش جهان"};

// Nothing here is random, so two calls with the same cash give equal rooms. The time in now lands
// beside the room, not inside it, so it never enters the room text that Apply compares.
Json LateGame(int cashOfFirst, const std::string& now) {
    Json d = Json::object();
    d["serverNow"] = now;
    d["profile"] = AppFixture::Profile("سارا", 245, "u1");
    Json room = Json::object();
    room["id"] = "QX7KD2PA";
    room["status"] = "playing";
    room["public"] = false;
    room["password"] = "482913";
    room["hostId"] = "u1";
    room["fee"] = 25;
    Json players = Json::array();
    const char* names[] = {"سارا", "نیما", "مریم", "کاوه"};
    // Only the first player's cash follows the argument, so one number decides whether two rooms
    // differ. For i = 3 the cash is 900 + 411 = 1311 and the position 33.
    for (int i = 0; i < 4; ++i)
        players.push_back(Json{{"id", UserId(i + 1)},
                               {"name", names[i]},
                               {"out", false},
                               {"cash", i == 0 ? cashOfFirst : 900 + 137 * i},
                               {"position", (i * 11) % 40}});
    room["players"] = players;
    room["turn"] = 2;
    room["turnCount"] = 131;
    room["pot"] = 100;
    room["phase"] = "roll";
    room["offered"] = nullptr;
    room["auction"] = nullptr;
    room["trade"] = nullptr;
    room["diceA"] = 4;
    room["diceB"] = 6;
    // Deeds are keyed by the tile index as text. Tile 7 gives owner u4, level 1 and mortgaged
    // true.
    Json deeds = Json::object();
    for (int t = 0; t < 40; ++t)
        deeds[std::to_string(t)] =
            Json{{"owner", UserId(t % 4 + 1)}, {"level", t % 6}, {"mortgaged", t % 7 == 0}};
    room["deeds"] = deeds;
    Json log = Json::array();
    // For i = 59 the line names turn 129, 6 steps, a rent of 150 and 1167 left. The payee is the
    // next name, wrapping round, so nobody pays himself.
    for (int i = 0; i < 60; ++i)
        log.push_back(std::string(names[i % 4]) + " در نوبت " + std::to_string(70 + i) + " تاس ریخت، " +
                      std::to_string(i % 11 + 2) + " خانه جلو رفت و روی " + kStreets[i % 8] + " ایستاد؛ " +
                      std::to_string(25 * (i % 9 + 1)) + " اعتبار اجاره به " + names[(i + 1) % 4] +
                      " پرداخت کرد و اکنون " + std::to_string(400 + 13 * i) +
                      " اعتبار دارد؛ سپس نوبت به بازیکن بعدی رسید و شهر آرام شد.");
    room["log"] = log;
    room["winnerId"] = "";
    room["deadline"] = "2024-05-01T12:00:45Z";
    d["room"] = room;
    // The board is a sibling of the room: Apply compares it on its own and keeps the copy it holds
    // while the text is the same.
    Json board = Json::array();
    const char* kinds[] = {"start",   "property", "card", "property", "tax",
                           "station", "property", "card", "property", "jail"};
    for (int t = 0; t < 40; ++t)
        board.push_back(Json{
            {"index", t},
            {"name", std::string(kStreets[t % 8]) + " شمالی، بلوک " + std::to_string(t) + "، محله قدیمی"},
            {"color", "#E9C77D"},
            {"kind", kinds[t % 10]},
            {"price", 60 + 10 * t},
            {"rent", 2 + t},
            {"group", t / 5}});
    d["board"] = board;
    return d;
}

struct Bench {
    AppFixture f{{.token = "t"}};
    Bench() {
        // The route has to stand before the frames run, so that a profile request made during them
        // finds its answer.
        f.http.Route("GET", "/api/me", Reply(AppFixture::HomeDocument()));
        f.Frames(3);
        f.http.ClearRoutes();
        f.app().PollAt(1e9f);
    }
};

void BM_ApplyUnchanged(benchmark::State& state) {
    Bench b;
    const Json first = LateGame(1500, "2024-05-01T12:00:00Z");
    const Json second = LateGame(1500, "2024-05-01T12:00:01.5Z");  // only the server's clock moved
    // Makes the room the held one before timing starts. Each timed Apply then finds the same room,
    // skips writing the fingerprint and returns before Render, but still copies the whole
    // document.
    b.f.ApplyState(first);
    state.counters["bytes"] = static_cast<double>(app::json_text::Compact(first).size());
    bool flip = false;
    for (auto _ : state) {
        b.f.app().Apply(flip ? first : second);
        flip = !flip;
    }
}
BENCHMARK(BM_ApplyUnchanged);

// Cash swings between 1500 and 1450, so every pass writes a new fingerprint and rebuilds. The
// first pass also moves from the home document into the room and stores the board.
void BM_ApplyChangedThroughRender(benchmark::State& state) {
    Bench b;
    const Json first = LateGame(1500, "2024-05-01T12:00:00Z");
    const Json second = LateGame(1450, "2024-05-01T12:00:01.5Z");
    bool flip = false;
    for (auto _ : state) {
        b.f.app().Apply(flip ? first : second);
        flip = !flip;
        // No frame runs inside this loop, so without the flush the destroyed pages would pile up
        // in the scene. Its cost is part of the measured time.
        b.f.scene->FlushRemovals();  // the old page goes, as before the next frame is drawn
    }
}
BENCHMARK(BM_ApplyChangedThroughRender);

// What the poll adds before Apply: reading the answer's text.
void BM_ParsePollAnswer(benchmark::State& state) {
    const std::string text = app::json_text::Compact(LateGame(1500, "2024-05-01T12:00:00Z"));
    // The parsed result is otherwise unused; DoNotOptimize keeps the compiler from dropping the
    // work. Freeing the document is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(app::json_text::ParseObject(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePollAnswer);

}  // namespace
