#pragma once
// JSON text written straight into a string, commas placed as values follow each other: the
// stored game and the records the client reads are written with it, without building a tree
// first. The text is the one nlohmann's dump() writes for the same document.
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace text {

// Appends `text` as a JSON string: `"`, `\` and control characters escaped as nlohmann's
// dump() escapes them, UTF-8 passed through; a sequence that is not UTF-8 becomes one U+FFFD,
// as the text library reads it, so that the text stays valid JSON whatever went in.
void AppendQuoted(std::string_view text, std::string& out);
// Whether AppendQuoted writes `text` unchanged between its quotes: UTF-8 with nothing to escape.
bool PassesQuoted(std::string_view text);

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    // '{' or '['; every Open is matched by a Close of the same kind.
    JsonWriter& Open(char bracket) {
        assert(depth_ < 63);
        char token[2];
        size_t n = CommaDue(token);
        token[n++] = bracket;
        out_.append(token, n);
        ++depth_;
        empty_ |= uint64_t{1} << depth_;
        return *this;
    }
    JsonWriter& Close(char bracket) {
        assert(depth_ > 0 && !afterKey_);
        out_ += bracket;
        empty_ &= ~(uint64_t{1} << depth_);
        --depth_;
        return *this;
    }
    // A member's name: the code's own names, which need no escaping.
    JsonWriter& Key(std::string_view key) {
        // Short names, nearly all, go in one piece.
        char token[kShortKey + 4];
        if (key.size() > kShortKey) {
            Comma();
            out_ += '"';
            out_ += key;
            out_.append("\":", 2);
        } else {
            size_t n = CommaDue(token);
            token[n++] = '"';
            std::memcpy(token + n, key.data(), key.size());
            n += key.size();
            token[n++] = '"';
            token[n++] = ':';
            out_.append(token, n);
        }
        afterKey_ = true;
        return *this;
    }
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) JsonWriter& Value(T v) {
        char token[25];
        size_t n = CommaDue(token);
        auto end = std::to_chars(token + n, token + sizeof token, v).ptr;
        out_.append(token, static_cast<size_t>(end - token));
        return *this;
    }
    JsonWriter& Value(bool v) { return v ? Json("true") : Json("false"); }
    JsonWriter& Value(std::string_view v) {
        Comma();
        AppendQuoted(v, out_);
        return *this;
    }
    JsonWriter& Value(const std::string& v) { return Value(std::string_view(v)); }
    JsonWriter& Value(const char* v) { return Value(std::string_view(v)); }
    // A string already known to pass as it is (PassesQuoted), copied without a second look.
    JsonWriter& PlainValue(std::string_view v) {
        assert(PassesQuoted(v));
        Comma();
        out_ += '"';
        out_ += v;
        out_ += '"';
        return *this;
    }
    // A story's line, whose block knows whether it passes as it is.
    JsonWriter& Value(std::string_view v, bool plain) { return plain ? PlainValue(v) : Value(v); }
    JsonWriter& Null() { return Json("null"); }
    // A value that is JSON text already, written as it is.
    JsonWriter& Json(std::string_view text) {
        // A word (true, false, null) in one piece with its comma.
        char token[8];
        if (text.size() < sizeof token) {
            size_t n = CommaDue(token);
            std::memcpy(token + n, text.data(), text.size());
            out_.append(token, n + text.size());
        } else {
            Comma();
            out_ += text;
        }
        return *this;
    }
    template <typename T>
    JsonWriter& Field(std::string_view key, const T& v) {
        return Key(key).Value(v);
    }
    // For a value that the caller appends itself (a writer of its own, such as the stored
    // game's): places the comma before it and hands over the string.
    std::string& ValueText() {
        Comma();
        return out_;
    }

  private:
    static constexpr size_t kShortKey = 28;

    // Whether a comma goes before the next value, and if so puts it at `token[0]`: the count of
    // characters put (0 or 1). The next value is then on its way.
    size_t CommaDue(char* token) {
        if (afterKey_) {
            afterKey_ = false;
            return 0;
        }
        if (depth_ == 0) return 0;
        uint64_t bit = uint64_t{1} << depth_;
        bool comma = !(empty_ & bit);
        empty_ &= ~bit;
        token[0] = ',';
        return comma ? 1 : 0;
    }
    void Comma() {
        char comma;
        if (CommaDue(&comma)) out_ += ',';
    }

    std::string& out_;
    int depth_ = 0;
    uint64_t empty_ = 0;  // bit d: the container open at depth d has no value yet
    bool afterKey_ = false;
};

}  // namespace text
