// The catalogue of the server's refusals: every kind has its row and its own sentence, spelled
// with its non-joiners; a detail lands in its slot; and no refusal's text is written anywhere
// else in the server.
#include "server/service/Refusals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text/Utf8.h"

namespace fs = std::filesystem;
using server::Refusal;

namespace {

// Words that Persian writes with a zero-width non-joiner between their halves: those the
// product's spelling list names and those the refusals use. Each must never appear joined.
const std::vector<std::string> kWithNonJoiner = {
    "آماده\u200cسازی", "ایستگاه\u200cهای",  "تک\u200cنفره",   "جست\u200cوجوی",   "حرفه\u200cای",
    "خانه\u200cهای",   "خریداری\u200cنشده", "دارایی\u200cها", "دارایی\u200cهای", "دعوت\u200cنامه",
    "رایانه\u200cای",  "سکه\u200cها",       "شش\u200cرقمی",   "می\u200cدهد",     "می\u200cرود",
    "می\u200cروید",    "می\u200cشود",       "می\u200cشوم",    "می\u200cشوید",    "می\u200cکند",
    "می\u200cکنید",    "نخریده\u200cاید",   "نمی\u200cشود",   "هشت\u200cحرفی",   "هم\u200cبازی",
    "ورودی\u200cها",   "سکه\u200cهای",      "حساب\u200cهای",  "اتاق\u200cهای",   "تلاش\u200cهای",
    "نویسه\u200cهای",  "جهت\u200cدار",      "دست\u200cکم",    "پیش\u200cتر",     "گرفته\u200cاید",
    "می\u200cتواند",   "نمی\u200cتواند",
};

bool IsLetter(char32_t c) {
    return (c >= 0x0620 && c <= 0x06FF && c != 0x060C && c != 0x061B && c != 0x061F) ||
           (c >= 0xFB50 && c <= 0xFEFC);
}

// Whether `word` stands in `text` as a whole word, or its halves only a blank apart.
bool HasWord(const std::u32string& text, const std::u32string& word) {
    for (size_t at = text.find(word); at != std::u32string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !IsLetter(text[at - 1])) && (end >= text.size() || !IsLetter(text[end]))) return true;
    }
    return false;
}

std::u32string Without(std::u32string word, char32_t from, const std::u32string& to) {
    std::u32string out;
    for (char32_t c : word) out += c == from ? to : std::u32string(1, c);
    return out;
}

TEST(Refusals, EveryKindHasItsOwnSentenceSpelledWithItsNonJoiners) {
    std::set<std::string_view> seen;
    size_t index = 0;
    for (const server::RefusalEntry& entry : server::Refusals()) {
        SCOPED_TRACE(entry.text);
        EXPECT_EQ(static_cast<size_t>(entry.kind), index++) << "rows out of the order of the kinds";
        EXPECT_GE(entry.status, 400);
        EXPECT_LE(entry.status, 599);
        ASSERT_FALSE(entry.text.empty());
        EXPECT_TRUE(seen.insert(entry.text).second) << "two kinds share a sentence";
        const size_t slot = entry.text.find("{}");
        EXPECT_TRUE(slot == std::string_view::npos ||
                    entry.text.find("{}", slot + 1) == std::string_view::npos);
        ASSERT_TRUE(text::utf8::IsValid(entry.text));
        const std::u32string text = text::utf8::Decode(entry.text);
        for (const std::string& word : kWithNonJoiner) {
            const std::u32string right = text::utf8::Decode(word);
            EXPECT_FALSE(HasWord(text, Without(right, 0x200C, U""))) << word << " written joined";
            EXPECT_FALSE(HasWord(text, Without(right, 0x200C, U" "))) << word << " written with a blank";
        }
    }
    EXPECT_EQ(index, static_cast<size_t>(Refusal::DailyTaken) + 1);
}

TEST(Refusals, TheDetailLandsInItsSlot) {
    server::Failure named = server::Fail(Refusal::MemberTooFewCoins, "سارا {}");
    EXPECT_EQ(named.status, 409);
    EXPECT_EQ(named.message, "سکه\u200cهای «سارا {}» برای ورودی این بازی کافی نیست.");
    server::Failure counted = server::Fail(Refusal::TooManyRooms, int64_t{42});
    EXPECT_EQ(counted.status, 429);
    EXPECT_EQ(counted.message,
              "در یک دقیقه اتاق\u200cهای زیادی باز کردید؛ ۴۲ ثانیه دیگر دوباره امتحان کنید.");
    EXPECT_EQ(server::Fail(Refusal::SignedOut).status, 401);

    EXPECT_EQ(server::RulesRefusal("").message, server::Fail(Refusal::ActionRefused).message);
    EXPECT_EQ(server::RulesRefusal("ابتدا تاس بریزید.").message, "ابتدا تاس بریزید.");
    EXPECT_EQ(server::RulesRefusal("ابتدا تاس بریزید.").status, 409);

    const std::pair<int64_t, const char*> waits[] = {{1, "۱ دقیقه"},
                                                     {59, "۵۹ دقیقه"},
                                                     {60, "۱ ساعت"},
                                                     {61, "۱ ساعت و ۱ دقیقه"},
                                                     {1439, "۲۳ ساعت و ۵۹ دقیقه"}};
    for (const auto& [minutes, said] : waits) EXPECT_EQ(server::WaitText(minutes), said) << minutes;
}

// Persian in the server outside the catalogue is a refusal written past it. The rules engine
// words its own refusals of a move and its story (they are the game's); the computer players'
// names are names.
TEST(Refusals, NoOtherPlaceInTheServerWritesPersian) {
    const fs::path server = fs::path(VELMORA_SOURCE_DIR) / "server";
    const std::vector<std::pair<std::string, std::string>> allowed = {
        {"service/Rooms.cpp", "بازیکن رایانه"},
    };
    for (const auto& e : fs::recursive_directory_iterator(server)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string name = fs::relative(e.path(), server).generic_string();
        if (name.rfind("rules/", 0) == 0 || name == "service/Refusals.cpp" || name == "service/Refusals.h")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string code = line.substr(0, line.find("//"));
            const std::u32string text = text::utf8::Decode(code);
            bool persian = false;
            for (char32_t c : text) persian |= IsLetter(c);
            if (!persian) continue;
            bool named = false;
            for (const auto& [file, part] : allowed)
                named |= name == file && code.find(part) != std::string::npos;
            EXPECT_TRUE(named) << "server/" << name << ":" << number << " writes Persian: add a kind to "
                               << "server/service/Refusals.h instead";
        }
    }
}

}  // namespace
