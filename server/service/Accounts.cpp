/*
 * Creates guest accounts with a first session, resolves a request's token to its account, and ages
 * sessions out. SignUp and Housekeep work through a Change, while Authenticate reads the state and
 * writes nothing but the session's atomic last-use time. Housekeep later compares that time with
 * the stored one to decide between dropping the session, saving the newer time and leaving it
 * alone.
 */
#include "server/service/Accounts.h"

#include "server/core/Secrets.h"
#include "server/service/Names.h"
#include "server/service/Refusals.h"

namespace server {

namespace {
constexpr int64_t kTouchEveryMs = 3600 * 1000;
}  // namespace

Result<Accounts::SignedUp> Accounts::SignUp(Change& change, std::string_view rawName,
                                            const std::string& address) {
    // Cleaned before the counter is touched, so a refused name uses up none of the address's
    // sign-ups.
    Result<std::string> name = CleanDisplayName(rawName);
    if (!name) return name.Error();
    // A limit of 0 has to skip the counter: WindowCounter takes 0 as nothing allowed and would
    // answer the whole window.
    if (config_.signupsPerHour > 0) {
        StoreResult<int64_t> wait = signUps_.WaitMs(change, address);
        if (!wait) return Fail(Refusal::StoreUnavailable);
        if (wait.Value() > 0) {
            // Rounds up, so the wait told is not too short: 61,000 ms gives 120,999 / 60,000 = 2
            // minutes.
            int64_t minutes = (wait.Value() + 59999) / 60000;
            return Fail(Refusal::TooManySignUps, minutes);
        }
        signUps_.Add(change, address);
    }
    Account account;
    do {
        account.id = NewAccountId();
    } while (change.FindAccount(account.id));
    account.name = name.Value();
    account.createdMs = change.Now();
    Account& added = change.AddAccount(std::move(account));
    change.MoveGold(added, kWelcomeGold, "welcome");

    std::string token = NewToken();
    auto session = std::make_shared<Session>();
    session->tokenHash = Sha256Hex(token);
    session->accountId = added.id;
    session->createdMs = change.Now();
    session->lastUsedMs = change.Now();
    // Equal to lastUsedMs at the start, so Housekeep has nothing to save until use moves on by an
    // hour.
    session->storedLastUsedMs = change.Now();
    change.AddSession(std::move(session));
    return SignedUp{std::move(token), added.id};
}

std::optional<std::string> Accounts::TokenHash(std::string_view authorization) {
    // "Bearer" (any case), one blank, then the token of 64 hex digits.
    constexpr std::string_view kScheme = "bearer ";
    // The exact length, 7 + 64 = 71, is settled first, so the loop below cannot index past the
    // end.
    if (authorization.size() != kScheme.size() + 64) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char c = authorization[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return std::nullopt;
    }
    std::string_view token = authorization.substr(kScheme.size());
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return Sha256Hex(token);
}

Result<std::shared_ptr<const Account>> Accounts::Authenticate(std::string_view authorization, int64_t nowMs,
                                                              std::optional<std::string>* notInMemory) const {
    // 1. The token's form.
    std::optional<std::string> hash = TokenHash(authorization);
    if (!hash) return Fail(Refusal::SignedOut);
    // 2. The session, by the token's hash, unless it has been idle too long.
    std::shared_ptr<Session> session = state_.FindSession(*hash);
    if (!session) {
        if (notInMemory) *notInMemory = std::move(hash);
        return Fail(Refusal::SignedOut);
    }
    int64_t last = session->lastUsedMs.load(std::memory_order_relaxed);
    if (nowMs - last > IdleLimitMs()) return Fail(Refusal::SignedOut);
    // Skipped within a second of the last store, so a burst of requests seldom writes the shared
    // time.
    if (nowMs - last > 1000) session->lastUsedMs.store(nowMs, std::memory_order_relaxed);
    std::shared_ptr<const Account> account = state_.FindAccount(session->accountId);
    if (!account) return Fail(Refusal::SignedOut);
    return account;
}

void Accounts::Housekeep(Change& change) {
    signUps_.Prune(change.Now());
    for (const auto& session : state_.Sessions()) {
        int64_t last = session->lastUsedMs.load(std::memory_order_relaxed);
        if (change.Now() - last > IdleLimitMs())
            change.DropSession(session->tokenHash, change.Now() - IdleLimitMs());
        else if (last - session->storedLastUsedMs >= kTouchEveryMs)
            change.TouchSession(session, last);
    }
}

}  // namespace server
