#include "server/core/Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace server {
namespace {

std::string Hex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

// Uniform in [0, n) by rejection, so no symbol is likelier than another.
uint32_t Below(uint32_t n) {
    const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
    for (;;) {
        uint32_t v = static_cast<uint32_t>(RandomU64());
        if (v < limit) return v % n;
    }
}

std::string Draw(std::string_view alphabet, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += alphabet[Below(static_cast<uint32_t>(alphabet.size()))];
    return out;
}

}  // namespace

std::string RandomBytes(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::fputs("velmora-server: the random source failed\n", stderr);
            std::abort();
        }
        got += static_cast<size_t>(r);
    }
    return out;
}

uint64_t RandomU64() {
    std::string bytes = RandomBytes(8);
    uint64_t v = 0;
    for (unsigned char c : bytes) v = (v << 8) | c;
    return v;
}

std::string NewToken() {
    std::string bytes = RandomBytes(32);
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string NewAccountId() {
    std::string bytes = RandomBytes(8);
    return "p" + Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Letters that cannot be mistaken for digits (no I, no O).
namespace {
constexpr std::string_view kCodeLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr size_t kCodeLength = 8;
}  // namespace

std::string NewRoomCode() {
    return Draw(kCodeLetters, static_cast<int>(kCodeLength));
}

bool MayBeRoomCode(std::string_view code) {
    if (code.size() != kCodeLength) return false;
    for (char c : code)
        if (kCodeLetters.find(c) == std::string_view::npos) return false;
    return true;
}

std::string NewRoomPassword() {
    return Draw("0123456789", 6);
}

std::string Sha256Hex(std::string_view text) {
    // The digest fetched once and a context for each thread: every signed-in request hashes its
    // token, and fetching and allocating cost more than hashing 64 bytes.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                            EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || !context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        std::fputs("velmora-server: SHA-256 failed\n", stderr);
        std::abort();
    }
    return Hex(digest, length);
}

bool SecretEquals(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) {
        // Still spend the time of one comparison.
        CRYPTO_memcmp(secret.data(), secret.data(), secret.size());
        return false;
    }
    return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace server
