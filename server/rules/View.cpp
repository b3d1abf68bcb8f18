// The client's view of a game: its keys of the room record.
#include "server/rules/Core.h"
#include "text/IsoTime.h"
#include "text/JsonWriter.h"

namespace rules {

void RoomFields(const Game& g, size_t logLines, JsonWriter& w) {
    auto idOf = [&](int seat) -> const std::string& { return g.players[static_cast<size_t>(seat)].id; };
    w.Key("players").Open('[');
    for (const Player& p : g.players) {
        w.Open('{').Field("id", p.id).Field("name", p.name).Field("out", p.out).Field("cash", p.cash);
        w.Field("position", p.position).Close('}');
    }
    w.Close(']').Field("turn", g.turn).Field("turnCount", g.turnCount).Field("phase", PhaseName(g.phase));
    w.Key("offered");
    if (g.phase == Phase::Offer)
        w.Value(g.offered);
    else
        w.Null();
    w.Key("auction");
    if (g.auction.active)
        w.Open('{').Field("tile", g.auction.tile).Field("bid", g.auction.bid).Close('}');
    else
        w.Null();
    const Trade& t = g.trade;
    w.Key("trade");
    if (t.active)
        w.Open('{')
            .Field("to", idOf(t.to))
            .Field("giveTile", t.giveTile)
            .Field("takeCash", t.takeCash)
            .Field("giveCash", t.giveCash)
            .Close('}');
    else
        w.Null();
    w.Field("diceA", g.diceA).Field("diceB", g.diceB).Key("deeds").Open('{');
    for (int tile = 0; tile < kTiles; ++tile) {
        const Deed& d = g.deeds[tile];
        if (d.owner == kBank) continue;
        char name[4];
        auto end = std::to_chars(name, name + sizeof name, tile).ptr;
        w.Key(std::string_view(name, static_cast<size_t>(end - name))).Open('{');
        w.Field("owner", idOf(d.owner)).Field("level", d.level).Field("mortgaged", d.mortgaged).Close('}');
    }
    // The newest lines only.
    w.Close('}').Key("log").Open('[');
    for (auto line = g.log.Last(logLines); line != g.log.end(); ++line) w.Value(*line, line.Plain());
    w.Close(']').Key("winnerId");
    if (g.phase == Phase::Over && !g.winners.empty())
        w.Value(idOf(g.winners.front()));
    else
        w.Value("");
    w.Field("deadline", text::IsoTime(g.auction.active ? g.auction.deadlineMs : g.deadlineMs));
}

}  // namespace rules
