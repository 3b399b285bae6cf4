#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellomar::tokenizers {

// The merge loop of byte-pair encoding over numbered symbols. Every string
// a merge names (its two parts and their concatenation) gets a number, and
// each ranked pair of numbers maps to its rank and the number of what it
// makes, so merging compares integers and allocates nothing per word.
//
// Merging follows the ranked merge list round by round: each round takes
// the lowest rank among adjacent pairs and merges all its occurrences from
// left to right without overlap. Short words are scanned in place; long ones
// keep their pairs' ranks by place under a tree of block minima over a
// linked list, so no word costs more than n log n and a round reads the
// word in order.
class BytePairMerger {
public:
    // The symbol of a unit that no merge names: it never merges.
    static constexpr std::int32_t foreign = -1;

    // From the merge list: element i ranks the pair of its first two strings
    // (a shorter element ranks nothing); a pair listed twice keeps the later
    // rank.
    explicit BytePairMerger(const std::vector<std::vector<std::string>>& merges);

    // The symbol of `text`, or `foreign`.
    std::int32_t symbolOf(std::string_view text) const;
    // The symbol of a unit made of one scalar, faster than symbolOf.
    std::int32_t symbolOfScalar(char32_t scalar) const;
    std::size_t symbolCount() const { return texts_.size(); }
    const std::string& text(std::int32_t symbol) const { return texts_[static_cast<std::size_t>(symbol)]; }

    // One symbol of a word: its number and the byte where it starts (it
    // ends where the next starts, the last at the end of the word).
    struct Part {
        std::int32_t symbol;
        std::uint32_t begin;
    };
    // Merges the parts of a word in place.
    void merge(std::vector<Part>& parts) const;

    // The rank of the pair, -1 when it is not ranked.
    std::int32_t rank(std::int32_t left, std::int32_t right) const;

private:
    struct Entry {
        std::uint64_t key = ~std::uint64_t{0};  // left << 32 | right; all ones when free
        std::int32_t rank = 0;
        std::int32_t result = 0;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    std::int32_t intern(const std::string& text);
    const Entry* find(std::int32_t left, std::int32_t right) const;
    void mergeShort(std::vector<Part>& parts) const;
    void mergeLong(std::vector<Part>& parts) const;

    std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> symbols_;
    std::vector<std::string> texts_;
    std::vector<std::int32_t> scalarSymbols_;  // symbols of the scalars below its size
    std::vector<Entry> table_;                 // open addressing, a power of two long
    std::uint64_t mask_ = 0;
};

}  // namespace pellomar::tokenizers
