/*
 * Builds the JSON texts that answers are made of. A state document is joined from pieces: the
 * head, then the room's record, then the tail. The head differs by account and moment, while
 * RoomText makes the record and its deflated form once and hands them out again.
 */
#include "server/Documents.h"

#include "server/Clock.h"
#include "server/Codec.h"
#include "server/rules/Engine.h"

namespace server {

json RoomRecord(const Room& room) {
    json r = RoomHead(room);
    json players = json::array();
    for (const Member& m : room.members)
        players.push_back({{"id", m.id}, {"name", m.name}, {"out", false}, {"cash", 0}, {"position", 0}});
    r["players"] = std::move(players);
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
    // The game writes its own values over the neutral ones, in place.
    if (room.game) rules::RoomFields(*room.game, r);
    if (room.startAtMs > 0 && room.status == "lobby") r["startsAt"] = IsoTime(room.startAtMs);
    // The story's last lines only: the client shows ten, and every poll carries it.
    json& log = r["log"];
    // The game may have put something else under this key, and erasing a range needs an array.
    // With 53 lines and a limit of 50, the first 3 go.
    if (!log.is_array()) log = json::array();
    if (log.size() > kRoomLogLines) log.erase(log.begin(), log.end() - static_cast<long>(kRoomLogLines));
    return r;
}

// The first call fixes the text and later calls ignore their argument, so one RoomText must stay
// with one room whose contents no longer change.
const std::string& RoomText::Record(const Room& room) {
    std::call_once(once_, [&] { record_ = RoomRecord(room).dump(); });
    return record_;
}

const DeflatedPiece& RoomText::Deflated(const Room& room) {
    // This needs a flag of its own: Record runs inside the call, and waiting on the same flag
    // there would deadlock.
    std::call_once(deflatedOnce_, [&] { deflated_ = Deflate(Record(room)); });
    return deflated_;
}

std::string ProfileText(const Account& a) {
    json p;
    p["id"] = a.id;
    p["name"] = a.name;
    p["gold"] = a.gold;
    return p.dump();
}

const std::string& BoardText() {
    static const std::string text = rules::Board().dump();
    return text;
}

std::string StateDocumentHead(int64_t nowMs, const Account& account, const Room* room) {
    std::string out;
    out.reserve(64 + account.profileText.size());
    out += "{\"serverNow\":\"";
    out += IsoTime(nowMs);
    out += "\",\"profile\":";
    // Goes in unescaped, so it must already be a complete JSON value.
    out += account.profileText;
    // With a room the text stops after the key and is valid only once the record and tail follow;
    // without one it is already closed.
    out += room ? ",\"room\":" : ",\"room\":null}";
    return out;
}

const std::string& StateDocumentTail(const Room& room) {
    // The board only once the game has begun.
    static const std::string withBoard = ",\"board\":" + BoardText() + "}", plain = "}";
    return room.game ? withBoard : plain;
}

std::string ErrorText(const std::string& message) {
    json e;
    e["error"] = message;
    return e.dump();
}

}  // namespace server
