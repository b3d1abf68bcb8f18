// Persian spelling keeps the two halves of some words apart with a zero-width non-joiner (U+200C).
// Written without it, shaping joins letters that belong apart and the reader sees a misspelled word.
// This test fails the day a joined form slips into the product's sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The joined (wrong) forms; the right forms have U+200C where the halves meet.
const std::vector<std::string> kJoined = {
    "آمادهسازی", "ایستگاههای", "تکنفره",   "جستوجوی",  "حرفهای",  "خانههای", "خریدارینشده",
    "داراییها",  "داراییهای",  "دعوتنامه", "رایانهای", "سکهها",   "ششرقمی",  "میدهد",
    "میرود",     "میروید",     "میشود",    "میشوم",    "میشوید",  "میکند",   "میکنید",
    "نخریدهاید", "نمیشود",     "هشتحرفی",  "همبازی",   "ورودیها",
};

// Decodes UTF-8 leniently; enough for scanning our own sources.
std::u32string Decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Letters of the Arabic script (and their presentation forms) make up a word; anything else,
// the non-joiner included, ends it.
bool IsWordChar(char32_t c) {
    return (c >= 0x0620 && c <= 0x06FF && c != 0x060C && c != 0x061B && c != 0x061F) ||
           (c >= 0xFB50 && c <= 0xFEFC);
}

// Every place where `word` stands as a whole word in `text`.
int CountWord(const std::u32string& text, const std::u32string& word) {
    int count = 0;
    for (size_t pos = text.find(word); pos != std::u32string::npos; pos = text.find(word, pos + 1)) {
        bool startOk = pos == 0 || !IsWordChar(text[pos - 1]);
        size_t end = pos + word.size();
        bool endOk = end >= text.size() || !IsWordChar(text[end]);
        if (startOk && endOk) ++count;
    }
    return count;
}

std::vector<fs::path> ProductSources() {
    std::vector<fs::path> files;
    const fs::path root = VELMORA_SOURCE_DIR;
    for (const char* dir : {"app", "screens", "server", "text", "ui", "platform", "resources", "scripts"}) {
        if (!fs::exists(root / dir)) continue;
        for (auto& e : fs::recursive_directory_iterator(root / dir)) {
            if (!e.is_regular_file()) continue;
            auto ext = e.path().extension().string();
            if (ext == ".cpp" || ext == ".h" || ext == ".json" || ext == ".sh" || ext == ".py")
                files.push_back(e.path());
        }
    }
    files.push_back(root / "README.md");
    return files;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(Spelling, TheWordListFindsWholeWordsOnly) {
    // The joined form is found as a word; the right form, and a longer word around it, are not.
    EXPECT_EQ(CountWord(Decode("بله، تسلیم میشوم"), Decode("میشوم")), 1);
    EXPECT_EQ(CountWord(Decode("بله، تسلیم می\u200cشوم"), Decode("میشوم")), 0);
    EXPECT_EQ(CountWord(Decode("نمیشود"), Decode("میشود")), 0);
    EXPECT_EQ(CountWord(Decode("\"تکنفره • بازی\""), Decode("تکنفره")), 1);
}

TEST(Spelling, ProductSourcesKeepTheirNonJoiners) {
    auto files = ProductSources();
    ASSERT_GT(files.size(), 10u);
    std::vector<std::u32string> words;
    for (auto& w : kJoined) words.push_back(Decode(w));
    for (auto& file : files) {
        auto text = Decode(ReadFile(file));
        for (size_t k = 0; k < words.size(); ++k)
            EXPECT_EQ(CountWord(text, words[k]), 0)
                << file.string() << " has \"" << kJoined[k] << "\" without its zero-width non-joiner";
    }
}
