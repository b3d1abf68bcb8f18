// The stored form of a game.
#include "server/rules/Core.h"
#include "text/JsonWriter.h"

namespace rules {

namespace {

// Turns a whole game into its stored JSON and back. ToJson builds a json tree, AppendJson writes
// the same keys as text straight into a string and can leave the log out, and FromJson reads
// either result into a game or returns nothing. FromJson pulls members through one Reader, whose
// flag gathers failures while reading goes on, and asks Consistent last, when the single values
// have been range-checked. The players are read before whatever refers to a seat, because their
// count bounds those indexes. A key that FromJson demands through Reader makes stored games
// without that key unreadable.
constexpr int kStoreVersion = 1;

// The scripted keys: "forcedDice" and "forcedCards" once held dice and cards a test had scripted into
// the game; the script is now a Chance handed to Act and Tick (Engine.h), never part of the game.
// The keys stay in the stored form, always empty, so that version 1 is one form: a server of an
// earlier build, which requires them, reads what this one stores. A stored game that has scripts
// in them (only tests ever wrote one) reads back as before and draws from its seeded source.

// Reads members of stored objects; any missing or mistyped value marks the whole read failed.
struct Reader {
    // Goes from true to false and is not set back, so a run of reads can be judged by one test at
    // the end. Until then a failed read hands back a harmless fallback value.
    bool ok = true;
    const json* Get(const json& j, const char* key) {
        if (!j.is_object()) {
            ok = false;
            return nullptr;
        }
        auto it = j.find(key);
        if (it == j.end()) {
            ok = false;
            return nullptr;
        }
        // Points into `j` itself, so it is good for as long as that value lives unchanged.
        return &*it;
    }
    // On failure the comma expression sets the flag and yields `lo`, so even a failed read gives a
    // number inside the caller's range.
    int64_t I64(const json& j, const char* key, int64_t lo, int64_t hi) {
        const json* v = Get(j, key);
        if (!v || !v->is_number_integer()) return ok = false, lo;
        // Must come before the signed read: 18446744073709551615 would turn into -1 there and pass
        // as a valid value wherever `lo` is -1.
        if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return ok = false, lo;
        int64_t x = v->get<int64_t>();
        if (x < lo || x > hi) return ok = false, lo;
        return x;
    }
    // Both bounds are ints, so whatever I64 returns fits and the cast loses nothing.
    int Int(const json& j, const char* key, int lo, int hi) { return static_cast<int>(I64(j, key, lo, hi)); }
    uint64_t U64(const json& j, const char* key) {
        const json* v = Get(j, key);
        if (!v || !v->is_number_unsigned()) {
            // A json value built in memory from a signed int is held as signed even when it is 5,
            // while the parser holds 5 as unsigned. Both are taken; a negative number fails.
            if (v && v->is_number_integer() && v->get<int64_t>() >= 0)
                return static_cast<uint64_t>(v->get<int64_t>());
            return ok = false, 0;
        }
        return v->get<uint64_t>();
    }
    bool Bool(const json& j, const char* key) {
        const json* v = Get(j, key);
        if (!v || !v->is_boolean()) return ok = false, false;
        return v->get<bool>();
    }
    std::string Str(const json& j, const char* key) {
        const json* v = Get(j, key);
        if (!v || !v->is_string()) return ok = false, std::string();
        return v->get<std::string>();
    }
    const json& Array(const json& j, const char* key) {
        // Static because a reference to it is returned. A caller looping over a failed read gets
        // an empty array and does nothing, with the failure kept in `ok`.
        static const json empty = json::array();
        const json* v = Get(j, key);
        if (!v || !v->is_array()) return ok = false, empty;
        return *v;
    }
};

constexpr int kIntMax = 2147483647;
// Two times within this bound can be added or subtracted without overflowing int64_t, as the
// result stays within INT64_MAX / 2.
constexpr int64_t kTimeMax = INT64_MAX / 4;

bool PhaseFromName(const std::string& name, Phase& phase) {
    // Compares with PhaseName, which the writers use as well, so the two directions share one
    // spelling. A phase absent from this list could be stored but not read back. Without a match
    // `phase` keeps its value.
    for (Phase p : {Phase::Roll, Phase::Offer, Phase::Auction, Phase::Act, Phase::Over}) {
        if (name == PhaseName(p)) {
            phase = p;
            return true;
        }
    }
    return false;
}

// Whether a read game holds together: every index points where it may.
bool Consistent(const Game& g) {
    // Relies on FromJson's ranges: the lower bounds of turn and of deed owners are not tested
    // again here.
    int n = static_cast<int>(g.players.size());
    if (g.phase != Phase::Over && (n < 2 || g.turn >= n)) return false;
    // For a finished game, which may have no players at all: max(0, 1) then leaves 0 as the one
    // turn accepted.
    if (g.turn >= std::max(n, 1)) return false;
    // The player on turn may be out during an auction, because AfterMove and AfterOut (Turn.cpp)
    // hold back EndTurn while one is active. The test above has already shown that turn is a valid
    // index here.
    if (g.phase != Phase::Over && g.phase != Phase::Auction && g.players[static_cast<size_t>(g.turn)].out)
        return false;
    for (int t = 0; t < kTiles; ++t) {
        const Deed& d = g.deeds[t];
        // A tile held by the bank carries no level and no mortgage.
        if (d.owner == kBank) {
            if (d.level != 0 || d.mortgaged) return false;
            continue;
        }
        // The owner is compared with n before it indexes players. A player who is out may own
        // nothing.
        if (!IsDeed(t) || d.owner >= n || g.players[static_cast<size_t>(d.owner)].out) return false;
        if (d.level > 0 && (!IsStreet(t) || d.mortgaged)) return false;
    }
    if (g.phase == Phase::Offer && (!IsDeed(g.offered) || g.deeds[g.offered].owner != kBank)) return false;
    // Outside Phase::Offer the tile must be -1, as StartTurn and FinishGame leave it.
    if (g.phase != Phase::Offer && g.offered != -1) return false;
    const Auction& a = g.auction;
    // The active flag and the phase must agree both ways, except in a finished game.
    if (a.active != (g.phase == Phase::Auction) && g.phase != Phase::Over) return false;
    // A running auction needs a tile still held by the bank and one passed flag per seat. A bidder
    // of -1 is let through. An auction that is not active may hold a list of another length.
    if (a.active && (!IsDeed(a.tile) || g.deeds[a.tile].owner != kBank ||
                     static_cast<int>(a.passed.size()) != n || a.bidder >= n))
        return false;
    const Trade& t = g.trade;
    // FromJson lets both seats be -1, which suits a trade that is not active; an active one must
    // name two real seats.
    if (t.active && (t.from >= n || t.to >= n || t.from < 0 || t.to < 0 || !ValidTile(t.giveTile)))
        return false;
    for (int s : g.winners)
        if (s < 0 || s >= n) return false;
    return true;
}

json LogArray(const Game& g) {
    json lines = json::array();
    for (const std::string& line : g.log) lines.push_back(line);
    return lines;
}

}  // namespace

// Gives the tree form, with the log included. Its keys have to stay in step with AppendJson, since
// FromJson reads both.
json ToJson(const Game& g) {
    json j;
    j["version"] = kStoreVersion;
    j["mode"] = std::string(ModeName(g.mode));
    j["maxRounds"] = g.maxRounds;
    j["seed"] = g.seed;
    j["rng"] = json::array({g.rng.s[0], g.rng.s[1], g.rng.s[2], g.rng.s[3]});
    json players = json::array();
    for (const Player& p : g.players)
        players.push_back({{"id", p.id},
                           {"name", p.name},
                           {"bot", p.bot},
                           {"out", p.out},
                           {"cash", p.cash},
                           {"position", p.position},
                           {"inJail", p.inJail},
                           {"jailRolls", p.jailRolls},
                           {"releaseCards", p.releaseCards},
                           {"missedTurns", p.missedTurns},
                           {"doublesStreak", p.doublesStreak}});
    j["players"] = std::move(players);
    // Each deed as [owner, level, mortgaged]: forty of them go into every stored version.
    json deeds = json::array();
    for (const Deed& d : g.deeds) deeds.push_back(json::array({d.owner, d.level, d.mortgaged}));
    j["deeds"] = std::move(deeds);
    json passed = json::array();
    for (bool b : g.auction.passed) passed.push_back(b);
    j["auction"] = {{"active", g.auction.active},  {"tile", g.auction.tile},
                    {"bid", g.auction.bid},        {"bidder", g.auction.bidder},
                    {"passed", std::move(passed)}, {"deadlineMs", g.auction.deadlineMs}};
    j["trade"] = {
        {"active", g.trade.active},     {"from", g.trade.from},          {"to", g.trade.to},
        {"giveTile", g.trade.giveTile}, {"takeCash", g.trade.takeCash},  {"giveCash", g.trade.giveCash},
        {"madeMs", g.trade.madeMs},     {"expiresMs", g.trade.expiresMs}};
    j["diceA"] = g.diceA;
    j["diceB"] = g.diceB;
    j["phase"] = PhaseName(g.phase);
    j["rolledDouble"] = g.rolledDouble;
    j["offered"] = g.offered;
    j["turn"] = g.turn;
    j["turnCount"] = g.turnCount;
    j["log"] = LogArray(g);
    j["deadlineMs"] = g.deadlineMs;
    j["botAtMs"] = g.botAtMs;
    j["timedOut"] = g.timedOut;
    j["winners"] = g.winners;
    j["forcedDice"] = json::array();  // the scripted keys, above
    j["forcedCards"] = json::array();
    return j;
}

// Writes the stored form without building a tree first. Each Open needs its Close further down,
// often on another line, so a new field has to be put between the right pair.
void AppendJson(const Game& g, std::string& out, StoryForm story) {
    JsonWriter w(out);
    w.Open('{')
        .Field("version", kStoreVersion)
        .Field("mode", ModeName(g.mode))
        .Field("maxRounds", g.maxRounds);
    w.Field("seed", g.seed).Key("rng").Open('[');
    for (uint64_t s : g.rng.s) w.Value(s);
    w.Close(']').Key("players").Open('[');
    for (const Player& p : g.players) {
        w.Open('{').Field("id", p.id).Field("name", p.name).Field("bot", p.bot).Field("out", p.out);
        w.Field("cash", p.cash).Field("position", p.position).Field("inJail", p.inJail);
        w.Field("jailRolls", p.jailRolls).Field("releaseCards", p.releaseCards);
        w.Field("missedTurns", p.missedTurns).Field("doublesStreak", p.doublesStreak).Close('}');
    }
    w.Close(']').Key("deeds").Open('[');
    for (const Deed& d : g.deeds) w.Open('[').Value(d.owner).Value(d.level).Value(d.mortgaged).Close(']');
    const Auction& a = g.auction;
    w.Close(']').Key("auction").Open('{').Field("active", a.active).Field("tile", a.tile).Field("bid", a.bid);
    w.Field("bidder", a.bidder).Key("passed").Open('[');
    for (bool b : a.passed) w.Value(b);
    w.Close(']').Field("deadlineMs", a.deadlineMs).Close('}');
    const Trade& t = g.trade;
    w.Key("trade").Open('{').Field("active", t.active).Field("from", t.from).Field("to", t.to);
    w.Field("giveTile", t.giveTile).Field("takeCash", t.takeCash).Field("giveCash", t.giveCash);
    w.Field("madeMs", t.madeMs).Field("expiresMs", t.expiresMs).Close('}');
    w.Field("diceA", g.diceA).Field("diceB", g.diceB).Field("phase", std::string(PhaseName(g.phase)));
    w.Field("rolledDouble", g.rolledDouble).Field("offered", g.offered).Field("turn", g.turn);
    w.Field("turnCount", g.turnCount);
    // In another StoryForm the key is left out altogether, which FromJson accepts, giving a game
    // with an empty story.
    if (story == StoryForm::Inside) {
        w.Key("log").Open('[');
        // Walks by iterator, not by range-for, because Plain belongs to the iterator: it tells the
        // writer that this line needs no escaping.
        for (auto line = g.log.begin(); line != g.log.end(); ++line) w.Value(*line, line.Plain());
        w.Close(']');
    }
    w.Field("deadlineMs", g.deadlineMs).Field("botAtMs", g.botAtMs).Field("timedOut", g.timedOut);
    w.Key("winners").Open('[');
    for (int s : g.winners) w.Value(s);
    w.Close(']').Key("forcedDice").Open('[').Close(']');  // the scripted keys, above
    w.Key("forcedCards").Open('[').Close(']').Close('}');
}

// Gives a complete game or nullopt, never a half-read one. Shapes that would break the next step,
// such as a wrong array size, return at once; other failures wait in `r.ok`. Keys it doesn't know
// are ignored.
std::optional<Game> FromJson(const json& j) {
    Reader r;
    Game g;
    // Both tests are needed: when the version is missing, Int returns its lower bound, which is
    // kStoreVersion itself, and only `r.ok` shows the failure.
    if (r.Int(j, "version", kStoreVersion, kStoreVersion) != kStoreVersion || !r.ok) return std::nullopt;
    std::optional<Mode> mode = ModeNamed(r.Str(j, "mode"));
    if (!mode) return std::nullopt;
    g.mode = *mode;
    g.maxRounds = r.Int(j, "maxRounds", 1, 100000);
    g.seed = r.U64(j, "seed");
    const json& rng = r.Array(j, "rng");
    // Also catches a missing or mistyped "rng", whose fallback array has size 0, before the
    // indexing below.
    if (rng.size() != 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
        // Takes the same numbers as Reader::U64, unsigned or signed but not negative.
        if (!rng[i].is_number_unsigned() && !(rng[i].is_number_integer() && rng[i].get<int64_t>() >= 0))
            return std::nullopt;
        g.rng.s[i] = rng[i].get<uint64_t>();
    }
    const json& players = r.Array(j, "players");
    // Sixteen seats at most, which matches the range 0 to 15 for "turn" below.
    if (players.size() > 16) return std::nullopt;
    for (const json& pj : players) {
        Player p;
        p.id = r.Str(pj, "id");
        p.name = r.Str(pj, "name");
        p.bot = r.Bool(pj, "bot");
        p.out = r.Bool(pj, "out");
        p.cash = r.Int(pj, "cash", 0, kIntMax);
        p.position = r.Int(pj, "position", 0, kTiles - 1);
        p.inJail = r.Bool(pj, "inJail");
        p.jailRolls = r.Int(pj, "jailRolls", 0, 3);  // 3: bankrupt by the third roll's bail
        p.releaseCards = r.Int(pj, "releaseCards", 0, 1000);
        p.missedTurns = r.Int(pj, "missedTurns", 0, 3);  // 3: dropped for absence
        // A third double does not stay in the streak: DoRoll sends the player to jail, and
        // SendToJail sets it back to 0.
        p.doublesStreak = r.Int(pj, "doublesStreak", 0, 2);
        g.players.push_back(std::move(p));
    }
    // Bounds the seat indexes from here on. With no players n - 1 is -1, so fields with a range
    // from -1 can hold just that.
    const int n = static_cast<int>(g.players.size());
    const json& deeds = r.Array(j, "deeds");
    if (deeds.size() != kTiles) return std::nullopt;
    for (int t = 0; t < kTiles; ++t) {
        Deed& d = g.deeds[t];
        const json& dj = deeds[t];
        if (dj.is_object()) {  // as stored before: {"owner", "level", "mortgaged"}
            d.owner = r.Int(dj, "owner", kBank, n - 1);
            d.level = r.Int(dj, "level", 0, kMaxLevel);
            d.mortgaged = r.Bool(dj, "mortgaged");
            continue;
        }
        // The array form is checked by hand, size before elements, and fails at once instead of
        // through the flag.
        if (!dj.is_array() || dj.size() != 3 || !dj[0].is_number_integer() || !dj[1].is_number_integer() ||
            !dj[2].is_boolean())
            return std::nullopt;
        int64_t owner = dj[0].get<int64_t>(), level = dj[1].get<int64_t>();
        // Compared while still 64 bits wide: 4294967296 cast to int first would become 0, a real
        // seat.
        if (owner < kBank || owner >= n || level < 0 || level > kMaxLevel) return std::nullopt;
        d.owner = static_cast<int>(owner);
        d.level = static_cast<int>(level);
        d.mortgaged = dj[2].get<bool>();
    }
    const json* aj = r.Get(j, "auction");
    // Guards the dereferences below. A value that is present but not an object passes here and
    // fails in the reads that follow.
    if (!aj) return std::nullopt;
    g.auction.active = r.Bool(*aj, "active");
    g.auction.tile = r.Int(*aj, "tile", -1, kTiles - 1);
    g.auction.bid = r.Int(*aj, "bid", 0, kIntMax);
    g.auction.bidder = r.Int(*aj, "bidder", -1, n - 1);
    for (const json& b : r.Array(*aj, "passed")) {
        if (!b.is_boolean()) return std::nullopt;
        g.auction.passed.push_back(b.get<bool>());
    }
    g.auction.deadlineMs = r.I64(*aj, "deadlineMs", -kTimeMax, kTimeMax);
    const json* tj = r.Get(j, "trade");
    if (!tj) return std::nullopt;
    g.trade.active = r.Bool(*tj, "active");
    g.trade.from = r.Int(*tj, "from", -1, n - 1);
    g.trade.to = r.Int(*tj, "to", -1, n - 1);
    g.trade.giveTile = r.Int(*tj, "giveTile", -1, kTiles - 1);
    g.trade.takeCash = r.Int(*tj, "takeCash", 0, kIntMax);
    g.trade.giveCash = r.Int(*tj, "giveCash", 0, kIntMax);
    g.trade.madeMs = r.I64(*tj, "madeMs", -kTimeMax, kTimeMax);
    g.trade.expiresMs = r.I64(*tj, "expiresMs", -kTimeMax, kTimeMax);
    g.diceA = r.Int(j, "diceA", 0, 6);
    g.diceB = r.Int(j, "diceB", 0, 6);
    if (!PhaseFromName(r.Str(j, "phase"), g.phase)) return std::nullopt;
    g.rolledDouble = r.Bool(j, "rolledDouble");
    g.offered = r.Int(j, "offered", -1, kTiles - 1);
    g.turn = r.Int(j, "turn", 0, 15);
    // Shares its ceiling with maxRounds, because EndTurn finishes the game when turnCount reaches
    // maxRounds.
    g.turnCount = r.Int(j, "turnCount", 0, 100000);
    // The one optional key, as AppendJson may have left it out.
    if (j.contains("log")) {
        for (const json& line : r.Array(j, "log")) {
            if (!line.is_string()) return std::nullopt;
            g.log.Append(line.get<std::string>());
        }
        // Drops the oldest lines of a longer log. Append has counted each line read, so Told is
        // now the length of the stored array, not the number the story had reached in play;
        // SetTold can restore that.
        g.log.KeepLast(kLogLines);
    }
    g.deadlineMs = r.I64(j, "deadlineMs", -kTimeMax, kTimeMax);
    g.botAtMs = r.I64(j, "botAtMs", -kTimeMax, kTimeMax);
    g.timedOut = r.Bool(j, "timedOut");
    for (const json& s : r.Array(j, "winners")) {
        if (!s.is_number_integer()) return std::nullopt;
        // Kept in 64 bits until the range is checked, as for the deed owners.
        int64_t seat = s.get<int64_t>();
        if (seat < 0 || seat >= n) return std::nullopt;
        g.winners.push_back(static_cast<int>(seat));
    }
    // The scripted keys (above): checked as they always were; what they hold is let go.
    for (const json& pair : r.Array(j, "forcedDice")) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
            !pair[1].is_number_integer())
            return std::nullopt;
    }
    for (const json& card : r.Array(j, "forcedCards")) {
        if (!card.is_number_integer()) return std::nullopt;
    }
    // Consistent runs after the flag is tested, so it judges values that were really read and not
    // fallbacks.
    if (!r.ok || !Consistent(g)) return std::nullopt;
    return g;
}

}  // namespace rules
