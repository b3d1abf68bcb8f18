#include "server/service/Rooms.h"

#include <algorithm>

#include "server/core/Secrets.h"
#include "server/rules/Engine.h"
#include "server/service/Names.h"
#include "server/service/Refusals.h"

namespace server {

namespace {

std::string Reason(const char* kind, const Room& room) {
    return std::string(kind) + ":" + room.id;
}

}  // namespace

Status Rooms::FreeToPlay(const Change& change, const Account& account) const {
    if (account.roomId.empty()) return Success();
    const Room* room = change.FindRoom(account.roomId);
    if (room && room->Active() && room->FindMember(account.id)) return Fail(Refusal::InAnotherGame);
    return Success();
}

std::string Rooms::NewId(const Change& change) const {
    for (;;) {
        std::string id = NewRoomCode();
        if (change.FindRoom(id)) continue;
        // An ended room may still be stored under the code. When the store cannot tell, the
        // code is taken: trying others would hold the writer as long as the store fails,
        // and the change's own commit meets the same failure.
        StoreResult<bool> stored = change.Storage().RoomExists(id);
        if (!stored || !stored.Value()) return id;
    }
}

Status Rooms::MayOpen(Change& change, const std::string& accountId) {
    StoreResult<int64_t> waited = opened_.WaitMs(change, accountId);
    if (!waited) return Fail(Refusal::StoreUnavailable);
    int64_t wait = waited.Value();
    if (wait <= 0) return Success();
    int64_t seconds = (wait + 999) / 1000;
    return Fail(Refusal::TooManyRooms, seconds);
}

const Room* Rooms::MemberRoom(const Change& change, const std::string& accountId,
                              const std::string& roomId) const {
    const Room* room = change.FindRoom(roomId);
    return room && room->FindMember(accountId) ? room : nullptr;
}

Result<std::string> Rooms::CreatePrivate(Change& change, const std::string& accountId, rules::Mode mode,
                                         int64_t fee) {
    if (fee != 0 && fee != 10 && fee != 25) return Fail(Refusal::BadFee);
    Account* account = change.EditAccount(accountId);
    if (!account) return Fail(Refusal::SignedOut);
    if (Status free = FreeToPlay(change, *account); !free) return free.Error();
    if (account->gold < fee) return Fail(Refusal::TooFewCoins);
    if (Status may = MayOpen(change, accountId); !may) return may.Error();
    Room room;
    room.id = NewId(change);
    room.mode = mode;
    room.password = NewRoomPassword();
    room.hostId = account->id;
    room.fee = static_cast<int>(fee);
    room.createdMs = change.Now();
    room.members.push_back(Member{account->id, account->name, false, 0});
    account->roomId = room.id;
    Opened(change, accountId);
    return change.AddRoom(std::move(room)).id;
}

Result<std::string> Rooms::Join(Change& change, const std::string& accountId, const std::string& rawCode,
                                const std::string& password, const std::string& address) {
    Account* account = change.EditAccount(accountId);
    if (!account) return Fail(Refusal::SignedOut);
    // 1. A code that could never have been given out is refused before anything is
    //    counted; then too many fresh wrong guesses of this player or its address.
    std::string code = UpperAscii(rawCode.substr(0, 16));
    if (!MayBeRoomCode(code)) return Fail(Refusal::WrongCode);
    StoreResult<int64_t> waited = guard_.WaitMs(change, accountId, address);
    if (!waited) return Fail(Refusal::StoreUnavailable);
    if (int64_t wait = waited.Value(); wait > 0) {
        int64_t minutes = (wait + 59999) / 60000;
        return Fail(Refusal::TooManyGuesses, minutes);
    }
    // 2. Code and password; only private rooms can be joined this way.
    const Room* found = change.FindRoom(code);
    bool joinable = found && !found->isPublic && !found->solo;
    if (!SecretEquals(password, joinable ? found->password : std::string("000000")) || !joinable) {
        guard_.Failed(change, accountId, address);
        return Fail(Refusal::WrongCode);
    }
    // 3. Already in: nothing to do.
    if (found->FindMember(accountId) && found->Active()) {
        if (account->roomId != found->id) account->roomId = found->id;
        return found->id;
    }
    if (found->status != RoomStatus::Lobby) return Fail(Refusal::NotInLobby);
    if (found->members.size() >= kMaxPlayers) return Fail(Refusal::RoomFull);
    if (Status free = FreeToPlay(change, *account); !free) return free.Error();
    if (account->gold < found->fee) return Fail(Refusal::TooFewCoins);
    Room* room = change.EditRoom(found->id);
    room->members.push_back(Member{account->id, account->name, false, 0});
    account->roomId = room->id;
    return room->id;
}

Result<std::string> Rooms::Match(Change& change, const std::string& accountId, rules::Mode mode) {
    Account* account = change.EditAccount(accountId);
    if (!account) return Fail(Refusal::SignedOut);
    if (Status free = FreeToPlay(change, *account); !free) return free.Error();
    if (account->gold < kPublicFee) return Fail(Refusal::TooFewCoins);
    // 1. The oldest public lobby of this mode with a free seat, else a new one. Lobbies
    //    opened by changes not yet committed count too.
    auto open = [&](const Room* r) {
        return r && r->isPublic && r->mode == mode && r->status == RoomStatus::Lobby &&
               r->members.size() < kMaxPlayers && !r->FindMember(accountId);
    };
    const Room* oldest = nullptr;
    for (const std::string& id : state_.OpenPublicLobbies(mode)) {
        if (const Room* r = change.FindRoom(id); open(r)) {
            oldest = r;
            break;
        }
    }
    for (const Room* r : change.PendingRooms())
        if (open(r) &&
            (!oldest || std::make_pair(r->createdMs, r->id) < std::make_pair(oldest->createdMs, oldest->id)))
            oldest = r;
    Room* room = oldest ? change.EditRoom(oldest->id) : nullptr;
    if (!room) {
        if (Status may = MayOpen(change, accountId); !may) return may.Error();
        Opened(change, accountId);
        Room fresh;
        fresh.id = NewId(change);
        fresh.mode = mode;
        fresh.isPublic = true;
        fresh.hostId = account->id;
        fresh.fee = kPublicFee;
        fresh.createdMs = change.Now();
        room = &change.AddRoom(std::move(fresh));
    }
    room->members.push_back(Member{account->id, account->name, false, 0});
    account->roomId = room->id;
    // 2. Full: start now. Two players: start after a short wait for more.
    if (room->members.size() >= kMaxPlayers || (room->Humans() >= 2 && config_.matchWaitSeconds == 0)) {
        if (Status started = StartGame(change, *room); !started) return started.Error();
    } else if (room->Humans() >= 2 && room->startAtMs == 0) {
        room->startAtMs = change.Now() + int64_t(config_.matchWaitSeconds) * 1000;
    }
    return room->id;
}

Result<std::string> Rooms::Solo(Change& change, const std::string& accountId, rules::Mode mode) {
    Account* account = change.EditAccount(accountId);
    if (!account) return Fail(Refusal::SignedOut);
    if (Status free = FreeToPlay(change, *account); !free) return free.Error();
    if (Status may = MayOpen(change, accountId); !may) return may.Error();
    Room fresh;
    fresh.id = NewId(change);
    fresh.mode = mode;
    fresh.solo = true;
    fresh.hostId = account->id;
    fresh.createdMs = change.Now();
    fresh.members.push_back(Member{account->id, account->name, false, 0});
    fresh.members.push_back(Member{"bot1", "بازیکن رایانه\u200cای ۱", true, 0});
    fresh.members.push_back(Member{"bot2", "بازیکن رایانه\u200cای ۲", true, 0});
    Room& room = change.AddRoom(std::move(fresh));
    account->roomId = room.id;
    if (Status started = StartGame(change, room); !started) return started.Error();
    Opened(change, accountId);
    return room.id;
}

Status Rooms::StartGame(Change& change, Room& room) {
    // 1. Every person pays the fee; nobody plays unpaid.
    for (const Member& m : room.members) {
        if (m.bot) continue;
        const Account* a = change.FindAccount(m.id);
        if (!a || a->gold < room.fee) return Fail(Refusal::MemberTooFewCoins, m.name);
    }
    room.pot = 0;
    for (Member& m : room.members) {
        if (m.bot || room.fee == 0) continue;
        Account* a = change.EditAccount(m.id);
        change.MoveGold(*a, -room.fee, Reason("entry", room));
        m.paid = room.fee;
        room.pot += room.fee;
    }
    // 2. The game, seated in the order the players came.
    std::vector<rules::Seat> seats;
    for (const Member& m : room.members) seats.push_back(rules::Seat{m.id, m.name, m.bot});
    room.game = rules::NewGame(seats, room.mode, RandomU64(), change.Now(), config_.game);
    if (room.mode == rules::Mode::Quick && config_.quickTurns > 0) room.game->maxRounds = config_.quickTurns;
    if (room.mode == rules::Mode::Classic && config_.classicTurns > 0)
        room.game->maxRounds = config_.classicTurns;
    room.status = RoomStatus::Playing;
    room.startAtMs = 0;
    return Success();
}

Status Rooms::Start(Change& change, const std::string& accountId, const std::string& roomId) {
    const Room* found = MemberRoom(change, accountId, roomId);
    if (!found) return Fail(Refusal::NoRoom);
    if (found->status != RoomStatus::Lobby) return Fail(Refusal::AlreadyStarted);
    if (found->hostId != accountId) return Fail(Refusal::HostOnly);
    if (found->Humans() < 2) return Fail(Refusal::TooFewPlayers);
    return StartGame(change, *change.EditRoom(roomId));
}

void Rooms::Refund(Change& change, Room& room) {
    for (Member& m : room.members) {
        if (m.bot || m.paid == 0) continue;
        if (Account* a = change.EditAccount(m.id)) change.MoveGold(*a, m.paid, Reason("refund", room));
        m.paid = 0;
    }
    room.pot = 0;
}

void Rooms::MarkPlayed(Room& room, int seat) {
    if (seat >= 0 && seat < static_cast<int>(room.members.size()))
        room.members[static_cast<size_t>(seat)].played = true;
}

void Rooms::Settle(Change& change, Room& room) {
    if (room.status != RoomStatus::Playing || !room.game) return;
    if (rules::Finished(*room.game)) {
        // Winners who are people of this room share the pot, the odd coins going to the
        // first in seat order.
        std::vector<Account*> winners;
        std::vector<std::string> winnerIds = rules::Winners(*room.game);
        for (const std::string& id : winnerIds)
            if (room.FindMember(id))
                if (Account* a = change.EditAccount(id)) winners.push_back(a);
        room.endedMs = change.Now();
        // A game that ends before every other player has had a turn pays no prize: the
        // fees go back. Guests that join and leave at once hand nobody their coins.
        bool allPlayed = true;
        for (const Member& m : room.members)
            if (!m.bot && !m.played && std::find(winnerIds.begin(), winnerIds.end(), m.id) == winnerIds.end())
                allPlayed = false;
        if ((winners.empty() || !allPlayed) && room.pot > 0) {
            Refund(change, room);
            room.status = RoomStatus::Cancelled;
            return;
        }
        if (room.pot > 0) {
            int64_t share = room.pot / static_cast<int64_t>(winners.size());
            int64_t odd = room.pot % static_cast<int64_t>(winners.size());
            for (size_t i = 0; i < winners.size(); ++i)
                change.MoveGold(*winners[i], share + (static_cast<int64_t>(i) < odd ? 1 : 0),
                                Reason("prize", room));
        }
        room.status = RoomStatus::Ended;
        return;
    }
    // Nobody but computer players is left playing: nothing to wait for.
    bool personPlaying = false;
    for (const rules::Player& p : room.game->players) personPlaying |= !p.bot && !p.out;
    if (!personPlaying) {
        Refund(change, room);
        room.status = RoomStatus::Cancelled;
        room.endedMs = change.Now();
    }
}

Status Rooms::Leave(Change& change, const std::string& accountId, const std::string& roomId) {
    const Room* found = MemberRoom(change, accountId, roomId);
    if (!found) return Fail(Refusal::NoRoom);
    Account* account = change.EditAccount(accountId);
    if (!account) return Fail(Refusal::SignedOut);
    if (account->roomId == roomId) account->roomId.clear();
    if (found->status == RoomStatus::Lobby) {
        // 1. A lobby: the seat is given up, the host's role passes on, an empty room closes.
        Room* room = change.EditRoom(roomId);
        auto& ms = room->members;
        ms.erase(std::remove_if(ms.begin(), ms.end(),
                                [&](const Member& m) { return !m.bot && m.id == accountId; }),
                 ms.end());
        if (room->hostId == accountId) room->hostId = ms.empty() ? std::string() : ms.front().id;
        if (room->Humans() == 0) {
            room->status = RoomStatus::Cancelled;
            room->endedMs = change.Now();
        }
        if (room->Humans() < 2) room->startAtMs = 0;
    } else if (found->status == RoomStatus::Playing) {
        // 2. A running game: surrender.
        Room* room = change.EditRoom(roomId);
        rules::Surrender(*room->game, accountId, change.Now(), config_.game);
        Settle(change, *room);
    }
    // 3. An ended room is only forgotten.
    return Success();
}

Status Rooms::Act(Change& change, const std::string& accountId, const std::string& roomId,
                  const nlohmann::ordered_json& action) {
    const Room* found = MemberRoom(change, accountId, roomId);
    if (!found) return Fail(Refusal::NoRoom);
    if (found->status != RoomStatus::Playing || !found->game) return Fail(Refusal::NotPlaying);
    // The change's own copy: a refused action is never committed, so it leaves no trace.
    Room* room = change.EditRoom(roomId);
    rules::Game& game = *room->game;
    int64_t now = change.Now();
    if (rules::NextEventMs(game) <= now) TickGame(*room, now);
    rules::Outcome outcome = rules::Act(game, accountId, action, now, config_.game);
    if (!outcome.ok) return RulesRefusal(outcome.error);
    for (size_t seat = 0; seat < room->members.size(); ++seat)
        if (!room->members[seat].bot && room->members[seat].id == accountId)
            MarkPlayed(*room, static_cast<int>(seat));
    Settle(change, *room);
    return Success();
}

bool Rooms::TickGame(Room& room, int64_t nowMs) {
    rules::Game& game = *room.game;
    int turn = game.turn, round = game.turnCount;
    bool changed = rules::Tick(game, nowMs, config_.game);
    // A turn that ran out is a turn had.
    if (game.turn != turn || game.turnCount != round) MarkPlayed(room, turn);
    return changed;
}

int64_t Rooms::Tick(Change& change) {
    int64_t next = change.Now() + 1000;
    for (const std::string& id : state_.Timed()) next = std::min(next, TickRoom(change, id));
    return next;
}

int64_t Rooms::TickRoom(Change& change, const std::string& id) {
    int64_t now = change.Now();
    int64_t next = now + 1000;
    const Room* found = change.FindRoom(id);
    if (!found) return next;
    if (found->status == RoomStatus::Playing && found->game) {
        if (found->nextEventMs > now) return std::min(next, found->nextEventMs);
        Room ticked = *found;
        bool changed = TickGame(ticked, now);
        if (changed) {
            Room* room = change.EditRoom(id);
            *room = std::move(ticked);
            Settle(change, *room);
        }
        // A game whose next event did not move on must not spin the ticker.
        int64_t ahead = rules::NextEventMs(changed ? *change.FindRoom(id)->game : *ticked.game);
        next = std::min(next, std::max(ahead, now + 20));
    } else if (found->status == RoomStatus::Lobby && found->startAtMs > 0) {
        if (found->startAtMs > now) return std::min(next, found->startAtMs);
        Room* room = change.EditRoom(id);
        if (room->Humans() < 2 || !StartGame(change, *room)) room->startAtMs = 0;
    }
    return next;
}

void Rooms::Restore(Change& change, const std::vector<std::string>& lostGames) {
    int64_t now = change.Now();
    for (const std::string& id : lostGames) {
        // A game that can no longer be read cannot go on: its fees go back.
        Room* room = change.EditRoom(id);
        if (!room) continue;
        room->game.reset();
        // An ended game has paid its prize already; only a running one is called off.
        if (room->status != RoomStatus::Playing) continue;
        Refund(change, *room);
        room->status = RoomStatus::Cancelled;
        room->endedMs = now;
    }
    std::vector<std::string> ids;
    for (const auto& room : state_.Rooms()) {
        if (room->status != RoomStatus::Playing &&
            !(room->status == RoomStatus::Lobby && room->isPublic && room->Humans() >= 2))
            continue;
        // Other instances on the same database carry their games on: only a room nobody
        // has looked after for a while (every instance was down) gets fresh time.
        if (store_.Shared() && NextEventMs(*room) > now - kTakeOverMs) continue;
        ids.push_back(room->id);
    }
    for (const std::string& id : ids) {
        // Looked at again under the row lock: another instance may have taken it on.
        const Room* found = change.FindRoom(id);
        if (!found || (store_.Shared() && NextEventMs(*found) > now - kTakeOverMs)) continue;
        Room* room = change.EditRoom(id);
        if (room->status == RoomStatus::Playing && room->game)
            rules::FreshDeadlines(*room->game, now, config_.game);
        else if (room->status == RoomStatus::Lobby)
            room->startAtMs = now + int64_t(config_.matchWaitSeconds) * 1000;
    }
}

void Rooms::EvictOld(int64_t nowMs) {
    std::vector<std::string> old;
    for (const auto& room : state_.Rooms())
        if (!room->Active() && room->endedMs > 0 && nowMs - room->endedMs > kKeepEndedMs)
            old.push_back(room->id);
    if (!old.empty()) state_.Evict(old);
}

}  // namespace server
