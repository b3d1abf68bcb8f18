/*
 * Gives a retried request the answer of its first run. ReadIdempotencyKey turns the header into a
 * key bound to a caller and a request, FindKeptMemo looks it up, and KeepMemo stores the sealed
 * memo. Lookup and storing take the same Change, one before the work and one after it.
 */
#include "server/api/Idempotency.h"

#include "server/core/Secrets.h"
#include "server/service/Refusals.h"

namespace server {

namespace {

constexpr size_t kMinKeyLength = 16, kMaxKeyLength = 64;

bool KeyText(std::string_view key) {
    if (key.size() < kMinKeyLength || key.size() > kMaxKeyLength) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

}  // namespace

// The outer Result carries a refusal; an empty optional inside a success means the request came
// without a key.
Result<std::optional<IdempotencyKey>> ReadIdempotencyKey(const Request& req, const std::string& scope) {
    std::string_view first = req.Header("Idempotency-Key"), last = req.LastHeader("Idempotency-Key");
    if (first.empty() && last.empty()) return std::optional<IdempotencyKey>();
    if (first != last || !KeyText(first)) return Fail(Refusal::BadIdempotencyKey);
    IdempotencyKey key;
    key.key = std::string(first);
    key.scope = scope;
    key.keyHash = Sha256Hex(key.key);
    // With the method and path hashed beside the body, the same body sent to another path counts
    // as another request.
    std::string request = req.method;
    request.append(" ").append(req.path).append("\n").append(req.body);
    key.requestHash = Sha256Hex(request);
    return std::optional<IdempotencyKey>(std::move(key));
}

Result<std::optional<std::string>> FindKeptMemo(Change& change, const IdempotencyKey& key) {
    const int64_t since = change.Now() - kKeptAnswerMs;
    StoreResult<std::optional<KeptAnswer>> found = change.FindKept(key.scope, key.keyHash, since);
    if (!found) return Fail(Refusal::StoreUnavailable);
    if (const std::optional<KeptAnswer>& kept = found.Value()) {
        if (!SecretEquals(kept->requestHash, key.requestHash)) return Fail(Refusal::KeyOfAnotherRequest);
        std::optional<std::string> memo = Unseal(kept->memo, key.key, key.scope);
        if (!memo) return Fail(Refusal::ServerError);
        return std::optional<std::string>(std::move(*memo));
    }
    // Counted only after the lookup missed, so a caller at the limit still gets retries answered:
    // with 599 kept a new key passes, with 600 it is refused.
    StoreResult<int> kept = change.CountKept(key.scope, since);
    if (!kept) return Fail(Refusal::StoreUnavailable);
    if (kept.Value() >= kMaxKeptPerCaller) return Fail(Refusal::TooManyKeys);
    return std::optional<std::string>();
}

void KeepMemo(Change& change, const IdempotencyKey& key, const std::string& memo) {
    // Sealed with the same key and scope that FindKeptMemo unseals with; changing one side alone
    // makes kept memos unreadable.
    change.Keep(
        KeptAnswer{key.scope, key.keyHash, key.requestHash, Seal(memo, key.key, key.scope), change.Now()});
}

}  // namespace server
