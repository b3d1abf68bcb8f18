// State documents in, screens out: Apply keeps the document and rebuilds only on a change.
#include <chrono>

#include "app/App.h"
#include "app/JsonText.h"
#include "text/IsoTime.h"
#include "ui/Node.h"

namespace app {

namespace {

const Json* Member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

void App::Apply(const Json& s) {
    // The server's clock, when the document carries a readable one.
    if (const Json* now = s.is_object() ? Member(s, "serverNow") : nullptr; now && now->is_string()) {
        if (auto t = text::ParseIsoTime(now->get_ref<const std::string&>()))
            docs_.serverOffset = *t - UtcNow();
    }

    // The document, its board (kept when it has none) and its room. Whether the room is the one
    // held is asked once: it decides both the copy and the fingerprint below.
    docs_.state = s;
    const Json& doc = *docs_.state;
    const Json* newBoard = doc.is_object() ? Member(doc, "board") : nullptr;
    if (newBoard && newBoard->is_array() && !(docs_.board && json_text::SameText(*docs_.board, *newBoard)))
        docs_.board = *newBoard;
    const Json* newRoom = doc.is_object() ? Member(doc, "room") : nullptr;
    bool sameRoom = false;
    if (newRoom && newRoom->is_object()) {
        sameRoom = docs_.room && json_text::SameText(*docs_.room, *newRoom);
        if (!sameRoom) docs_.room = *newRoom;
    } else {
        docs_.room.reset();
    }

    // The room id and the next screen key.
    docs_.roomId = docs_.room ? S(docs_.room, "id") : "";
    const std::string next = docs_.room ? S(docs_.room, "status") : "home";

    // The fingerprint: the compact text of the room, or of the profile outside a room. An
    // unchanged room keeps the text written for it last, without writing it again.
    bool changed = false;
    if (!(docs_.room && sameRoom && fingerprintIsRoom_)) {
        static const Json kNull;
        const Json* profile = doc.is_object() ? Member(doc, "profile") : nullptr;
        std::string newFingerprint =
            json_text::Compact(docs_.room ? *docs_.room : (profile ? *profile : kNull));
        changed = newFingerprint != docs_.fingerprint;
        if (changed) docs_.fingerprint = std::move(newFingerprint);
        fingerprintIsRoom_ = docs_.room.has_value();
    }

    // Unchanged: nothing is rebuilt.
    if (!changed && next == docs_.screen) return;

    docs_.screen = next;

    // An open dialog stays in front of the old screen until its back button renders; one that
    // follows the room is told (a copy runs: the dialog may close, and drop its own, meanwhile).
    if (stage_.overlay) {
        if (stage_.followRoom) {
            const Action follow = stage_.followRoom;
            follow();
        }
        return;
    }
    Render();
}

void App::Render() {
    if (!docs_.room) {
        Home();
        return;
    }
    const std::string status = S(docs_.room, "status");
    if (status == "lobby")
        Lobby();
    else if (status == "playing")
        Game();
    else
        Results();
}

void App::RefreshHome() {
    docs_.roomId = "";
    docs_.fingerprint = "";
    fingerprintIsRoom_ = false;
    // With an exchange in flight (a poll, most often) the profile is asked for once it is over;
    // a poll's answer for the room just left is not applied meanwhile (PollRoom).
    homeWanted_ = busy_;
    if (busy_) return;
    Request(
        "GET", "/api/me", std::nullopt, [this](const Json& s) { Apply(s); }, true);
}

void App::Clear() {
    if (ui::Node* old = stage_.page.Get()) {
        old->SetActive(false);
        old->Destroy();
    }
    CloseModal();
    stage_.page = Rect("Page", stage_.stage, 0, 0, 1080, 1920);
    stage_.timer.Reset();
}

std::string App::UserId() const {
    if (!docs_.state || !docs_.state->is_object()) return "";
    const Json* profile = Member(*docs_.state, "profile");
    return S(profile, "id");
}

std::string App::S(const Json* t, const std::string& key) {
    if (!t || !t->is_object()) return "";
    auto it = t->find(key);
    return it == t->end() ? "" : TextOf(*it);
}

std::string App::TextOf(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return v.get<std::string>();
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "";
        case Json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(v.get<int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(v.get<uint64_t>());
        default:
            return json_text::Compact(v);
    }
}

int32_t App::I(const Json* t, const std::string& key) {
    if (!t || !t->is_object()) return 0;
    auto it = t->find(key);
    if (it == t->end()) return 0;
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        return u <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(u) : 0;
    }
    if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        return (v >= INT32_MIN && v <= INT32_MAX) ? static_cast<int32_t>(v) : 0;
    }
    return 0;
}

bool App::B(const Json* t, const std::string& key) {
    if (!t || !t->is_object()) return false;
    auto it = t->find(key);
    return it != t->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace app
