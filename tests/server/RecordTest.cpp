// The room record as the client reads it: written straight to text, it must be the very text
// that the document tree it replaced dumped, over games played by random actions.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <stdexcept>
#include <thread>

#include "server/api/Documents.h"
#include "server/core/Clock.h"
#include "server/core/Once.h"
#include "server/model/State.h"
#include "server/rules/Engine.h"
#include "server/rules/Game.h"
#include "server/storage/Codec.h"

namespace servertest {
namespace {

using json = nlohmann::ordered_json;
// Milliseconds since the Unix epoch: IsoTime writes it as 2027-01-15T08:00:00.000Z, a text the
// lobby test spells out, so the two change together.
constexpr int64_t kStart = 1'800'000'000'000;

// The statuses as the client reads them, in the order of the kinds.
const char* const kStatusNames[] = {"lobby", "playing", "ended", "cancelled"};

// The record as the tree-building code made it, key by key: the reference the text must match.
json TreeRecord(const server::Room& room) {
    json r = {{"id", room.id},
              {"status", kStatusNames[static_cast<size_t>(room.status)]},
              {"mode", room.mode == rules::Mode::Classic ? "classic" : "quick"},
              {"public", room.isPublic},
              {"password", room.password},
              {"hostId", room.hostId},
              {"fee", room.fee},
              {"pot", room.pot}};
    json players = json::array();
    for (const server::Member& m : room.members)
        players.push_back({{"id", m.id}, {"name", m.name}, {"out", false}, {"cash", 0}, {"position", 0}});
    r["players"] = players;
    r["turn"] = 0;
    r["turnCount"] = 0;
    r["phase"] = "";
    r["offered"] = nullptr;
    r["auction"] = nullptr;
    r["trade"] = nullptr;
    r["diceA"] = 0;
    r["diceB"] = 0;
    r["deeds"] = json::object();
    r["log"] = json::array();
    r["winnerId"] = "";
    r["deadline"] = "";
    if (room.game) {
        const rules::Game& g = *room.game;
        auto id = [&](int seat) { return g.players[static_cast<size_t>(seat)].id; };
        players = json::array();
        for (const rules::Player& p : g.players)
            players.push_back(
                {{"id", p.id}, {"name", p.name}, {"out", p.out}, {"cash", p.cash}, {"position", p.position}});
        r["players"] = players;
        r["turn"] = g.turn;
        r["turnCount"] = g.turnCount;
        r["phase"] = rules::PhaseName(g.phase);
        if (g.phase == rules::Phase::Offer) r["offered"] = g.offered;
        if (g.auction.active) r["auction"] = {{"tile", g.auction.tile}, {"bid", g.auction.bid}};
        if (g.trade.active)
            r["trade"] = {{"to", id(g.trade.to)},
                          {"giveTile", g.trade.giveTile},
                          {"takeCash", g.trade.takeCash},
                          {"giveCash", g.trade.giveCash}};
        r["diceA"] = g.diceA;
        r["diceB"] = g.diceB;
        for (int t = 0; t < rules::kTiles; ++t)
            if (g.deeds[t].owner != rules::kBank)
                r["deeds"][std::to_string(t)] = {{"owner", id(g.deeds[t].owner)},
                                                 {"level", g.deeds[t].level},
                                                 {"mortgaged", g.deeds[t].mortgaged}};
        std::vector<std::string> lines(g.log.begin(), g.log.end());
        size_t from = lines.size() > server::kRoomLogLines ? lines.size() - server::kRoomLogLines : 0;
        for (size_t i = from; i < lines.size(); ++i) r["log"].push_back(lines[i]);
        if (g.phase == rules::Phase::Over && !g.winners.empty()) r["winnerId"] = id(g.winners.front());
        r["deadline"] = server::IsoTime(g.auction.active ? g.auction.deadlineMs : g.deadlineMs);
    }
    if (room.startAtMs > 0 && room.status == server::RoomStatus::Lobby)
        r["startsAt"] = server::IsoTime(room.startAtMs);
    return r;
}

// Names that need escaping, and Persian with its zero-width non-joiner.
const std::vector<std::string> kNames = {"آرمان\u200cخان «نقل»", "say \"hi\" \\o/",
                                         "tab\there\nline\r\b\f\x01\x1f\x7f", "😀 emoji", "بردیا"};

server::Room Lobby(size_t members = 3) {
    server::Room room;
    room.id = "ABCDEFGH";
    room.mode = rules::Mode::Classic;
    room.isPublic = true;
    room.password = "pa\"ss\\";
    room.hostId = "a0";
    room.fee = 25;
    room.pot = 75;
    for (size_t i = 0; i < members; ++i)
        room.members.push_back({"a" + std::to_string(i), kNames[i % kNames.size()], i == 2, 25});
    return room;
}

TEST(RecordText, ALobbyCarriesNeutralGameKeysAndItsStart) {
    server::Room room = Lobby();
    EXPECT_EQ(server::RoomRecordText(room), TreeRecord(room).dump());
    room.startAtMs = kStart;
    std::string text = server::RoomRecordText(room);
    EXPECT_EQ(text, TreeRecord(room).dump());
    json r = json::parse(text);
    EXPECT_EQ(r["startsAt"], "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(r["players"][0]["name"], kNames[0]);
    EXPECT_EQ(r["players"][2]["name"], kNames[2]);
    EXPECT_EQ(r["phase"], "");
    EXPECT_TRUE(r["deeds"].is_object() && r["deeds"].empty());
    // A cancelled room's start is no longer shown.
    room.status = server::RoomStatus::Cancelled;
    EXPECT_EQ(json::parse(server::RoomRecordText(room)).count("startsAt"), 0u);
    // Nobody seated yet, one, and a full room, each with and without a start: the names all
    // escaped, and every state a lobby's record may be read in.
    for (size_t members : {0, 1, 4})
        for (int64_t startAtMs : {int64_t{0}, kStart})
            for (server::RoomStatus status : {server::RoomStatus::Lobby, server::RoomStatus::Cancelled}) {
                server::Room other = Lobby(members);
                other.startAtMs = startAtMs;
                other.status = status;
                EXPECT_EQ(server::RoomRecordText(other), TreeRecord(other).dump())
                    << members << " members, start " << startAtMs << ", status " << static_cast<int>(status);
            }
}

// A random action for the player it most concerns: mostly sensible ones, some refused.
json RandomAction(std::mt19937& rng, const rules::Game& g, int seat) {
    static const char* names[] = {"roll", "end",      "buy",   "auction",     "pass",        "bid", "build",
                                  "sell", "mortgage", "trade", "acceptTrade", "rejectTrade", "bail"};
    json a = {{"action", names[rng() % std::size(names)]}};
    std::vector<int> own;
    for (int t = 0; t < rules::kTiles; ++t)
        if (g.deeds[t].owner == seat) own.push_back(t);
    // The condition groups as (owns something and rng() % 4 is not 0): a player with tiles picks
    // one of them three times in four, and otherwise any tile on the board. Without tiles the
    // second draw is skipped.
    a["tile"] = !own.empty() && rng() % 4 ? own[rng() % own.size()] : static_cast<int>(rng() % rules::kTiles);
    a["amount"] = g.auction.bid + static_cast<int>(rng() % 60);
    a["target"] = g.players[rng() % g.players.size()].id;
    a["takeCash"] = static_cast<int>(rng() % 300);
    return a;
}

// Games of people and computer players, played by random actions and passing time: after every
// step the record written as text is the tree's text byte for byte, and it parses.
// The stored room keeps its status and mode by name; a name this server does not know makes
// the room unreadable rather than something it never was.
TEST(RecordText, TheStoredRoomKeepsStatusAndModeByNameAndReadsNoOther) {
    for (size_t i = 0; i < std::size(kStatusNames); ++i) {
        server::Room room = Lobby();
        room.status = static_cast<server::RoomStatus>(i);
        room.mode = i % 2 ? rules::Mode::Quick : rules::Mode::Classic;
        const std::string stored = server::StoredRoom(room);
        json j = json::parse(stored);
        EXPECT_EQ(j["status"], kStatusNames[i]);
        EXPECT_EQ(j["mode"], i % 2 ? "quick" : "classic");
        bool gameLost = false;
        std::optional<server::Room> back = server::LoadRoom(stored, gameLost);
        ASSERT_TRUE(back) << kStatusNames[i];
        EXPECT_EQ(back->status, room.status);
        EXPECT_EQ(back->mode, room.mode);
    }
    const std::pair<const char*, const char*> unknown[] = {{"status", "Lobby"},  {"status", ""},
                                                           {"status", "paused"}, {"mode", "QUICK"},
                                                           {"mode", ""},         {"mode", "turbo"}};
    for (const auto& [key, name] : unknown) {
        json j = json::parse(server::StoredRoom(Lobby()));
        j[key] = name;
        bool gameLost = false;
        EXPECT_FALSE(server::LoadRoom(j.dump(), gameLost)) << key << " " << name;
        j.erase(key);
        EXPECT_FALSE(server::LoadRoom(j.dump(), gameLost)) << "no " << key;
    }
}

TEST(RecordText, IsTheTreesTextThroughGamesPlayedByRandomActions) {
    std::mt19937 rng(20261224);
    bool sawAuction = false, sawTrade = false, sawOffer = false, sawOver = false, sawDeeds = false,
         sawLongStory = false;
    for (int game = 0; game < 12; ++game) {
        server::Room room = Lobby();
        room.status = server::RoomStatus::Playing;
        int seats = 2 + game % 3;
        std::vector<rules::Seat> seated;
        room.members.clear();
        for (int s = 0; s < seats; ++s) {
            std::string id = "a" + std::to_string(s);
            bool bot = s > 0 && game % 2 == 1;
            seated.push_back({id, kNames[static_cast<size_t>(s) % kNames.size()], bot});
            room.members.push_back({id, seated.back().name, bot, 0});
        }
        room.game = rules::NewGame(seated, game % 2 ? rules::Mode::Quick : rules::Mode::Classic,
                                   static_cast<uint64_t>(game) + 1, kStart, rules::Settings{});
        int64_t now = kStart;
        for (int step = 0; step < 3000 && !rules::Finished(*room.game); ++step) {
            rules::Game& g = *room.game;
            if (rng() % 5 == 0) {
                now = std::max(now + 1, std::min(rules::NextEventMs(g), g.deadlineMs + 1));
                rules::Tick(g, now, rules::Settings{});
            } else {
                int seat = g.trade.active && rng() % 2 ? g.trade.to : g.turn;
                if (g.phase == rules::Phase::Auction) seat = static_cast<int>(rng() % g.players.size());
                rules::Act(g, g.players[static_cast<size_t>(seat)].id, RandomAction(rng, g, seat), now,
                           rules::Settings{});
            }
            sawAuction |= g.auction.active;
            sawTrade |= g.trade.active;
            sawOffer |= g.phase == rules::Phase::Offer;
            for (const rules::Deed& d : g.deeds) sawDeeds |= d.owner != rules::kBank && d.level > 0;
            sawLongStory |= g.log.size() > server::kRoomLogLines;
            std::string text = server::RoomRecordText(room);
            ASSERT_EQ(text, TreeRecord(room).dump()) << "game " << game << " step " << step;
            if (step % 100 == 0) {
                ASSERT_EQ(json::parse(text), TreeRecord(room));
            }
        }
        if (rules::Finished(*room.game)) {
            sawOver = true;
            room.status = server::RoomStatus::Ended;
            room.pot = 0;
            std::string text = server::RoomRecordText(room);
            ASSERT_EQ(text, TreeRecord(room).dump());
            EXPECT_NE(json::parse(text)["winnerId"], "");
        }
    }
    // Every shape of the record was met on the way.
    EXPECT_TRUE(sawAuction);
    EXPECT_TRUE(sawTrade);
    EXPECT_TRUE(sawOffer);
    EXPECT_TRUE(sawOver);
    EXPECT_TRUE(sawDeeds);
    EXPECT_TRUE(sawLongStory);
}

// What nlohmann's dump writes for a string, the writer writes; what is not UTF-8 comes out as
// U+FFFD, and the text stays JSON.
TEST(RecordText, StringsEscapeAsTheTreeEscapesThem) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    for (const std::string& s :
         {controls, std::string("\"\\/\x7f"), std::string("سلام\u200cدنیا 😀 \u00e9\u0800\uffff"),
          std::string("\xf4\x8f\xbf\xbf")}) {
        std::string out;
        text::AppendQuoted(s, out);
        EXPECT_EQ(out, json(s).dump()) << s;
        EXPECT_EQ(text::PassesQuoted(s), out == "\"" + s + "\"") << s;
    }
    const struct {
        const char* in;
        const char* out;
    } broken[] = {
        {"a\xff-", "\"a\uFFFD-\""},                            // never in UTF-8
        {"\xc3", "\"\uFFFD\""},                                // cut short at the end
        {"\xd8\x20", "\"\uFFFD \""},                           // cut short before ASCII
        {"\xc0\xaf", "\"\uFFFD\uFFFD\""},                      // overlong
        {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},            // a surrogate
        {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // above U+10FFFF
        {"\xd8\xa7\x80", "\"\u0627\uFFFD\""},                  // a stray continuation after a letter
        {"\xe2\x80-\xe2\x80", "\"\uFFFD-\uFFFD\""},            // a three-byte letter cut short: one each
    };
    for (const auto& c : broken) {
        std::string out;
        text::AppendQuoted(c.in, out);
        EXPECT_EQ(out, c.out);
        EXPECT_FALSE(text::PassesQuoted(c.in)) << c.in;
        EXPECT_FALSE(json::parse(out, nullptr, false).is_discarded()) << out;
    }
}

TEST(RecordText, TheOtherAnswersAreTheTreesTexts) {
    server::Account a;
    a.id = "u1";
    a.name = kNames[1];
    a.gold = -5;
    EXPECT_EQ(server::ProfileText(a), (json{{"id", "u1"}, {"name", kNames[1]}, {"gold", -5}}).dump());
    EXPECT_EQ(server::ErrorText(kNames[2]), (json{{"error", kNames[2]}}).dump());
    // The stored room reads back as it was, with its story stored beside it.
    server::Room room = Lobby();
    room.game = rules::NewGame({{"a0", kNames[0], false}, {"a1", kNames[1], true}}, rules::Mode::Quick, 3,
                               kStart, rules::Settings{});
    room.status = server::RoomStatus::Playing;
    bool lost = true;
    std::optional<server::Room> back = server::FromRow(server::ToRow(room), lost);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(lost);
    EXPECT_EQ(server::RoomRecordText(*back), server::RoomRecordText(room));
    EXPECT_EQ(server::StoredRoom(*back), server::StoredRoom(room));
}

// A version's texts are made once, by whichever of the readers asking at the same moment comes
// first, and every reader gets that one text whole; a making that fails leaves it to the next.
TEST(RoomText, ReadersAtOnceShareOneTextMadeOnce) {
    server::Room room = Lobby(4);
    server::RoomText text;
    constexpr int kReaders = 8;
    std::latch start(kReaders);
    std::vector<const std::string*> records(kReaders);
    std::vector<const server::DeflatedPiece*> deflated(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&, i] {
            start.arrive_and_wait();
            records[static_cast<size_t>(i)] = &text.Record(room);
            deflated[static_cast<size_t>(i)] = &text.Deflated(room);
        });
    for (std::thread& t : readers) t.join();
    for (int i = 0; i < kReaders; ++i) {
        EXPECT_EQ(records[static_cast<size_t>(i)], records[0]);
        EXPECT_EQ(deflated[static_cast<size_t>(i)], deflated[0]);
    }
    EXPECT_EQ(*records[0], server::RoomRecordText(room));
    EXPECT_FALSE(deflated[0]->bytes.empty());

    server::Once once;
    std::atomic<int> made = 0;
    EXPECT_THROW(once.Run([&] { throw std::runtime_error("no memory"); }), std::runtime_error);
    std::latch again(kReaders);
    readers.clear();
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&] {
            again.arrive_and_wait();
            once.Run([&] { ++made; });
        });
    for (std::thread& t : readers) t.join();
    once.Run([&] { ++made; });
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace servertest
