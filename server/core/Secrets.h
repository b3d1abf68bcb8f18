#pragma once
// Everything drawn from the operating system's random source, and the hashing of tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// n bytes from the operating system's random source; aborts if the source fails, since
// every secret of the server depends on it.
std::string RandomBytes(size_t n);
uint64_t RandomU64();

std::string NewToken();      // 32 random bytes, as 64 lowercase hex digits
std::string NewAccountId();  // "p" and 16 hex digits
std::string NewRoomCode();   // eight capital letters
// Whether `code` has the form of a room code: one that could be given out.
bool MayBeRoomCode(std::string_view code);
std::string NewRoomPassword();  // six decimal digits

// SHA-256 of the text, as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view text);

// `plain` sealed (AES-256-GCM, a fresh nonce) with a key made from `secret`, bound to
// `context`: hex digits that only the holder of the secret opens. For what the server must
// keep for a while but may not be able to read back alone (a token kept for a retry).
std::string Seal(std::string_view plain, std::string_view secret, std::string_view context);
// The text sealed with the same secret and context; none when it is not that or was changed.
std::optional<std::string> Unseal(std::string_view sealed, std::string_view secret, std::string_view context);

// Equality whose time depends only on the length of `secret`.
bool SecretEquals(std::string_view given, std::string_view secret);

}  // namespace server
