#pragma once
// Classes of characters by what they draw: what a name must hold, and what it may not.
namespace text {

// Letters, digits, punctuation and symbols, less the fillers that draw nothing (the Hangul fillers,
// the blank Braille pattern). Not visible: combining marks, spaces, zero-width and direction
// characters (ZWNJ, ZWSP, WORD JOINER, LRM), controls, private use, noncharacters, unassigned.
bool IsVisible(char32_t c);

// Marks (general category M): accents and diacritics that sit on the character before them.
bool IsMark(char32_t c);
// Default ignorable code points: drawn as nothing where not supported (ZWSP, ZWNJ, ZWJ, the bidi
// marks, variation selectors, tag characters, the Hangul fillers...).
bool IsDefaultIgnorable(char32_t c);
// Pictographs (emoji and their kin): what a variation selector may follow.
bool IsPictographic(char32_t c);
// The variation selectors: U+FE00 to U+FE0F and U+E0100 to U+E01EF.
bool IsVariationSelector(char32_t c);

}  // namespace text
