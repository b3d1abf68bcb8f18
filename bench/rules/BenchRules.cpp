// Whole games of computer players per second on one core, and the cost of storing a game.
#include <benchmark/benchmark.h>

#include "server/rules/Engine.h"
#include "server/rules/Game.h"
#include "text/JsonWriter.h"

namespace {

// Games run on a made-up clock that starts here, so no benchmark waits for real time to pass.
constexpr int64_t kStart = 1'800'000'000'000;

// Ids count from 0 and names from 1: the first seat is "b0" with the number 1 in its name. The
// same arguments give the same seats, seed and start time.
rules::Game NewBotGame(int players, rules::Mode mode, uint64_t seed) {
    std::vector<rules::Seat> seats;
    for (int s = 0; s < players; ++s) {
        std::string id = "b", name = "رایانه ";
        id += std::to_string(s);
        name += std::to_string(s + 1);
        seats.push_back({id, name, true});
    }
    return rules::NewGame(seats, mode, seed, kStart, rules::Settings{});
}

// Plays `g` to its end in place, jumping the clock from event to event, and returns the number of
// Tick calls.
int64_t PlayOut(rules::Game& g) {
    const rules::Settings settings;
    int64_t now = kStart, steps = 0;
    while (!rules::Finished(g)) {
        // The clock moves at least 1 ms per step, even when the next event is not later than now:
        // at 1000, an event at 1000 gives 1001, one at 1600 gives 1600.
        now = std::max(now + 1, rules::NextEventMs(g));
        rules::Tick(g, now, settings);
        ++steps;
    }
    return steps;
}

void Games(benchmark::State& state, rules::Mode mode) {
    const int players = static_cast<int>(state.range(0));
    uint64_t seed = 1;
    int64_t steps = 0;
    for (auto _ : state) {
        // Each iteration plays another seed (1, 2, 3, ...), so the figure averages over different
        // games; setting up the game is timed too.
        rules::Game g = NewBotGame(players, mode, seed++);
        steps += PlayOut(g);
        benchmark::DoNotOptimize(g.turnCount);
    }
    state.SetItemsProcessed(state.iterations());  // games
    state.counters["ticks/game"] =
        benchmark::Counter(static_cast<double>(steps) / static_cast<double>(state.iterations()));
}

void BM_QuickGame(benchmark::State& state) {
    Games(state, rules::Mode::Quick);
}
void BM_ClassicGame(benchmark::State& state) {
    Games(state, rules::Mode::Classic);
}
BENCHMARK(BM_QuickGame)->Arg(2)->Arg(4);
BENCHMARK(BM_ClassicGame)->Arg(4);

// What the server pays per request to keep a game: store it (its story apart) and read it back.
void BM_StoreRoundTrip(benchmark::State& state) {
    rules::Game g = NewBotGame(4, rules::Mode::Quick, 3);
    const rules::Settings settings;
    // Untimed preparation: 500 ticks, 600 ms apart, the last at kStart + 299'400.
    for (int64_t t = kStart; t < kStart + 300'000; t += 600) rules::Tick(g, t, settings);
    for (auto _ : state) {
        // A new string each time, so the timing includes growing its buffer.
        std::string text;
        rules::AppendJson(g, text, rules::StoryForm::Apart);
        auto back = rules::FromJson(rules::json::parse(text));
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_StoreRoundTrip);

// What a change pays to copy a game with a full story and tell one more line.
void BM_CopyAndTell(benchmark::State& state) {
    rules::Game g = NewBotGame(4, rules::Mode::Quick, 3);
    const rules::Settings settings;
    for (int64_t t = kStart; t < kStart + 300'000; t += 600) rules::Tick(g, t, settings);
    for (auto _ : state) {
        // A fresh copy each time leaves `g` and its story unchanged, so every iteration does the
        // same work.
        rules::Game copy = g;
        copy.log.Append("یک خط دیگر از داستان بازی");
        copy.log.KeepLast(rules::kLogLines);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyAndTell);

void BM_RoomFields(benchmark::State& state) {
    rules::Game g = NewBotGame(4, rules::Mode::Quick, 3);
    const rules::Settings settings;
    for (int64_t t = kStart; t < kStart + 300'000; t += 600) rules::Tick(g, t, settings);
    for (auto _ : state) {
        std::string room;
        text::JsonWriter w(room);
        // The braces are written here, around the fields that RoomFields adds.
        w.Open('{');
        rules::RoomFields(g, 50, w);
        w.Close('}');
        benchmark::DoNotOptimize(room);
    }
}
BENCHMARK(BM_RoomFields);

}  // namespace
