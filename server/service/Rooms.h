#pragma once
// Rooms: private tables, public matchmaking, solo games, and the games inside them.
// Every call runs on the writer's thread or one of its lanes (service/Writer.h), inside one
// Change; the counts it keeps itself are locked.
#include <nlohmann/json.hpp>
#include <string>

#include "server/core/Result.h"
#include "server/model/State.h"
#include "server/rules/Engine.h"
#include "server/service/JoinGuard.h"
#include "server/storage/Store.h"

namespace server {

inline constexpr int kMaxPlayers = 4;
inline constexpr int kPublicFee = 10;

class Rooms {
  public:
    // What the operator sets; the defaults are the options' (boot/Options.h).
    struct Config {
        rules::Settings game;
        int matchWaitSeconds = 0;
        int quickTurns = 0;  // 0: the engine's own
        int classicTurns = 0;
        int roomsPerMinute = 0;
    };
    Rooms(State& state, Store& store, const Config& config)
        : state_(state),
          store_(store),
          config_(config),
          opened_("room", config.roomsPerMinute, 60 * 1000, kMaxKeys) {}

    // Each answers the id of the room the player is now in.
    Result<std::string> CreatePrivate(Change& change, const std::string& accountId, rules::Mode mode,
                                      int64_t fee);
    // `address` is the player's AddressKey: wrong guesses are counted per address too.
    Result<std::string> Join(Change& change, const std::string& accountId, const std::string& code,
                             const std::string& password, const std::string& address);
    Result<std::string> Match(Change& change, const std::string& accountId, rules::Mode mode);
    Result<std::string> Solo(Change& change, const std::string& accountId, rules::Mode mode);

    Status Start(Change& change, const std::string& accountId, const std::string& roomId);
    Status Leave(Change& change, const std::string& accountId, const std::string& roomId);
    Status Act(Change& change, const std::string& accountId, const std::string& roomId,
               const nlohmann::ordered_json& action);

    // Lets time pass in every room with something due. Answers when to look again.
    int64_t Tick(Change& change);
    // The same for one room.
    int64_t TickRoom(Change& change, const std::string& id);
    // After a restart: running games get fresh deadlines, unreadable ones are cancelled
    // and refunded, public lobbies restart their wait.
    void Restore(Change& change, const std::vector<std::string>& lostGames);
    // Ended rooms leave memory an hour after their end, and the database a week after.
    void EvictOld(int64_t nowMs);
    void PruneGuard(int64_t nowMs) {
        guard_.Prune(nowMs);
        opened_.Prune(nowMs);
    }

    // Ends the room's game once it has finished: the pot to the winners (split on a tie),
    // or back to the players when nobody can win; cancels a game no person is left in.
    void Settle(Change& change, Room& room);

    // A room the player may read: a member's, in any status.
    static bool MayRead(const Room& room, const std::string& accountId) {
        return room.FindMember(accountId) != nullptr;
    }

    static constexpr int64_t kKeepEndedMs = 3600LL * 1000;                 // in memory
    static constexpr int64_t kKeepEndedStoredMs = 7 * 24LL * 3600 * 1000;  // in the database
    // With a shared store: a room whose time has been due this long has no instance
    // looking after it.
    static constexpr int64_t kTakeOverMs = 5000;

  private:
    static constexpr size_t kMaxKeys = 100000;
    Status FreeToPlay(const Change& change, const Account& account) const;
    // Refuses a player who has opened too many rooms this minute; counts the one opened.
    Status MayOpen(Change& change, const std::string& accountId);
    void Opened(Change& change, const std::string& accountId) { opened_.Add(change, accountId); }
    std::string NewId(const Change& change) const;
    Status StartGame(Change& change, Room& room);
    // Lets time pass in the room's game; true when it changed.
    bool TickGame(Room& room, int64_t nowMs);
    static void MarkPlayed(Room& room, int seat);
    void Refund(Change& change, Room& room);
    const Room* MemberRoom(const Change& change, const std::string& accountId,
                           const std::string& roomId) const;

    State& state_;
    Store& store_;
    const Config config_;
    JoinGuard guard_;
    StoredCounter opened_;  // rooms opened per player
};

}  // namespace server
