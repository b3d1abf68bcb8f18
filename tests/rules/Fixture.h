#pragma once
// Small hand-made games for the rules tests: seats "p0".."pN", scripted dice, placed deeds.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "server/rules/Board.h"
#include "server/rules/Engine.h"
#include "server/rules/Game.h"
#include "text/JsonWriter.h"

namespace rules::testing {

inline constexpr int64_t kStart = 1'800'000'000'000;  // a fixed "now" for new games

inline Settings TestSettings() {
    return Settings{};
}

// Built by appending: g++ 12 at -O3 warns falsely about "literal" + std::to_string(...).
inline std::string Text(const char* head, int n) {
    std::string text = head;
    text += std::to_string(n);
    return text;
}

inline std::string Id(int seat) {
    return Text("p", seat);
}

// A game of `players` seats; `bots` of them (the last ones) are computer players.
inline Game MakeGame(int players, int bots = 0, uint64_t seed = 7, Mode mode = Mode::Quick) {
    std::vector<Seat> seats;
    for (int s = 0; s < players; ++s)
        seats.push_back(Seat{Id(s), Text("بازیکن ", s + 1), s >= players - bots});
    return NewGame(seats, mode, seed, kStart, TestSettings());
}

// Dice and cards written in advance, front first; past the script, the game's own source.
class ScriptedChance final : public Chance {
  public:
    ScriptedChance(std::deque<std::pair<int, int>> dice = {}, std::deque<int> cards = {})
        : dice_(std::move(dice)), cards_(std::move(cards)) {}
    std::pair<int, int> Dice(Rng& rng) override {
        if (dice_.empty()) return SeededChance().Dice(rng);
        auto next = dice_.front();
        dice_.pop_front();
        return next;
    }
    int Card(Rng& rng) override {
        if (cards_.empty()) return SeededChance().Card(rng);
        int next = cards_.front();
        cards_.pop_front();
        return next;
    }

  private:
    std::deque<std::pair<int, int>> dice_;
    std::deque<int> cards_;
};

inline json Action(const std::string& name) {
    return json{{"action", name}};
}
inline json TileAction(const std::string& name, int tile) {
    return json{{"tile", tile}, {"action", name}};
}

inline Outcome Do(Game& g, int seat, const json& action, int64_t now = kStart) {
    return Act(g, Id(seat), action, now, TestSettings());
}

// The player on turn rolls these dice, and draws these cards where the move lands on a card tile.
inline Outcome RollDice(Game& g, int a, int b, int64_t now = kStart, std::deque<int> cards = {}) {
    ScriptedChance chance({{a, b}}, std::move(cards));
    return Act(g, Id(g.turn), Action("roll"), now, TestSettings(), chance);
}

inline void Own(Game& g, int tile, int seat, int level = 0, bool mortgaged = false) {
    g.deeds[tile] = Deed{seat, level, mortgaged};
}

// Gives a whole colour group to a player, at one level.
inline void OwnGroup(Game& g, int group, int seat, int level = 0) {
    int count = 0;
    const auto& tiles = GroupTiles(group, count);
    for (int i = 0; i < count; ++i) Own(g, tiles[i], seat, level);
}

inline bool LogHas(const Game& g, const std::string& text) {
    for (const std::string& line : g.log)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

inline std::string Dump(const Game& g) {
    return ToJson(g).dump();
}

// The game's keys of the client's room record, whole story included, read back.
inline json RoomView(const Game& g) {
    std::string text;
    JsonWriter w(text);
    w.Open('{');
    RoomFields(g, static_cast<size_t>(kLogLines), w);
    w.Close('}');
    return json::parse(text);
}

}  // namespace rules::testing
