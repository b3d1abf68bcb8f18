#pragma once
// The pieces the shaping reference's generated texts are made of: the characters where the line
// rules turn. Shared with the tests of what is drawn over a shaped line.
#include <string>
#include <vector>

#include "text/Forms.h"
#include "text/Utf8.h"

namespace shape_corpus {

// The pieces texts are made of, each letter of the table among them.
inline std::vector<std::string> Alphabet() {
    std::vector<std::string> pieces;
    for (const text::persian::detail::FormsEntry& entry : text::persian::detail::kForms)
        pieces.push_back(text::utf8::Encode(std::u32string(1, entry.letter)));
    for (char32_t c :
         {0x0621, 0x0640, 0x0649, 0x064E, 0x0652, 0x060C, 0x061B, 0x061F,  0x066A, 0x066B,  // Arabic block
          0x0660, 0x0669, 0x06F0, 0x06F9, 0x0966, 0x07C0, 0xFF10, 0x1D7CE,                  // digits
          0x200C, 0x200D, 0x2022, 0x00AB, 0x00E9, 0xFE8D, 0xFB56, 0xFEFB,  0x1F600})
        pieces.push_back(text::utf8::Encode(std::u32string(1, c)));
    for (const char* ascii :
         {" ", "(", ")", "[", ":", ".", "/", "-", "%", "a", "Z", "0", "9", "\n", "\r", "\t"})
        pieces.emplace_back(ascii);
    // Malformed: stray continuation, cut-off sequences (also of a letter), overlong, surrogate, beyond
    // U+10FFFF, bytes that never start a sequence.
    for (const char* bad : {"\x80", "\xD8", "\xDB", "\xE2\x80", "\xF0\x9F\x98", "\xC0\xAF", "\xE0\x80\x80",
                            "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xFE"})
        pieces.emplace_back(bad);
    return pieces;
}

}  // namespace shape_corpus
