#pragma once
// JSON text written straight into a string, commas placed as values follow each other: the
// stored game and the records the client reads are written with it, without building a tree
// first. The text is the one nlohmann's dump() writes for the same document.
#include <cassert>
#include <charconv>
#include <cstdint>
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
        Comma();
        assert(depth_ < 63);
        out_ += bracket;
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
        Comma();
        out_ += '"';
        out_ += key;
        out_ += "\":";
        afterKey_ = true;
        return *this;
    }
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) JsonWriter& Value(T v) {
        Comma();
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        out_.append(digits, end);
        return *this;
    }
    JsonWriter& Value(bool v) { return Json(v ? "true" : "false"); }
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
        Comma();
        out_ += text;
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
    void Comma() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (depth_ == 0) return;
        uint64_t bit = uint64_t{1} << depth_;
        if (!(empty_ & bit)) out_ += ',';
        empty_ &= ~bit;
    }

    std::string& out_;
    int depth_ = 0;
    uint64_t empty_ = 0;  // bit d: the container open at depth d has no value yet
    bool afterKey_ = false;
};

}  // namespace text
