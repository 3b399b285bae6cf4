#pragma once

#include "pellomar/Tokenizers/Tokenizer.hpp"
#include "pellomar/Utilities/Regex.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pellomar::tokenizers {

// How much a stage of a tokenizer may make of its input. Tokenizer files can
// chain rewrites whose output exhausts memory (thirty-two "Replace"
// normalisers each doubling a letter, a template repeating the sequence in a
// sequence of templates), while no real tokenizer grows a text by more than a
// few times. Counted in bytes of text, or in tokens for post-processing.
class GrowthLimit {
public:
    // For an input of `size` bytes (or tokens): 4 096 plus sixteen times the size.
    static GrowthLimit forInput(std::size_t size) noexcept;

    std::size_t maximum() const noexcept { return maximum_; }
    // What is left once `used` is spent (nothing when more was).
    GrowthLimit less(std::size_t used) const noexcept { return GrowthLimit(used < maximum_ ? maximum_ - used : 0); }

    // Throws TokenizerError (tooLong) when `size` passes the limit.
    void check(std::size_t size) const;
    // Throws it at once: what is about to be made is known to be too large.
    [[noreturn]] void exceeded() const;
    // The same for the bytes of all `pieces` together.
    void check(const std::vector<std::string>& pieces) const;

private:
    explicit GrowthLimit(std::size_t maximum) noexcept : maximum_(maximum) {}
    std::size_t maximum_;
};

// The error of a regular expression that ran out of its budget on outside
// text, as the tokenizer stages report it.
TokenizerError tooLong(const RegexLimitError& error);

// Runs `search` (regular expressions over outside text) and reports a search
// that ran out of its budget as TokenizerError (tooLong).
template <typename Search>
auto boundedSearch(Search&& search) -> decltype(std::forward<Search>(search)()) {
    try {
        return std::forward<Search>(search)();
    } catch (const RegexLimitError& error) {
        throw tooLong(error);
    }
}

}  // namespace pellomar::tokenizers
