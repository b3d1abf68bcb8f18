#pragma once
// The rules engine: pure code. A game state in, an action (and the room's own seeded
// random source, which lives inside the state) in, a new state and story lines out.
// No I/O, no clock of its own: callers pass the time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace text {
class JsonWriter;
}  // namespace text

namespace rules {

using json = nlohmann::ordered_json;

// Turn lengths and other knobs the server sets from its flags.
struct Settings {
    int turnSeconds = 30;     // a player's turn, from its start to its deadline
    int auctionSeconds = 15;  // an auction, from its last bid
    int botDelayMs = 1200;    // how long a computer player "thinks" before each move (under 2 s)
    int startCash = 1500;     // credit each player starts with
};

// The game's length, which the player picks: quick (40 rounds) or classic (200).
enum class Mode : uint8_t { Quick, Classic };

// A mode's name, as the client asks for it and the stored game and room keep it; the only
// place that spells them.
constexpr std::string_view ModeName(Mode mode) {
    return mode == Mode::Classic ? "classic" : "quick";
}
// The mode a name stands for; none for any other text.
constexpr std::optional<Mode> ModeNamed(std::string_view name) {
    if (name == "quick") return Mode::Quick;
    if (name == "classic") return Mode::Classic;
    return std::nullopt;
}

struct Seat {
    std::string id;
    std::string name;
    bool bot = false;
};

// The whole state of one running (or ended) game. Its fields are the engine's own;
// the server stores it through AppendJson/FromJson and shows it through RoomFields.
struct Game;             // defined in Game.h
struct Rng;              // the game's seeded random source, Game.h
using text::JsonWriter;  // text/JsonWriter.h

// Where the dice and the random-event cards come from. The engine draws from the game's own
// seeded source (SeededChance), which is part of the stored state, so that a stored game goes
// on as the running one would have; Act and Tick also take another one (a test scripts the
// rolls). The engine keeps what it is given in range: dice at 1..6, cards in the card table.
class Chance {
  public:
    virtual ~Chance() = default;
    // Two dice for the player on turn.
    virtual std::pair<int, int> Dice(Rng& rng) = 0;
    // A random-event card: an index into the card table (CardCount(), Game.h).
    virtual int Card(Rng& rng) = 0;
};
// Dice and cards from `rng`, the game's own source.
Chance& SeededChance();

// What the engine answers to an action.
struct Outcome {
    bool ok = false;
    std::string error;  // a short Persian sentence for the player when !ok
};

// A new game for these players in seat order, starting now.
Game NewGame(const std::vector<Seat>& seats, Mode mode, uint64_t seed, int64_t nowMs,
             const Settings& settings);

// One player's action: the request body of the room's action endpoint ("roll", "end", "buy",
// "auction", "pass", "bid" + amount, "build"/"sell"/"mortgage" + tile, "trade" + tile, target,
// takeCash, "acceptTrade", "rejectTrade", "bail"). An illegal or malformed action changes nothing
// and answers !ok with an error text.
Outcome Act(Game& game, const std::string& playerId, const json& action, int64_t nowMs,
            const Settings& settings);
Outcome Act(Game& game, const std::string& playerId, const json& action, int64_t nowMs,
            const Settings& settings, Chance& chance);

// Lets time pass: plays the computer players whose moment has come and the deadlines that have
// passed (safe play for an absent player, auction ends). Returns true when the game changed.
bool Tick(Game& game, int64_t nowMs, const Settings& settings);
bool Tick(Game& game, int64_t nowMs, const Settings& settings, Chance& chance);

// The player gives up (leaves a running game): bankrupt and out, deeds back to the bank.
void Surrender(Game& game, const std::string& playerId, int64_t nowMs, const Settings& settings);

// After a restart: every pending deadline starts afresh from now.
void FreshDeadlines(Game& game, int64_t nowMs, const Settings& settings);

bool Finished(const Game& game);
// The winners of a finished game (several on a tie), in seat order.
std::vector<std::string> Winners(const Game& game);
// The earliest time at which Tick may have something to do (a deadline or a computer move);
// it may lie in the past (an offer for a computer player is answered at the next Tick), and it is
// INT64_MAX once the game is over.
int64_t NextEventMs(const Game& game);

// Storage: the full state, round-trip exact (FromJson(ToJson(g)) behaves as g). A stored form
// without the story ("log") reads back with an empty one.
json ToJson(const Game& game);
std::optional<Game> FromJson(const json& stored);
// The story inside the stored form, or left out: the server keeps it apart, line by line.
enum class StoryForm { Inside, Apart };
// The text of ToJson(game), written straight into `out` without building the tree first: the
// server stores the game on every change.
void AppendJson(const Game& game, std::string& out, StoryForm story = StoryForm::Inside);

// The game's keys of the client's room record, written as members of the object that `room`
// has open: players (id, name, out, cash, position), turn, turnCount, phase, offered, auction,
// trade, diceA, diceB, deeds, log (the newest `logLines` story lines), winnerId, deadline
// (ISO 8601 UTC with milliseconds). The same keys before the start: LobbyFields (View.h).
void RoomFields(const Game& game, size_t logLines, JsonWriter& room);

// The 40 tile records of the board: index, name, color, kind, price, rent, group.
const json& Board();

}  // namespace rules
