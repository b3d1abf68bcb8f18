/*
 * Joins JSON from ready-made text, so a document parses only when head, room text and tail come
 * from the same room state.
 */
#include "server/api/Documents.h"

#include "server/core/Clock.h"
#include "server/rules/Engine.h"
#include "text/JsonWriter.h"

namespace server {

const std::string& BoardText() {
    // Built on the first call, once even when threads race.
    static const std::string text = rules::Board().dump();
    return text;
}

std::string StateDocumentHead(int64_t nowMs, const Account& account, const Room* room) {
    std::string out;
    out.reserve(64 + account.profileText.size());
    out += "{\"serverNow\":\"";
    out += IsoTime(nowMs);
    out += "\",\"profile\":";
    // Inserted unescaped, so it must already be valid JSON.
    out += account.profileText;
    out += room ? ",\"room\":" : ",\"room\":null}";
    return out;
}

const std::string& StateDocumentTail(const Room& room) {
    // The board only once the game has begun.
    static const std::string withBoard = ",\"board\":" + BoardText() + "}", plain = "}";
    // Both strings are static, so the reference outlives `room`.
    return room.game ? withBoard : plain;
}

std::string ErrorText(const std::string& message) {
    std::string out;
    text::JsonWriter(out).Open('{').Field("error", message).Close('}');
    return out;
}

}  // namespace server
