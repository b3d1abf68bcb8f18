#pragma once
// Everything drawn from the operating system's random source, and the hashing of tokens.
#include <cstdint>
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

// Equality whose time depends only on the length of `secret`.
bool SecretEquals(std::string_view given, std::string_view secret);

}  // namespace server
