#include "server/model/RoomText.h"

#include "server/core/Clock.h"
#include "server/rules/Engine.h"
#include "server/rules/View.h"
#include "server/storage/Codec.h"
#include "text/JsonWriter.h"

namespace server {

std::string RoomRecordText(const Room& room) {
    std::string out;
    out.reserve(room.game ? 8192 : 1024);
    text::JsonWriter w(out);
    w.Open('{');
    RoomHead(room, w);
    if (room.game) {
        // The story's last lines only: the client shows ten, and every poll carries it.
        rules::RoomFields(*room.game, kRoomLogLines, w);
    } else {
        // Before the start: the game's keys, neutral, for the members seated so far.
        rules::LobbyFields(room.members, w);
    }
    if (room.startAtMs > 0 && room.status == RoomStatus::Lobby) w.Field("startsAt", IsoTime(room.startAtMs));
    w.Close('}');
    return out;
}

const std::string& RoomText::Record(const Room& room) {
    recordOnce_.Run([&] {
        record_ = RoomRecordText(room);
        record_.shrink_to_fit();  // kept as long as the version is: no room to grow
    });
    return record_;
}

const DeflatedPiece& RoomText::Deflated(const Room& room) {
    const std::string& record = Record(room);
    deflatedOnce_.Run([&] {
        deflated_ = Deflate(record);
        deflated_.bytes.shrink_to_fit();  // made in room for the worst case
    });
    return deflated_;
}

std::string ProfileText(const Account& a) {
    std::string out;
    text::JsonWriter w(out);
    w.Open('{').Field("id", a.id).Field("name", a.name).Field("gold", a.gold).Close('}');
    return out;
}

}  // namespace server
