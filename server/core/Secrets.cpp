/*
 * Draws the server's random identifiers and codes, hashes text, and seals short texts under a
 * secret. Tokens and account ids are RandomBytes printed through Hex; room codes and passwords go
 * from RandomU64 through Below and Draw, one symbol at a time. Seal derives its key through
 * Sha256Hex and writes nonce, ciphertext and tag as one hex string, which Unseal cuts apart by the
 * same fixed lengths. A failing random source, hash or encryption ends the process, while a text
 * that Unseal cannot open gives an empty optional.
 */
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
        // The high half goes first: byte 0x3a becomes "3a", the order in which SealKey and Unseal
        // read the digits back.
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

// Uniform in [0, n) by rejection, so no symbol is likelier than another.
uint32_t Below(uint32_t n) {
    // The largest multiple of n that fits, so each remainder has equally many values below it. For
    // n = 10 it is 4294967290, and the six values from there up are drawn again. n must not be 0.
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
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what it has.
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
    // Read as unsigned: a negative char would be sign-extended and set all the higher bits of v.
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
// NewRoomCode and MayBeRoomCode share these constants, so a change alters together what is given
// out and what is accepted.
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
    // Drawn as text, so leading zeros stay: "000042" is a possible password.
    return Draw("0123456789", 6);
}

std::string Sha256Hex(std::string_view text) {
    // The digest fetched once and a context for each thread: every signed-in request hashes its
    // token, and fetching and allocating cost more than hashing 64 bytes.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // A context holds the state of a hash under way, so threads cannot share one; the init below
    // starts it afresh for each call.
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

namespace {

// 12 bytes is the nonce length GCM takes by default in OpenSSL, so neither Seal nor Unseal sets
// one; another length would need that call in both.
constexpr size_t kNonceBytes = 12, kTagBytes = 16;

// The AES key made from the secret: its SHA-256, as bytes.
std::string SealKey(std::string_view secret) {
    // The prefix keeps this key different from the plain Sha256Hex of the same secret.
    std::string hex = Sha256Hex(std::string("velmora-seal ").append(secret));
    std::string key(32, '\0');
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string Seal(std::string_view plain, std::string_view secret, std::string_view context) {
    const std::string key = SealKey(secret), nonce = RandomBytes(kNonceBytes);
    CipherContext c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(plain.size() + kTagBytes, '\0');
    int n = 0, tail = 0;
    auto* sealed = reinterpret_cast<unsigned char*>(out.data());
    // The update without an output buffer feeds in the context, which the tag covers but the
    // result does not contain. The next update overwrites n with the ciphertext's length, equal to
    // the plain text's. A plain text of 5 bytes ends as 2 * (12 + 5 + 16) = 66 hex digits.
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &n, Bytes(context), static_cast<int>(context.size())) != 1 ||
        EVP_EncryptUpdate(c.get(), sealed, &n, Bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), sealed + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, sealed + plain.size()) != 1) {
        std::fputs("velmora-server: AES-GCM failed\n", stderr);
        std::abort();
    }
    return Hex(Bytes(nonce), nonce.size()) + Hex(sealed, out.size());
}

std::optional<std::string> Unseal(std::string_view sealedHex, std::string_view secret,
                                  std::string_view context) {
    // The shortest sealed text, that of an empty plain text, has 56 digits; with fewer, the body's
    // length below would wrap around.
    if (sealedHex.size() % 2 != 0 || sealedHex.size() < 2 * (kNonceBytes + kTagBytes)) return std::nullopt;
    std::string bytes(sealedHex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        int v = 0;
        for (char h : sealedHex.substr(2 * i, 2)) {
            // Capital hex digits are refused too, as Hex writes only small ones.
            int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + d;
        }
        bytes[i] = static_cast<char>(v);
    }
    const std::string key = SealKey(secret);
    std::string_view all(bytes);
    std::string_view nonce = all.substr(0, kNonceBytes);
    std::string_view body = all.substr(kNonceBytes, all.size() - kNonceBytes - kTagBytes);
    std::string tag(all.substr(all.size() - kTagBytes));
    CipherContext c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string plain(body.size(), '\0');
    int n = 0, tail = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The tag must be set before the final step, which checks it against context and ciphertext.
    // Until that succeeds the decrypted bytes are unproven, so plain is returned only after it.
    if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(c.get(), nullptr, &n, Bytes(context), static_cast<int>(context.size())) != 1 ||
        EVP_DecryptUpdate(c.get(), out, &n, Bytes(body), static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.get(), out + n, &tail) != 1)
        return std::nullopt;
    return plain;
}

bool SecretEquals(std::string_view given, std::string_view secret) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must not
    // reach the comparison at the end.
    if (given.size() != secret.size()) {
        // Still spend the time of one comparison.
        CRYPTO_memcmp(secret.data(), secret.data(), secret.size());
        return false;
    }
    return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

}  // namespace server
