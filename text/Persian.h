#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Persian text for a renderer that draws one glyph per code point from left to right: letters are
// replaced by their joined presentation forms and every line is put into visual order. All text is
// UTF-8; invalid input is read with U+FFFD in place of each bad sequence, and the output is always
// valid UTF-8 with the same number of lines.
namespace text::persian {

// Shapes every line of the text (lines end at '\n' only) and puts it into visual order.
std::string Shape(std::string_view text);
inline std::string Shape(const char* text) {
    return text ? Shape(std::string_view(text)) : std::string();
}

// Where the characters of one line stand once Shape has put it into visual order, for a caret or a
// selection over the shaped line. The line is code points as typed, without a line feed; Shape draws
// one glyph for each of them.
struct LineOrder {
    std::vector<std::size_t> place;  // place[i]: where the glyph of character i stands, from the left
    std::vector<bool> leftToRight;   // whether character i reads left to right where it stands
};
LineOrder VisualOrder(std::u32string_view line);

// The text with every ASCII digit replaced by the Persian digit of the same value (U+06F0..U+06F9).
std::string Digits(std::string_view text);
inline std::string Digits(const char* text) {
    return text ? Digits(std::string_view(text)) : std::string();
}
inline std::string Digits(std::nullptr_t) {
    return std::string();
}
inline std::string Digits(std::nullopt_t) {
    return std::string();
}

namespace detail {
std::string SignedDigits(long long value);
std::string UnsignedDigits(unsigned long long value);

// bool and the character types are integral but not numbers: a char holds a character, not a count.
template <typename T>
inline constexpr bool kIsCharacter =
    std::same_as<T, bool> || std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;
}  // namespace detail

// An integer in decimal with a leading "-" when negative, no grouping, in Persian digits.
template <std::integral T>
requires(!detail::kIsCharacter<T>) std::string Digits(T value) {
    if constexpr (std::is_signed_v<T>) {
        return detail::SignedDigits(static_cast<long long>(value));
    } else {
        return detail::UnsignedDigits(static_cast<unsigned long long>(value));
    }
}
template <typename T>
requires detail::kIsCharacter<T> std::string Digits(T)
= delete;

// An absent value is the empty text.
template <typename T>
std::string Digits(const std::optional<T>& value) {
    return value ? Digits(*value) : std::string();
}

// The text with Persian (U+06F0..U+06F9) and Arabic-Indic (U+0660..U+0669) digits replaced by ASCII
// digits, so that typed numbers can be parsed.
std::string LatinDigits(std::string_view text);
inline std::string LatinDigits(const char* text) {
    return text ? LatinDigits(std::string_view(text)) : std::string();
}

}  // namespace text::persian
