#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The presentation forms of the Persian and Arabic letters that join, and their lookup.
namespace text::persian::detail {

// One letter and its forms: isolated, final, and for a dual-joining letter also initial and medial.
// The number of forms (2 or 4) is the letter's joining class.
struct FormsEntry {
    char32_t letter;
    std::array<char32_t, 4> forms;
    std::uint8_t count;

    constexpr std::span<const char32_t> Forms() const { return {forms.data(), count}; }
};

inline constexpr std::size_t kRightJoining = 2;
inline constexpr std::size_t kDualJoining = 4;

// clang-format off
inline constexpr FormsEntry kForms[] = {
    {0x0627, {0xFE8D, 0xFE8E}, 2},                  // alef
    {0x0622, {0xFE81, 0xFE82}, 2},                  // alef with madda above
    {0x0623, {0xFE83, 0xFE84}, 2},                  // alef with hamza above
    {0x0625, {0xFE87, 0xFE88}, 2},                  // alef with hamza below
    {0x0628, {0xFE8F, 0xFE90, 0xFE91, 0xFE92}, 4},  // beh
    {0x067E, {0xFB56, 0xFB57, 0xFB58, 0xFB59}, 4},  // peh
    {0x062A, {0xFE95, 0xFE96, 0xFE97, 0xFE98}, 4},  // teh
    {0x062B, {0xFE99, 0xFE9A, 0xFE9B, 0xFE9C}, 4},  // theh
    {0x062C, {0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0}, 4},  // jeem
    {0x0686, {0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D}, 4},  // tcheh
    {0x062D, {0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4}, 4},  // hah
    {0x062E, {0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8}, 4},  // khah
    {0x062F, {0xFEA9, 0xFEAA}, 2},                  // dal
    {0x0630, {0xFEAB, 0xFEAC}, 2},                  // thal
    {0x0631, {0xFEAD, 0xFEAE}, 2},                  // reh
    {0x0632, {0xFEAF, 0xFEB0}, 2},                  // zain
    {0x0698, {0xFB8A, 0xFB8B}, 2},                  // jeh
    {0x0633, {0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4}, 4},  // seen
    {0x0634, {0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8}, 4},  // sheen
    {0x0635, {0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC}, 4},  // sad
    {0x0636, {0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0}, 4},  // dad
    {0x0637, {0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4}, 4},  // tah
    {0x0638, {0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8}, 4},  // zah
    {0x0639, {0xFEC9, 0xFECA, 0xFECB, 0xFECC}, 4},  // ain
    {0x063A, {0xFECD, 0xFECE, 0xFECF, 0xFED0}, 4},  // ghain
    {0x0641, {0xFED1, 0xFED2, 0xFED3, 0xFED4}, 4},  // feh
    {0x0642, {0xFED5, 0xFED6, 0xFED7, 0xFED8}, 4},  // qaf
    {0x06A9, {0xFB8E, 0xFB8F, 0xFB90, 0xFB91}, 4},  // keheh
    {0x0643, {0xFED9, 0xFEDA, 0xFEDB, 0xFEDC}, 4},  // kaf
    {0x06AF, {0xFB92, 0xFB93, 0xFB94, 0xFB95}, 4},  // gaf
    {0x0644, {0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}, 4},  // lam
    {0x0645, {0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4}, 4},  // meem
    {0x0646, {0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8}, 4},  // noon
    {0x0648, {0xFEED, 0xFEEE}, 2},                  // waw
    {0x0624, {0xFE85, 0xFE86}, 2},                  // waw with hamza above
    {0x0647, {0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC}, 4},  // heh
    {0x0629, {0xFE93, 0xFE94}, 2},                  // teh marbuta
    {0x06CC, {0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF}, 4},  // farsi yeh
    {0x064A, {0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4}, 4},  // yeh
    {0x0626, {0xFE89, 0xFE8A, 0xFE8B, 0xFE8C}, 4},  // yeh with hamza above
};
// clang-format on

// Every key lies in U+0620..U+06CF, so the lookup is one index into a direct array.
inline constexpr char32_t kFormsFirst = 0x0620;
inline constexpr char32_t kFormsLast = 0x06CF;

namespace forms_internal {
inline constexpr std::uint8_t kNone = 0xFF;
consteval std::array<std::uint8_t, kFormsLast - kFormsFirst + 1> BuildIndex() {
    std::array<std::uint8_t, kFormsLast - kFormsFirst + 1> index{};
    for (auto& slot : index) slot = kNone;
    for (std::size_t i = 0; i < std::size(kForms); ++i) index[kForms[i].letter - kFormsFirst] = i;
    return index;
}
inline constexpr auto kIndex = BuildIndex();
}  // namespace forms_internal

// The entry of a letter, or null when c is not a key.
inline const FormsEntry* FindForms(char32_t c) {
    const char32_t offset = c - kFormsFirst;  // wraps for c below the range
    if (offset > kFormsLast - kFormsFirst) return nullptr;
    const std::uint8_t i = forms_internal::kIndex[offset];
    return i == forms_internal::kNone ? nullptr : &kForms[i];
}

// The forms of a letter (2 or 4 of them), or an empty span when c is not a key.
inline std::span<const char32_t> Forms(char32_t c) {
    const FormsEntry* entry = FindForms(c);
    return entry ? entry->Forms() : std::span<const char32_t>();
}

inline bool IsFormsKey(char32_t c) {
    return FindForms(c) != nullptr;
}

}  // namespace text::persian::detail
