#!/usr/bin/env python3
"""Writes text/VisibleTable.h: the ranges of code points that draw something on their own.

Visible: the general categories L (letters), N (numbers), P (punctuation) and S (symbols), less the
fillers that are letters or symbols by category but draw nothing: U+115F, U+1160, U+3164, U+FFA0
(Hangul fillers) and U+2800 (the blank Braille pattern). Everything else is not: marks (M), which
only decorate the letter before them, separators (Z), controls and format characters such as ZWNJ
and LRM (Cc, Cf), private use (Co), surrogates (Cs), noncharacters and unassigned code points (Cn).

Usage: gen_visible_table.py [UnicodeData.txt] [output.h]
Defaults: /usr/share/unicode/UnicodeData.txt (Debian package unicode-data) and VisibleTable.h next to
this folder. Run it again when the Unicode data is upgraded and commit the result.
"""
import os
import sys

from gen_nd_table import ranges_of, read_version, write_table

BLANK_FILLERS = {0x115F, 0x1160, 0x3164, 0xFFA0, 0x2800}


def visible_ranges(data_path):
    return ranges_of(data_path, lambda cp, category: category[0] in "LNPS" and cp not in BLANK_FILLERS)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data_path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt"
    out_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(here), "VisibleTable.h")
    ranges, count = visible_ranges(data_path)
    comment = [
        "Letters, numbers, punctuation and symbols that draw something: %d code points in %d ranges,"
        % (count, len(ranges)),
        "sorted.",
    ]
    write_table(out_path, "gen_visible_table.py", read_version(data_path), "text::detail", "VisibleRange",
                "kVisibleRanges", comment, ranges)


if __name__ == "__main__":
    main()
