/*
 * Grants the daily coins inside the caller's Change, which carries both the new claim time and the
 * gold, and reads the ledger straight from the store for Answer to turn into JSON.
 */
#include "server/service/Wallet.h"

#include "server/core/Clock.h"
#include "server/model/RoomText.h"
#include "server/service/Names.h"
#include "server/service/Refusals.h"
#include "text/JsonWriter.h"

namespace server {

Status Wallet::ClaimDaily(Change& change, const std::string& accountId) {
    Account* account = change.EditAccount(accountId);
    if (!account) return Fail(Refusal::SignedOut);
    int64_t wait = account->dailyMs + kDailyGapMs - change.Now();
    // A dailyMs of 0 counts as never claimed, so a first claim passes whatever the clock says.
    if (account->dailyMs > 0 && wait > 0) {
        // Rounds up, so a refusal never names 0 minutes: 1 ms left gives 1, 60001 ms gives 2.
        int64_t minutes = (wait + 59999) / 60000;
        return Fail(Refusal::DailyTaken, WaitText(minutes));
    }
    // The next gap runs from this claim, so claiming late moves later ones back too.
    account->dailyMs = change.Now();
    change.MoveGold(*account, kDailyGold, "daily");
    return Success();
}

StoreResult<std::vector<LedgerEntry>> Wallet::Ledger(Store& store, const std::string& accountId) {
    return store.Ledger(accountId, kLedgerShown);
}

std::string Wallet::Answer(const Account& account, const std::vector<LedgerEntry>& entries) {
    std::string out;
    text::JsonWriter w(out);
    w.Open('{').Key("profile").Json(account.profileText).Key("ledger").Open('[');
    // Keeps the order given: newest first depends on the caller's entries.
    for (const LedgerEntry& e : entries)
        w.Open('{')
            .Field("reason", e.reason)
            .Field("amount", e.amount)
            .Field("at", IsoTime(e.atMs))
            .Close('}');
    w.Close(']').Close('}');
    return out;
}

}  // namespace server
