#pragma once
// Coins: the daily gift and the ledger.
#include <string>
#include <vector>

#include "server/core/Result.h"
#include "server/model/State.h"
#include "server/storage/Store.h"

namespace server {

inline constexpr int64_t kDailyGold = 20;
inline constexpr int64_t kDailyGapMs = 24LL * 3600 * 1000;
inline constexpr int kLedgerShown = 100;

class Wallet {
  public:
    // Adds the daily gift, at most once in 24 hours; the refusal says when the next comes.
    Status ClaimDaily(Change& change, const std::string& accountId);
    // The entries of the account's ledger that are shown, newest first.
    StoreResult<std::vector<LedgerEntry>> Ledger(Store& store, const std::string& accountId);
    // {"profile": {...}, "ledger": [{"reason", "amount", "at"}...]}, newest first.
    static std::string Answer(const Account& account, const std::vector<LedgerEntry>& entries);
};

}  // namespace server
