#include "server/model/Loader.h"

#include <memory>

namespace server {

StoreResult<Loaded> LoadModel(State& state, Store& store, int64_t nowMs, int64_t sessionIdleMs,
                              int64_t endedSinceMs) {
    Loaded loaded;
    // 1. Accounts and the sessions that have not expired.
    std::vector<std::shared_ptr<const Account>> accounts;
    StoreStatus read = store.LoadAccounts([&](Account a) {
        MakeTexts(a);
        accounts.push_back(std::make_shared<const Account>(std::move(a)));
    });
    std::vector<std::shared_ptr<Session>> sessions;
    if (read)
        read = store.LoadSessions(
            [&](const std::string& hash, const std::string& accountId, int64_t created, int64_t lastUsed) {
                if (nowMs - lastUsed > sessionIdleMs) {
                    loaded.expiredSessions.push_back(hash);
                    return;
                }
                auto s = std::make_shared<Session>();
                s->tokenHash = hash;
                s->accountId = accountId;
                s->createdMs = created;
                s->lastUsedMs = lastUsed;
                s->storedLastUsedMs = lastUsed;
                sessions.push_back(std::move(s));
            });
    // 2. Rooms still running, and the ended ones their players may still look at, as the
    //    codec reads them (FromRow): their version and a lobby's start come with the row.
    std::vector<std::shared_ptr<const Room>> rooms;
    if (read)
        read = store.LoadRooms(endedSinceMs, [&](RoomRow row) {
            bool gameLost = false;
            std::optional<Room> room = FromRow(row, gameLost);
            if (!room) return;
            if (gameLost) loaded.lostGames.push_back(room->id);
            MakeTexts(*room);
            rooms.push_back(std::make_shared<const Room>(std::move(*room)));
        });
    if (!read) return read.Error();
    state.Publish(std::move(accounts), std::move(rooms), std::move(sessions), {});
    return loaded;
}

}  // namespace server
