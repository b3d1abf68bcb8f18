// What a reader pays to write the answers of a room poll: the room record of a version, made
// once by its first reader, and the head of every state document.
#include <benchmark/benchmark.h>

#include "server/api/Documents.h"
#include "server/rules/Engine.h"
#include "server/rules/Game.h"

namespace {

constexpr int64_t kStart = 1'800'000'000'000;

// A room of four computer players five minutes into a quick game: deeds owned and built, a
// full story.
server::Room MidGame() {
    server::Room room;
    room.id = "ABCDEFGH";
    room.status = server::RoomStatus::Playing;
    room.isPublic = true;
    room.hostId = "b0";
    room.fee = 10;
    room.pot = 40;
    std::vector<rules::Seat> seats;
    for (int s = 0; s < 4; ++s) {
        std::string id = "b", name = "رایانه ";
        id += std::to_string(s);
        name += std::to_string(s + 1);
        seats.push_back({id, name, true});
        room.members.push_back({id, name, true, 10, true});
    }
    room.game = rules::NewGame(seats, rules::Mode::Quick, 3, kStart, rules::Settings{});
    for (int64_t t = kStart; t < kStart + 300'000; t += 600) rules::Tick(*room.game, t, rules::Settings{});
    return room;
}

// The first reader of a version writes its record.
void BM_RoomRecord(benchmark::State& state) {
    const server::Room room = MidGame();
    size_t bytes = 0;
    for (auto _ : state) {
        server::RoomText text;
        bytes = text.Record(room).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RoomRecord);

// The same with the compressed form, which the first reader taking gzip or deflate makes.
void BM_RoomRecordDeflated(benchmark::State& state) {
    const server::Room room = MidGame();
    size_t bytes = 0;
    for (auto _ : state) {
        server::RoomText text;
        bytes = text.Deflated(room).bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RoomRecordDeflated);

void BM_LobbyRecord(benchmark::State& state) {
    server::Room room = MidGame();
    room.game.reset();
    room.status = server::RoomStatus::Lobby;
    room.startAtMs = kStart;
    for (auto _ : state) {
        server::RoomText text;
        benchmark::DoNotOptimize(text.Record(room).size());
    }
}
BENCHMARK(BM_LobbyRecord);

// Every poll: the head of its document and the whole answer from the room's text.
void BM_PollAnswer(benchmark::State& state) {
    const server::Room room = MidGame();
    server::RoomText text;
    server::Account account;
    account.id = "u1";
    account.name = "آرمان";
    account.gold = 120;
    account.profileText = server::ProfileText(account);
    for (auto _ : state) {
        std::string body = server::StateDocumentHead(kStart, account, &room);
        body = body + text.Record(room) + server::StateDocumentTail(room);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_PollAnswer);

}  // namespace
