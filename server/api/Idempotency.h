#pragma once
// Retries made safe. A client sends every POST with an Idempotency-Key header, a random id
// that it keeps across its own retries of that POST. The first request that succeeds under
// a key is kept with the key, in the change's own transaction; a repeat of the request
// within kKeptAnswerMs (storage/Store.h) is answered from what was kept and changes nothing,
// also when the first answer never reached the client (a commit whose outcome it could not
// know). Keys belong to their caller: an account, or for a sign-up the address it comes from.
// A refused request keeps nothing: it changed nothing, and its retry is made afresh.
#include <cstdint>
#include <optional>
#include <string>

#include "server/core/Result.h"
#include "server/http/HttpMessage.h"
#include "server/model/State.h"

namespace server {

struct IdempotencyKey {
    std::string key;          // as the client sent it: it seals what is kept (core/Secrets.h)
    std::string scope;        // whose key it is
    std::string keyHash;      // what the database keeps of the key
    std::string requestHash;  // the method, path and body the key came with
};

// The keys of one caller kept at once, at most: a client sends one a request.
inline constexpr int kMaxKeptPerCaller = 600;

// The request's key for the caller `scope`: none when the request carries none, a 400 when
// it is not 16 to 64 letters, digits, '-' or '_', or is sent twice with different values.
Result<std::optional<IdempotencyKey>> ReadIdempotencyKey(const Request& req, const std::string& scope);

// On the writer, inside the request's change, before its work. The memo kept under the key
// when the request was made before: the request is then answered from it (and does nothing
// else). None when it is new. Refused when the key came before with another request (422),
// when the caller has too many keys kept (429), or when the database could not tell (503).
Result<std::optional<std::string>> FindKeptMemo(Change& change, const IdempotencyKey& key);
// After the work succeeded: keeps `memo`, what its answer is made from, with the change.
void KeepMemo(Change& change, const IdempotencyKey& key, const std::string& memo);

}  // namespace server
