#pragma once
// Whether a character draws something on its own: what a name must hold at least one of.
namespace text {

// Letters, digits, punctuation and symbols, less the fillers that draw nothing (the Hangul fillers,
// the blank Braille pattern). Not visible: combining marks, spaces, zero-width and direction
// characters (ZWNJ, ZWSP, WORD JOINER, LRM), controls, private use, noncharacters, unassigned.
bool IsVisible(char32_t c);

}  // namespace text
