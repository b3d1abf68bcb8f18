#pragma once
// The game's story: its last lines, newest last, numbered from 1 in the order they were told.
// A game is copied on every change while its story grows by a line or two: the copies share
// the lines they have in common. Lines live in small blocks that are never changed once
// another copy holds them; a copy that appends first takes its own copy of the last block
// only, never the text of the whole story. Each line also knows whether JSON carries it as it
// is (PassesQuoted): the room's record writes fifty lines on every version, and nearly every
// line is plain Persian text that needs no second look.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace rules {

class Story {
    struct Block {
        std::vector<std::string> lines;
        uint32_t plain = 0;  // bit i: lines[i] passes into a JSON string as it is
    };

  public:
    static constexpr size_t kBlockLines = 16;
    static_assert(kBlockLines <= 32, "a block's lines are flagged in one 32-bit word");

    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;

        Iterator() = default;
        reference operator*() const { return (*blocks_)[block_]->lines[line_]; }
        pointer operator->() const { return &**this; }
        // The line needs no escaping in a JSON string (PassesQuoted).
        bool Plain() const { return ((*blocks_)[block_]->plain >> line_) & 1; }
        Iterator& operator++() {
            if (++line_ == (*blocks_)[block_]->lines.size()) {
                ++block_;
                line_ = 0;
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const {
            return block_ == other.block_ && line_ == other.line_;
        }

      private:
        friend class Story;
        using Blocks = std::vector<std::shared_ptr<Block>>;
        Iterator(const Blocks* blocks, size_t block, size_t line)
            : blocks_(blocks), block_(block), line_(line) {}
        const Blocks* blocks_ = nullptr;
        size_t block_ = 0;
        size_t line_ = 0;
    };

    void Append(std::string line);
    // Forgets all but the newest `lines` lines; their numbers stay as they were.
    void KeepLast(size_t lines);
    void Clear();

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::string& back() const { return blocks_.back()->lines.back(); }
    Iterator begin() const { return Iterator(&blocks_, 0, skip_); }
    Iterator end() const { return Iterator(&blocks_, blocks_.size(), 0); }
    // The start of the newest `lines` lines (all of them when there are fewer).
    Iterator Last(size_t lines) const;

    // The number of the newest line: how many lines have ever been told (0 before the first).
    int64_t Told() const { return told_; }
    // Numbers the kept lines so that the newest is `told`, as when read back from storage.
    void SetTold(int64_t told) {
        assert(told >= static_cast<int64_t>(size_));
        told_ = told;
    }

    bool operator==(const Story& other) const;

  private:
    std::vector<std::shared_ptr<Block>> blocks_;  // all full but the last
    size_t skip_ = 0;                             // lines of the first block already forgotten
    size_t size_ = 0;
    int64_t told_ = 0;
};

}  // namespace rules
