#pragma once
// Guest accounts and their session tokens.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/core/Result.h"
#include "server/model/State.h"
#include "server/service/Limits.h"

namespace server {

inline constexpr int64_t kWelcomeGold = 100;

class Accounts {
  public:
    // What the operator sets; the defaults are the options' (boot/Options.h).
    struct Config {
        int signupsPerHour = 0;  // per source address; 0: no limit
        int sessionIdleDays = 0;
    };
    Accounts(State& state, const Config& config)
        : state_(state),
          config_(config),
          signUps_("signup", config.signupsPerHour, 3600 * 1000, kMaxAddresses) {}

    struct SignedUp {
        std::string token;  // given out here once; kept only as its hash
        std::string accountId;
    };
    // A new guest account with its welcome gift; `address` is the AddressKey it comes
    // from, which may sign up only so many an hour.
    Result<SignedUp> SignUp(Change& change, std::string_view rawName, const std::string& address);
    // The writer's key for a sign-up from `address` (Writer::Submit): what sign-ups contend on
    // is the address's count, when sign-ups are limited; without a limit, nothing (empty).
    std::string SignUpKey(const std::string& address) const {
        return config_.signupsPerHour > 0 ? "signups " + address : std::string();
    }

    // The hash of the session token in an Authorization header ("Bearer" and 64 hex digits),
    // none when it has another form.
    static std::optional<std::string> TokenHash(std::string_view authorization);
    // The account behind an "Authorization: Bearer ..." header; 401 when the token is
    // missing, unknown or expired. Any thread: reads the published state only (a session
    // the cache misses is unknown here; State::LoadSession brings it in). A well-formed
    // token with no session in memory at the look leaves its hash in `notInMemory`: told by
    // the same look, since news from another instance may bring the session a moment later.
    Result<std::shared_ptr<const Account>> Authenticate(
        std::string_view authorization, int64_t nowMs,
        std::optional<std::string>* notInMemory = nullptr) const;

    // Writes last-use times that moved on by an hour or more, and forgets expired tokens
    // and old sign-up counts.
    void Housekeep(Change& change);

    int64_t IdleLimitMs() const { return int64_t(config_.sessionIdleDays) * 24 * 3600 * 1000; }

  private:
    static constexpr size_t kMaxAddresses = 100000;
    State& state_;
    const Config config_;
    StoredCounter signUps_;  // per source address
};

}  // namespace server
