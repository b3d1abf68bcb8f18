#pragma once
// The small result type of the server: a value, or what went wrong. The services' refusal
// (Failure) is the default: the HTTP layer turns it into a status and a Persian sentence
// for the player. Storage and start-up have their own kinds of error.
#include <optional>
#include <string>
#include <utility>

namespace server {

struct Failure {
    int status = 400;     // HTTP status of the answer
    std::string message;  // shown to the player as it comes
};

inline Failure Fail(int status, std::string message) {
    return Failure{status, std::move(message)};
}

// Nodiscard: a result dropped without a look is a failure nobody hears of.
template <typename T, typename E = Failure>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(E failure) : failure_(std::move(failure)) {}

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }
    T& Value() { return *value_; }
    const T& Value() const { return *value_; }
    const E& Error() const { return failure_; }

  private:
    std::optional<T> value_;
    E failure_;
};

// A result without a value.
struct Done {};
using Status = Result<Done>;
inline Status Success() {
    return Done{};
}

}  // namespace server
