#pragma once
// Every refusal the server sends a player, in one table: its HTTP status and the Persian
// sentence the client shows as it comes. A new refusal is a new kind here and a row in
// Refusals.cpp; nothing else in the server writes a refusal's text. The rules engine's own
// refusals of a move are the game's (server/rules/) and pass through as ActionRefused.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "server/core/Result.h"

namespace server {

enum class Refusal : uint8_t {
    // The request itself, and the HTTP front's own refusals (Api::Refusal).
    BadRequest,
    BadBody,
    BodyTooLarge,
    HeaderTooLarge,
    TargetTooLong,
    RequestTimeout,
    UnknownPath,
    WrongMethod,
    UnknownMethod,
    HttpVersion,
    FrontBusy,
    // Retries under an Idempotency-Key (api/Idempotency.h).
    BadIdempotencyKey,
    KeyOfAnotherRequest,
    TooManyKeys,
    // The server's own state.
    ServerError,
    Stopping,
    StoreUnavailable,
    StoreBusy,
    // Accounts and names.
    SignedOut,
    TooManySignUps,  // {} minutes
    NameMissing,
    NameTooLong,
    NameBadCharacters,
    NameBlank,
    NameUnseenCharacters,
    NameTooManyMarks,
    NameNothingVisible,
    // Rooms.
    BadRoomId,
    CodeMissing,
    BadMode,
    BadFee,
    BadPublic,
    PublicNotHere,
    NoRoom,
    WrongCode,
    TooManyGuesses,  // {} minutes
    TooManyRooms,    // {} seconds
    InAnotherGame,
    TooFewCoins,
    MemberTooFewCoins,  // {} the member's name
    NotInLobby,
    RoomFull,
    AlreadyStarted,
    HostOnly,
    TooFewPlayers,
    NotPlaying,
    BadAction,
    ActionRefused,
    // The wallet.
    DailyTaken,  // {} the wait, as WaitText writes it
};

struct RefusalEntry {
    Refusal kind;
    int status;             // HTTP status of the answer
    std::string_view text;  // "{}" marks where the kind's one detail goes
};

// The whole table, in the order of the kinds.
std::span<const RefusalEntry> Refusals();
const RefusalEntry& RefusalOf(Refusal kind);

// The refusal as the API sends it. A kind with a detail takes it: a text, or a number that
// is written in Persian digits.
Failure Fail(Refusal kind);
Failure Fail(Refusal kind, std::string_view detail);
Failure Fail(Refusal kind, int64_t number);
// A move the rules engine refused, with its own sentence (ActionRefused's when it has none).
Failure RulesRefusal(std::string_view engineText);

// A wait of whole minutes as a refusal says it: "۲ ساعت و ۵ دقیقه", "۴۰ دقیقه".
std::string WaitText(int64_t minutes);

}  // namespace server
