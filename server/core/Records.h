#pragma once
// The server's records. Published records are immutable: a change works on copies and
// swaps them in after its transaction has committed (State.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/rules/Game.h"

namespace server {

struct Account {
    std::string id;
    std::string name;
    int64_t gold = 0;
    int64_t createdMs = 0;
    int64_t dailyMs = 0;      // when the daily gift was last taken; 0 never
    std::string roomId;       // the room the player is in; an ended one until the player leaves it
    std::string profileText;  // the profile record as JSON text, made when published
    int64_t version = 0;      // one more with every committed change of the account
};

struct Session {
    std::string tokenHash;
    std::string accountId;
    int64_t createdMs = 0;
    std::atomic<int64_t> lastUsedMs{0};  // touched by readers without the write lock
    int64_t storedLastUsedMs = 0;        // as the database has it; written under the write lock
};

class RoomText;

struct Member {
    std::string id;
    std::string name;
    bool bot = false;
    int paid = 0;         // entry fee taken at the start
    bool played = false;  // has had a turn of the game: acted, or let a turn of its own run out
};

// A room's course: a lobby, then its game, then ended (the prize paid) or cancelled (the
// fees given back, or nobody left). Named as text by the codec only (storage/Codec.h).
enum class RoomStatus : uint8_t { Lobby, Playing, Ended, Cancelled };

struct Room {
    std::string id;
    RoomStatus status = RoomStatus::Lobby;
    rules::Mode mode = rules::Mode::Quick;
    bool isPublic = false;
    bool solo = false;
    std::string password;
    std::string hostId;
    int fee = 0;
    int pot = 0;
    int64_t createdMs = 0;
    int64_t startAtMs = 0;  // a public lobby starts by itself at this time; 0 none
    int64_t endedMs = 0;
    std::vector<Member> members;  // in seat order
    std::optional<rules::Game> game;
    // Made when published: the room record's text of this version, made by its first
    // reader (Documents.h); a version of the room not yet published has none.
    std::shared_ptr<RoomText> text;
    int64_t nextEventMs = 0;  // when time next has to pass in it (model/State.h NextEventMs)
    int64_t version = 0;      // one more with every committed change of the room
    int64_t storyStored = 0;  // the story lines the story table holds: those numbered up to this

    bool Active() const { return status == RoomStatus::Lobby || status == RoomStatus::Playing; }
    const Member* FindMember(const std::string& accountId) const {
        for (const Member& m : members)
            if (!m.bot && m.id == accountId) return &m;
        return nullptr;
    }
    int Humans() const {
        int n = 0;
        for (const Member& m : members) n += m.bot ? 0 : 1;
        return n;
    }
};

struct LedgerEntry {
    std::string reason;
    int64_t amount = 0;
    int64_t atMs = 0;
};

}  // namespace server
