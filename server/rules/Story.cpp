#include "server/rules/Story.h"

#include <algorithm>
#include <atomic>

#include "text/JsonWriter.h"

namespace rules {

void Story::Append(std::string line) {
    if (blocks_.empty() || blocks_.back()->lines.size() == kBlockLines) {
        auto block = std::make_shared<Block>();
        block->lines.reserve(kBlockLines);
        blocks_.push_back(std::move(block));
    } else if (blocks_.back().use_count() > 1) {
        // Another copy holds the last block: this one writes into a block of its own.
        auto block = std::make_shared<Block>();
        block->lines.reserve(kBlockLines);
        block->lines.assign(blocks_.back()->lines.begin(), blocks_.back()->lines.end());
        block->plain = blocks_.back()->plain;
        blocks_.back() = std::move(block);
    } else {
        // The only holder: whatever another copy did with the block happened before it let go.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    Block& last = *blocks_.back();
    if (text::PassesQuoted(line)) last.plain |= uint32_t{1} << last.lines.size();
    last.lines.push_back(std::move(line));
    ++size_;
    ++told_;
}

void Story::KeepLast(size_t lines) {
    while (size_ > lines) {
        size_t visible = blocks_.front()->lines.size() - skip_;
        size_t drop = size_ - lines;
        if (drop < visible) {
            skip_ += drop;
            size_ -= drop;
            break;
        }
        blocks_.erase(blocks_.begin());
        skip_ = 0;
        size_ -= visible;
    }
}

void Story::Clear() {
    blocks_.clear();
    skip_ = 0;
    size_ = 0;
    told_ = 0;
}

Story::Iterator Story::Last(size_t lines) const {
    if (lines >= size_) return begin();
    if (lines == 0) return end();
    size_t at = skip_ + (size_ - lines);  // every block but the last is full
    return Iterator(&blocks_, at / kBlockLines, at % kBlockLines);
}

bool Story::operator==(const Story& other) const {
    // The same lines; how they are numbered is the storage's concern.
    return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

}  // namespace rules
