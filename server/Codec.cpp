/*
 * Turns a room into one JSON text and back. StoredRoom adds its own keys to the ones from
 * RoomHead, and LoadRoom reads them back by the same names, so a key renamed on one side must be
 * renamed on the other. Loading is lenient: a missing or mistyped field takes a neutral value, and
 * only text that is no JSON object, or a room with no id, gives no room.
 */
#include "server/Codec.h"

#include <nlohmann/json.hpp>

#include "server/rules/Engine.h"

namespace server {

using json = nlohmann::ordered_json;

json RoomHead(const Room& room) {
    json r;
    r["id"] = room.id;
    r["status"] = room.status;
    r["mode"] = room.mode;
    r["public"] = room.isPublic;
    r["password"] = room.password;
    r["hostId"] = room.hostId;
    r["fee"] = room.fee;
    r["pot"] = room.pot;
    return r;
}

std::string StoredRoom(const Room& room) {
    json r = RoomHead(room);
    r["solo"] = room.solo;
    r["createdMs"] = room.createdMs;
    r["endedMs"] = room.endedMs;
    json members = json::array();
    for (const Member& m : room.members)
        members.push_back(
            {{"id", m.id}, {"name", m.name}, {"bot", m.bot}, {"paid", m.paid}, {"played", m.played}});
    r["members"] = std::move(members);
    // The game, the bulk of it, is written straight out as the last key.
    std::string out = r.dump();
    // Takes off the closing brace so that the game can follow as one more member; the brace is put
    // back at the end. The leading comma is right because the object already has members.
    out.pop_back();
    out += ",\"game\":";
    if (room.game)
        rules::AppendJson(*room.game, out);
    else
        out += "null";
    out += '}';
    return out;
}

namespace {

std::string Str(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number written with a fraction, such as 2.0, is not an integer here and reads as 0.
int64_t Int(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

bool Bool(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<Room> LoadRoom(const std::string& text, bool& gameLost) {
    gameLost = false;
    // With exceptions off, broken text gives a discarded value, which is not an object and so ends
    // at the next check.
    json r = json::parse(text, nullptr, false);
    if (!r.is_object()) return std::nullopt;
    Room room;
    room.id = Str(r, "id");
    room.status = Str(r, "status");
    room.mode = Str(r, "mode");
    room.isPublic = Bool(r, "public");
    room.solo = Bool(r, "solo");
    room.password = Str(r, "password");
    room.hostId = Str(r, "hostId");
    room.fee = static_cast<int>(Int(r, "fee"));
    room.pot = static_cast<int>(Int(r, "pot"));
    room.createdMs = Int(r, "createdMs");
    room.endedMs = Int(r, "endedMs");
    if (r.contains("members") && r["members"].is_array())
        for (const json& m : r["members"])
            room.members.push_back(Member{Str(m, "id"), Str(m, "name"), Bool(m, "bot"),
                                          static_cast<int>(Int(m, "paid")), Bool(m, "played")});
    // A null or absent game is normal and leaves `gameLost` false. A game that is there but cannot
    // be read sets it, and the room still comes back, without a game.
    if (r.contains("game") && !r["game"].is_null()) {
        room.game = rules::FromJson(r["game"]);
        if (!room.game) gameLost = true;
    }
    if (room.id.empty()) return std::nullopt;
    return room;
}

}  // namespace server
