#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A corpus of labels as the client composes them, built from the product's own Persian texts.
namespace PersianCorpus {

// Every string literal holding an Arabic-script character in the C++ sources under the given folders of
// root (searched recursively, in a fixed order), with its escapes resolved, duplicates dropped.
std::vector<std::string> SourceTexts(std::string_view root, const std::vector<std::string>& folders);

// Labels of at least `bytes` bytes in all, made deterministically from the texts: one to three of them
// joined with numbers in Persian and ASCII digits, clock times, amounts, room codes, addresses and Latin
// names, some of them over several lines.
std::vector<std::string> Labels(const std::vector<std::string>& texts, std::size_t bytes);

}  // namespace PersianCorpus
