// The writer's own cost per game action, without HTTP: a change copies the room, the engine
// moves, and the batch's transaction writes the rooms (and their stories) to SQLite and
// publishes them. 2000 running games of four computer players, actions spread over them,
// committed in batches of 1 (a quiet server) and 16 (a busy one). Run it pinned to a core
// (taskset): the figure is CPU time per action.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/model/State.h"
#include "server/rules/Engine.h"
#include "server/rules/Game.h"
#include "server/storage/sqlite/SqliteStore.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int kRooms = 2000;
constexpr int64_t kStart = 1'800'000'000'000;

rules::Game NewBotGame(uint64_t seed, int64_t now) {
    std::vector<rules::Seat> seats;
    for (int s = 0; s < 4; ++s)
        seats.push_back({"bot-" + std::to_string(s), "رایانه " + std::to_string(s + 1), true});
    return rules::NewGame(seats, rules::Mode::Classic, seed, now, rules::Settings{});
}

struct World {
    support::TempFolder dir{"velmora-bench-writer"};
    std::unique_ptr<server::SqliteStore> store;
    server::State state;
    std::vector<std::string> ids;
    int64_t now = kStart;

    World() {
        if (!dir.Ok()) std::abort();
        store = std::move(server::SqliteStore::Open(dir.File("bench.db")).Value());
        server::Change change(state, *store, now);
        for (int i = 0; i < kRooms; ++i) {
            server::Room room;
            room.id = "ROOM" + std::to_string(100000 + i);
            room.status = server::RoomStatus::Playing;
            room.mode = rules::Mode::Classic;
            for (int s = 0; s < 4; ++s)
                room.members.push_back(
                    {"bot-" + std::to_string(s), "رایانه " + std::to_string(s + 1), true, 0, true});
            room.game = NewBotGame(static_cast<uint64_t>(i + 1), now);
            ids.push_back(room.id);
            change.AddRoom(std::move(room));
        }
        if (!change.Commit()) std::abort();
    }
    ~World() { store.reset(); }
};

void BM_WriterActions(benchmark::State& state) {
    const size_t batchSize = static_cast<size_t>(state.range(0));
    World world;
    const rules::Settings settings;
    size_t next = 0, batches = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        world.now += 10;
        server::Change batch(world.state, *world.store, world.now);
        for (size_t k = 0; k < batchSize; ++k) {
            const std::string& id = world.ids[next++ % world.ids.size()];
            server::Change change(batch, world.now);
            server::Room* room = change.EditRoom(id);
            rules::Game& game = *room->game;
            int64_t told = game.log.Told();
            rules::Tick(game, std::max(world.now, rules::NextEventMs(game)), settings);
            if (rules::Finished(game)) game = NewBotGame(next, world.now);
            lines += game.log.Told() - told;
            if (!change.Commit()) std::abort();
        }
        if (!batch.Commit()) state.SkipWithError("the commit failed");
        // About as often as the server's writer does, the log is started over (about 4096
        // pages); the copying back is the checkpointer's in the server, and is not counted.
        if (++batches % (2048 / batchSize) == 0) {
            state.PauseTiming();
            if (!world.store->CutLog()) state.SkipWithError("the log was not cut");
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batchSize));
    state.counters["lines/action"] =
        static_cast<double>(lines) / static_cast<double>(state.iterations() * batchSize);
}
BENCHMARK(BM_WriterActions)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
