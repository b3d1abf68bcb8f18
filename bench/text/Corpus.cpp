/*
 * Builds a repeatable set of Persian labels in two stages. The first walks source folders, scans
 * each C++ file with a small hand-written lexer and keeps the string literals that hold
 * Arabic-script characters. The second joins randomly picked literals with numbers and Latin
 * snippets until a byte target is reached. Repeatability rests on the sorted file list, the
 * first-seen order of the texts and a fixed seed, because texts are picked by index.
 */
#include "bench/text/Corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "text/Persian.h"
#include "text/Utf8.h"

namespace PersianCorpus {
namespace {

bool HasArabicScript(std::string_view s) {
    // U+0600..U+06FF are the two-byte sequences led by 0xD8..0xDB.
    return std::any_of(s.begin(), s.end(), [](char c) {
        // char may be signed, and then bytes from 0x80 up would be negative and fail the
        // comparison.
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xD8 && b <= 0xDB;
    });
}

// The value of an escape after its backslash at s[i]; i moves past it.
void Unescape(std::string_view s, std::size_t& i, std::string& out) {
    const char e = s[i++];
    switch (e) {
        case 'n':
            out += '\n';
            return;
        case 't':
            out += '\t';
            return;
        case 'r':
            out += '\r';
            return;
        case '0':
            out += '\0';
            return;
        case 'u':
        case 'U': {
            const std::size_t digits = e == 'u' ? 4 : 8;
            const char32_t c =
                static_cast<char32_t>(std::stoul(std::string(s.substr(i, digits)), nullptr, 16));
            i += digits;
            text::utf8::Append(out, c);
            return;
        }
        default:
            out += e;
            return;  // \" \' \\ \?
    }
}

// The string literals of one C++ source, comments and character literals skipped.
void Literals(std::string_view s, std::vector<std::string>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 2, "//") == 0) {
            i = std::min(s.find('\n', i), s.size());
        } else if (s.compare(i, 2, "/*") == 0) {
            i = std::min(s.find("*/", i + 2), s.size()) + 2;
        } else if (s.compare(i, 2, "R\"") == 0) {
            // The closing mark is rebuilt from the delimiter: for R"x(a"b)x" it is )x", so the
            // quote inside the body does not count as an end. Raw strings are stepped over, not
            // collected.
            const std::size_t open = s.find('(', i);
            const std::string close = std::string(")").append(s.substr(i + 2, open - i - 2)).append("\"");
            i = std::min(s.find(close, open), s.size()) + close.size();
        } else if (s[i] == '\'') {
            // Without this branch the character '"' would open a string. The inner step passes
            // over an escaped character, so '\'' ends at its third quote mark.
            for (++i; i < s.size() && s[i] != '\''; ++i)
                if (s[i] == '\\') ++i;
            ++i;
        } else if (s[i] == '"') {
            std::string text;
            // The loop has no step of its own: Unescape gets the position after the backslash and
            // moves i past the whole escape, so \" does not end the literal.
            for (++i; i < s.size() && s[i] != '"';) {
                if (s[i] == '\\')
                    Unescape(s, ++i, text);
                else
                    text += s[i++];
            }
            ++i;
            if (HasArabicScript(text)) out.push_back(std::move(text));
        } else {
            ++i;
        }
    }
}

}  // namespace

std::vector<std::string> SourceTexts(std::string_view root, const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const std::string& folder : folders) {
        const fs::path dir = fs::path(root) / folder;
        // A folder that does not exist is passed over, not an error.
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting fixes the order of the texts and with it
    // what Labels picks.
    std::sort(files.begin(), files.end());
    std::vector<std::string> texts;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        Literals(content.str(), texts);
    }
    // Each text once, in the order it first appears.
    std::vector<std::string> unique;
    for (std::string& text : texts)
        if (std::find(unique.begin(), unique.end(), text) == unique.end()) unique.push_back(std::move(text));
    return unique;
}

std::vector<std::string> Labels(const std::vector<std::string>& texts, std::size_t bytes) {
    std::vector<std::string> labels;
    // pick(0) would divide by zero, so no texts means no labels.
    if (texts.empty()) return labels;
    static const char* const kLatin[] = {
        "Sara",    "Ali",      "Nima",    "Player_42", "QX7KD2MZ",
        "Wi-Fi",   "OK",       "Velmora", "v1.4.2",    "http://127.0.0.1:8080",
        "abc def", "HTTP 503", "(beta)",  "ID: 7F3A",  "Tehran"};
    // The standard fixes this engine's output for a given seed. Every draw advances it, so adding,
    // removing or reordering one changes all the labels after it.
    std::mt19937 random(20261223);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto number = [&]() -> std::string {
        const int value = static_cast<int>(random() % 100000);
        // For value 12307 the time is 7:17 (12307 % 60, then 10 + 12307 % 50), the percentage 7
        // and the loss 307. Adding 10 keeps the second part of a time at two digits. Cases 4 and 5
        // both fall to the amount.
        switch (pick(6)) {
            case 0:
                return std::to_string(value);  // ASCII digits
            case 1:
                return text::persian::Digits(value % 60)
                    .append(":")
                    .append(text::persian::Digits(10 + value % 50));  // a time
            case 2:
                return text::persian::Digits(value % 100).append("٪");  // a percentage
            case 3:
                return std::string("-").append(text::persian::Digits(value % 1000));  // a loss
            default:
                return text::persian::Digits(value);  // an amount
        }
    };
    std::size_t total = 0;
    while (total < bytes) {
        std::string label;
        const std::size_t parts = 1 + pick(3);
        for (std::size_t k = 0; k < parts; ++k) {
            // About one join in eight is a line break, which gives the labels of several lines.
            if (k > 0) label += pick(8) == 0 ? "\n" : " ";
            label += texts[pick(texts.size())];
            // A quarter of the parts get a number, a quarter a Latin snippet and half stay bare.
            switch (pick(4)) {
                case 0:
                    label.append(" ").append(number());
                    break;
                case 1:
                    label += " ";
                    label += kLatin[pick(std::size(kLatin))];
                    break;
                default:
                    break;
            }
        }
        // Counted before the move, which leaves label without its text.
        total += label.size();
        labels.push_back(std::move(label));
        // Now and then a label with nothing to shape: an address, a code, a percentage alone.
        if (pick(20) == 0) {
            labels.push_back(pick(2) ? kLatin[pick(std::size(kLatin))]
                                     : text::persian::Digits(pick(101)).append("٪"));
            total += labels.back().size();
        }
    }
    return labels;
}

}  // namespace PersianCorpus
