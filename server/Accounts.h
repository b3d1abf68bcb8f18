#pragma once
// Guest accounts and their session tokens.
#include <memory>
#include <string>
#include <string_view>

#include "server/Options.h"
#include "server/Result.h"
#include "server/State.h"

namespace server {

inline constexpr int64_t kWelcomeGold = 100;

class Accounts {
  public:
    Accounts(State& state, const Options& options) : state_(state), options_(options) {}

    struct SignedUp {
        std::string token;  // given out here once; kept only as its hash
        std::string accountId;
    };
    // A new guest account with its welcome gift.
    Result<SignedUp> SignUp(Change& change, std::string_view rawName);

    // The account behind an "Authorization: Bearer ..." header; 401 when the token is
    // missing, unknown or expired. Any thread: reads the published state only.
    Result<std::shared_ptr<const Account>> Authenticate(std::string_view authorization, int64_t nowMs) const;

    // Writes last-use times that moved on by an hour or more, and forgets expired tokens.
    void Housekeep(Change& change);

    int64_t IdleLimitMs() const { return int64_t(options_.sessionIdleDays) * 24 * 3600 * 1000; }

  private:
    State& state_;
    const Options& options_;
};

}  // namespace server
