/*
 * Turns a room into the JSON text a store keeps, and that text back into a room. StoredRoom
 * streams the fields out and puts the game last; LoadRoom parses the whole text first, then reads
 * the plain fields through small helpers that give an empty or zero value for a missing or
 * mistyped one. The two share no list of keys, so a key renamed or added on one side has to change
 * on the other as well.
 */
#include "server/storage/Codec.h"

#include <nlohmann/json.hpp>

#include "server/rules/Engine.h"

namespace server {

using json = nlohmann::ordered_json;

std::string_view StatusName(RoomStatus status) {
    switch (status) {
        case RoomStatus::Lobby:
            return "lobby";
        case RoomStatus::Playing:
            return "playing";
        case RoomStatus::Ended:
            return "ended";
        case RoomStatus::Cancelled:
            return "cancelled";
    }
    // An enum variable can hold a number that no case names; it is spelled as cancelled, since
    // running off the end of the function would be undefined.
    return "cancelled";
}

// Searches by calling StatusName on each status, so the spellings are not repeated here. A new
// status must join this list too, or rooms stored with it no longer load.
std::optional<RoomStatus> StatusNamed(std::string_view name) {
    for (RoomStatus status :
         {RoomStatus::Lobby, RoomStatus::Playing, RoomStatus::Ended, RoomStatus::Cancelled})
        if (StatusName(status) == name) return status;
    return std::nullopt;
}

void RoomHead(const Room& room, text::JsonWriter& w) {
    w.Field("id", room.id).Field("status", StatusName(room.status)).Field("mode", rules::ModeName(room.mode));
    w.Field("public", room.isPublic).Field("password", room.password).Field("hostId", room.hostId);
    w.Field("fee", room.fee).Field("pot", room.pot);
}

std::string StoredRoom(const Room& room, int64_t tailFrom) {
    std::string out;
    // Only a starting size that saves regrowing; a longer room still fits.
    out.reserve(room.game ? 3584 : 512);
    text::JsonWriter w(out);
    w.Open('{');
    RoomHead(room, w);
    w.Field("solo", room.solo).Field("createdMs", room.createdMs).Field("endedMs", room.endedMs);
    w.Key("members").Open('[');
    for (const Member& m : room.members)
        w.Open('{')
            .Field("id", m.id)
            .Field("name", m.name)
            .Field("bot", m.bot)
            .Field("paid", m.paid)
            .Field("played", m.played)
            .Close('}');
    w.Close(']');
    // A `tailFrom` past the newest line writes no tail keys at all. With 10 lines told and
    // `tailFrom` 8, Last is asked for 10 - 8 + 1 = 3 lines: 8, 9 and 10.
    if (room.game && tailFrom > 0 && tailFrom <= room.game->log.Told()) {
        const rules::Story& story = room.game->log;
        w.Field("storyTold", story.Told()).Key("storyTail").Open('[');
        for (auto it = story.Last(static_cast<size_t>(story.Told() - tailFrom + 1)); it != story.end(); ++it)
            w.Value(*it, it.Plain());
        w.Close(']');
    }
    // The game, the bulk of it, as the last key; the rest of its story is kept apart (RoomRow).
    w.Key("game");
    if (room.game)
        rules::AppendJson(*room.game, w.ValueText(), rules::StoryForm::Apart);
    else
        w.Null();
    w.Close('}');
    return out;
}

namespace {

// On a value that is not an object `find` gives `end()`, so a malformed entry of `members` reads
// as empty fields and does not throw.
std::string Str(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A number written with a fraction, such as 4.0, is not an integer to the parser and reads as 0.
int64_t Int(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

bool Bool(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<Room> LoadRoom(const std::string& text, bool& gameLost, StoryTail* tail) {
    gameLost = false;
    // With exceptions off, broken text gives a discarded value, which the object test below turns
    // away.
    json r = json::parse(text, nullptr, false);
    if (!r.is_object()) return std::nullopt;
    Room room;
    room.id = Str(r, "id");
    // A status or a mode this server does not know makes the room unreadable, as a missing id does.
    std::optional<RoomStatus> status = StatusNamed(Str(r, "status"));
    std::optional<rules::Mode> mode = rules::ModeNamed(Str(r, "mode"));
    if (!status || !mode) return std::nullopt;
    room.status = *status;
    room.mode = *mode;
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
    if (r.contains("game") && !r["game"].is_null()) {
        room.game = rules::FromJson(r["game"]);
        // The room is still returned, without its game: a caller has to look at `gameLost` to tell
        // this from a room that had none.
        if (!room.game) gameLost = true;
    }
    if (room.id.empty()) return std::nullopt;
    if (tail) {
        *tail = StoryTail{};
        auto lines = r.find("storyTail");
        if (room.game && lines != r.end() && lines->is_array()) {
            // `told` numbers the last line, so the first is `told` - size + 1: 10 told with 3
            // lines starts at 8, while 2 told would start at 0 and is dropped.
            tail->told = Int(r, "storyTold");
            bool readable = true;
            for (const json& line : *lines) {
                if (!line.is_string()) {
                    readable = false;
                    break;
                }
                tail->lines.push_back(line.get<std::string>());
            }
            // A tail that cannot be numbered is none.
            if (!readable || tail->told < static_cast<int64_t>(tail->lines.size())) *tail = StoryTail{};
        }
    }
    return room;
}

}  // namespace server
