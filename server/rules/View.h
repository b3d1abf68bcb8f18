#pragma once
// The client's view of a game: the game's keys of the room record, written in one place for a
// game in play (RoomFields, Engine.h) and, neutral, for a room's seats before its game starts
// (LobbyFields below).
#include <charconv>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "server/rules/Game.h"
#include "text/IsoTime.h"
#include "text/JsonWriter.h"

namespace rules {

namespace view {

// Before the start: no game yet. The numbers a game shows are constants here, read alike.
struct NoGame {
    static constexpr int turn = 0, turnCount = 0, diceA = 0, diceB = 0;
};

// A seat's own values: a player's in the game; before the start, anyone seated (a record with an
// id and a name) is in, with no credit, on the first tile.
inline bool Out(const Player& p) {
    return p.out;
}
inline int Cash(const Player& p) {
    return p.cash;
}
inline int Position(const Player& p) {
    return p.position;
}
template <typename Seat>
constexpr bool Out(const Seat&) {
    return false;
}
template <typename Seat>
constexpr int Cash(const Seat&) {
    return 0;
}
template <typename Seat>
constexpr int Position(const Seat&) {
    return 0;
}

inline const std::string& IdOf(const Game& g, int seat) {
    return g.players[static_cast<size_t>(seat)].id;
}

// The game's keys in the order the client reads them: of `g`, whose players are `seats`, or with
// NoGame the neutral ones for the seats so far (phase, winnerId and deadline "", nothing offered,
// at auction or traded, no deeds or story). A template rather than one function that asks
// whether there is a game: each case compiles to a writer as direct as its own copy would be,
// and a room record is written on the first read of every version.
template <typename G, typename Seats>
void GameKeys(const G& g, const Seats& seats, size_t logLines, JsonWriter& w) {
    constexpr bool kGame = std::is_same_v<G, Game>;
    w.Key("players").Open('[');
    // view:: named, so that no function of the seat's own namespace is taken in their place.
    for (const auto& p : seats) {
        w.Open('{').Field("id", p.id).Field("name", p.name).Field("out", view::Out(p));
        w.Field("cash", view::Cash(p)).Field("position", view::Position(p)).Close('}');
    }
    w.Close(']').Field("turn", g.turn).Field("turnCount", g.turnCount).Key("phase");
    if constexpr (kGame)
        w.Value(PhaseName(g.phase));
    else
        w.Value("");
    w.Key("offered");
    if constexpr (kGame) {
        if (g.phase == Phase::Offer)
            w.Value(g.offered);
        else
            w.Null();
    } else {
        w.Null();
    }
    w.Key("auction");
    if constexpr (kGame) {
        if (g.auction.active)
            w.Open('{').Field("tile", g.auction.tile).Field("bid", g.auction.bid).Close('}');
        else
            w.Null();
    } else {
        w.Null();
    }
    w.Key("trade");
    if constexpr (kGame) {
        const Trade& t = g.trade;
        if (t.active)
            w.Open('{')
                .Field("to", IdOf(g, t.to))
                .Field("giveTile", t.giveTile)
                .Field("takeCash", t.takeCash)
                .Field("giveCash", t.giveCash)
                .Close('}');
        else
            w.Null();
    } else {
        w.Null();
    }
    w.Field("diceA", g.diceA).Field("diceB", g.diceB).Key("deeds").Open('{');
    if constexpr (kGame) {
        for (int tile = 0; tile < kTiles; ++tile) {
            const Deed& d = g.deeds[tile];
            if (d.owner == kBank) continue;
            char name[4];
            auto end = std::to_chars(name, name + sizeof name, tile).ptr;
            w.Key(std::string_view(name, static_cast<size_t>(end - name))).Open('{');
            w.Field("owner", IdOf(g, d.owner)).Field("level", d.level);
            w.Field("mortgaged", d.mortgaged).Close('}');
        }
    }
    // The newest lines only.
    w.Close('}').Key("log").Open('[');
    if constexpr (kGame)
        for (auto line = g.log.Last(logLines); line != g.log.end(); ++line) w.Value(*line, line.Plain());
    w.Close(']').Key("winnerId");
    if constexpr (kGame) {
        if (g.phase == Phase::Over && !g.winners.empty())
            w.Value(IdOf(g, g.winners.front()));
        else
            w.Value("");
    } else {
        w.Value("");
    }
    w.Key("deadline");
    if constexpr (kGame)
        w.Value(text::IsoTime(g.auction.active ? g.auction.deadlineMs : g.deadlineMs));
    else
        w.Value("");
}

}  // namespace view

// The game's keys of the room record (as RoomFields writes them) before the game starts, for
// the room's seats so far: `seats` is any range of records with an `id` and a `name`, read where
// they are, each shown in the game, with no credit, on the first tile; turn, turnCount and the
// dice 0, nothing offered, at auction or traded, no deeds or story, phase, winnerId and deadline "".
template <typename Seats>
void LobbyFields(const Seats& seats, JsonWriter& room) {
    view::GameKeys(view::NoGame{}, seats, 0, room);
}

}  // namespace rules
