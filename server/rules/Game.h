#pragma once
// The state of one game: every field the engine needs to go on from where it stopped.
// ToJson/FromJson (Engine.h) store all of it, the random source's state included, so a
// stored game goes on exactly as the running one would have.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/rules/Engine.h"
#include "server/rules/Story.h"

namespace rules {

inline constexpr int kTiles = 40;
inline constexpr int kMaxLevel = 5;    // level 5 is the hotel
inline constexpr int kLogLines = 200;  // the story keeps this many last lines
inline constexpr int kJailTile = 10;
inline constexpr int kBank = -1;  // the bank as owner, creditor or payer
inline constexpr int kQuickRounds = 40;
inline constexpr int kClassicRounds = 200;

// The room's seeded random source (xoshiro256**, seeded through splitmix64).
struct Rng {
    std::array<uint64_t, 4> s{};
    void Seed(uint64_t seed);
    uint64_t Next();
    int Below(int n);  // uniform in [0, n), n > 0
};

struct Player {
    std::string id;
    std::string name;
    bool bot = false;
    bool out = false;
    int cash = 0;
    int position = 0;
    bool inJail = false;
    int jailRolls = 0;      // failed rolls for a double while in jail
    int releaseCards = 0;   // get-out-of-jail cards held
    int missedTurns = 0;    // deadlines passed in a row without the player acting
    int doublesStreak = 0;  // doubles rolled in a row this turn
};

struct Deed {
    int owner = kBank;  // seat index, kBank while unowned
    int level = 0;      // 0 bare, 1..4 houses, 5 the hotel
    bool mortgaged = false;
};

struct Auction {
    bool active = false;
    int tile = -1;
    int bid = 0;               // highest bid so far (0 before the first)
    int bidder = -1;           // seat of the highest bidder, -1 before the first
    std::vector<bool> passed;  // per seat: withdrew from this auction
    int64_t deadlineMs = 0;    // closes then unless a bid comes first
};

// A pending sell offer: seat `from` offers its deed `giveTile` to seat `to` for `takeCash`.
struct Trade {
    bool active = false;
    int from = -1;
    int to = -1;
    int giveTile = -1;
    int takeCash = 0;
    int giveCash = 0;
    int64_t madeMs = 0;     // a computer player answers it at the first Tick after this
    int64_t expiresMs = 0;  // an unanswered offer lapses then
};

enum class Phase {
    Roll,     // the player on turn must roll ("roll")
    Offer,    // an unowned deed is offered: buy or auction ("buy")
    Auction,  // the offered deed is on auction ("auction")
    Act,      // after the move: build, mortgage, trade, end the turn ("act")
    Over,     // the game has ended ("over")
};

// One movement of credit during the last Act or Tick, for audits; it is not stored.
enum class Flow {
    Salary,
    Tax,
    Card,
    Buy,
    Bid,
    Rent,
    Build,
    SellBuilding,
    Mortgage,
    Redeem,
    Bail,
    Trade,
    Bankrupt
};
struct Transfer {
    int from = kBank;  // seat or kBank
    int to = kBank;    // seat or kBank
    int amount = 0;
    Flow kind = Flow::Card;
    int tile = -1;  // the deed it concerns, or -1
};

struct Game {
    Mode mode = Mode::Quick;
    int maxRounds = kQuickRounds;  // rounds after which the game ends
    std::vector<Player> players;   // in seat order
    std::array<Deed, kTiles> deeds{};
    Auction auction;
    Trade trade;
    int diceA = 0;
    int diceB = 0;
    Phase phase = Phase::Roll;
    bool rolledDouble = false;  // the last roll was a double: the player rolls again
    int offered = -1;           // tile offered to the player on turn, -1 for none
    int turn = 0;               // seat whose turn it is
    int turnCount = 0;          // completed rounds
    Story log;                  // story lines, newest last
    int64_t deadlineMs = 0;     // the turn's deadline
    int64_t botAtMs = 0;        // when the computer player due (on turn or in the auction) moves
    bool timedOut = false;      // the deadline passed: the server plays this turn to its end
    std::vector<int> winners;   // seats, set when the game is over
    uint64_t seed = 0;
    Rng rng;
    // The credit moved by the last Act or Tick (cleared at their start; not stored).
    std::vector<Transfer> moves;
};

// The extra calls that tests, benchmarks and the server may use.
// Whether seat `seat` still plays.
bool Active(const Game& game, int seat);
// Credit plus deeds at their price (mortgaged at half) plus buildings at their cost.
int Fortune(const Game& game, int seat);
// The phase as the room record shows it ("roll", "buy", "auction", "act", "over").
const char* PhaseName(Phase phase);
// The random-event cards: how many there are, and the story text of each.
int CardCount();
const char* CardText(int card);

}  // namespace rules
