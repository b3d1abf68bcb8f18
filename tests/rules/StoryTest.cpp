// The story: copies share their lines but never see each other's, the last lines are kept
// exactly, and the lines keep the numbers they were told with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixture.h"
#include "server/rules/Story.h"

namespace rules::testing {
namespace {

std::vector<std::string> Lines(const Story& s) {
    return std::vector<std::string>(s.begin(), s.end());
}

std::vector<std::string> Numbered(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
    return out;
}

Story Told(int lines, size_t keep) {
    Story s;
    for (int i = 1; i <= lines; ++i) {
        s.Append("line " + std::to_string(i));
        s.KeepLast(keep);
    }
    return s;
}

TEST(Story, KeepsExactlyTheNewestLinesAcrossBlocks) {
    const size_t b = Story::kBlockLines;
    struct Case {
        int told;
        size_t keep;
    };
    // Inside the first block, at block edges, and one past: what is kept never depends
    // on where the blocks begin.
    for (Case c : {Case{5, 10}, Case{static_cast<int>(b), b}, Case{static_cast<int>(b) + 1, b},
                   Case{200, 200}, Case{201, 200}, Case{517, 200}, Case{517, 7}, Case{40, 1}}) {
        Story s = Told(c.told, c.keep);
        int first = c.told - static_cast<int>(std::min<size_t>(c.keep, c.told)) + 1;
        EXPECT_EQ(Lines(s), Numbered(first, c.told)) << c.told << " kept " << c.keep;
        EXPECT_EQ(s.size(), static_cast<size_t>(c.told - first + 1));
        EXPECT_EQ(s.Told(), c.told);
        EXPECT_EQ(s.back(), "line " + std::to_string(c.told));
        for (size_t n : {size_t{0}, size_t{1}, b - 1, b, b + 1, size_t{50}, s.size(), s.size() + 3}) {
            size_t want = std::min(n, s.size());
            EXPECT_EQ(std::vector<std::string>(s.Last(n), s.end()),
                      Numbered(c.told - static_cast<int>(want) + 1, c.told))
                << c.told << " last " << n;
        }
    }
    Story none = Told(30, 0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none.Told(), 30);
}

TEST(Story, CopiesGoTheirOwnWays) {
    // A published version and the copies made from it, one after the other, each of which
    // appends; a dropped copy (a refused change) leaves nothing in the next one.
    Story base = Told(203, 200);
    std::vector<std::string> baseLines = Lines(base);
    Story dropped = base;
    dropped.Append("dropped");
    Story next = base;
    next.Append("kept 1");
    next.Append("kept 2");
    next.KeepLast(200);
    Story after = next;
    after.Append("kept 3");
    for (int i = 0; i < 40; ++i) after.Append("more " + std::to_string(i));
    after.KeepLast(200);
    EXPECT_EQ(Lines(base), baseLines);
    EXPECT_EQ(dropped.back(), "dropped");
    EXPECT_EQ(dropped.size(), 201u);
    std::vector<std::string> want = Numbered(6, 203);
    want.push_back("kept 1");
    want.push_back("kept 2");
    EXPECT_EQ(Lines(next), want);
    EXPECT_EQ(next.Told(), 205);
    EXPECT_EQ(after.Told(), 246);
    EXPECT_EQ(after.size(), 200u);
    EXPECT_EQ(*after.Last(41), "kept 3");
    EXPECT_FALSE(after == next);
    Story same = next;
    EXPECT_TRUE(same == next);
}

TEST(Story, EachLineKnowsWhetherJsonCarriesItAsItIs) {
    // Lines that need escaping or are not UTF-8, among plain ones, on both sides of a block's
    // edge and in a copy that takes its own last block: each keeps its own answer.
    const std::vector<std::string> odd = {"\"quoted\"", "back\\slash", "tab\there", "bad \xff byte"};
    Story base;
    for (int i = 0; i < 30; ++i)
        base.Append(i % 7 == 3 ? odd[static_cast<size_t>(i / 7) % odd.size()] : "خط " + std::to_string(i));
    Story copy = base;
    copy.Append(odd[0]);
    copy.Append("خط آخر");
    for (const Story* s : {&base, &copy})
        for (auto line = s->begin(); line != s->end(); ++line)
            EXPECT_EQ(line.Plain(), text::PassesQuoted(*line)) << *line;
    EXPECT_FALSE(copy.Last(2).Plain());
    EXPECT_TRUE(base.Last(1).Plain());
}

TEST(Story, ReadBackLinesGoOnWithTheirNumbers) {
    Story s;
    for (const std::string& line : Numbered(301, 500)) s.Append(line);
    s.SetTold(500);
    s.Append("line 501");
    EXPECT_EQ(s.Told(), 501);
    EXPECT_EQ(s.size(), 201u);
}

TEST(Store, TheStoryLeftOutReadsBackEmptyAndTheRestTheSame) {
    Game g = MakeGame(3, 1, 42, Mode::Classic);
    ASSERT_TRUE(RollDice(g, 2, 4).ok);
    ASSERT_FALSE(g.log.empty());
    std::string text;
    AppendJson(g, text, StoryForm::Apart);
    json stored = json::parse(text);
    EXPECT_FALSE(stored.contains("log"));
    std::optional<Game> back = FromJson(stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->log.empty());
    back->log = g.log;
    EXPECT_EQ(Dump(*back), Dump(g));
}

}  // namespace
}  // namespace rules::testing
