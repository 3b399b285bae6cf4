#pragma once

// The name variants of one pseudonymiser, found in a text in one pass.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanta::pseudonymizer {

// A dictionary of name variants, matched the way one case-insensitive
// alternation of all of them would be: a space, hyphen or no-break space of
// a variant stands for any run of white space and hyphens, either apostrophe
// for both, and no letter or digit may touch a match on either side. The
// text is scanned left to right; at each position the longest variant wins
// and the scan goes on after it. Built up one variant at a time and kept, so
// the cost of a scan is linear in the text whatever the number of variants.
class VariantMatcher {
public:
    // Adds one variant (as written, any case); adding one twice changes nothing.
    void add(std::u16string_view variant);
    bool empty() const noexcept { return terminals_ == 0; }

    // Calls `onMatch(location, length)` (UTF-16 units) for each match, in order.
    void forEachMatch(std::u16string_view text, const std::function<void(int32_t, int32_t)>& onMatch) const;

private:
    // The end of the longest match starting at `start`, or -1.
    int32_t longestAt(std::u16string_view text, std::size_t start) const;
    uint32_t child(uint32_t node, char32_t symbol) const;

    // Edges keyed by (node, symbol) in one open-addressed table: a scan
    // looks one up at nearly every character of the text.
    class EdgeTable {
    public:
        // The child reached by `key`, or 0.
        uint32_t find(uint64_t key) const;
        // The child reached by `key`, added as `next` when missing.
        uint32_t findOrAdd(uint64_t key, uint32_t next);

    private:
        static constexpr uint64_t kEmpty = ~uint64_t{0};
        std::size_t slot(uint64_t key) const;
        void grow();
        std::vector<uint64_t> keys_;
        std::vector<uint32_t> children_;
        std::size_t count_ = 0;
        int shift_ = 64;
    };

    // Trie over folded symbols: one flag per node telling that a variant ends there.
    EdgeTable edges_;
    std::vector<char> terminal_{0};
    std::size_t terminals_ = 0;
};

}  // namespace orvanta::pseudonymizer
