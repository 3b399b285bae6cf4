#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace nimbrel {

// A fixed ICU-syntax regular expression matched over UTF-8 text in place:
// positions are byte offsets into the text, and bytes that are not valid
// UTF-8 stay as they are (they match as U+FFFD). The pattern is compiled once
// by the constructor; each thread keeps a matcher of its own, so any thread
// may match while others do.
class TextRegex {
public:
    // boundedWork is for patterns read from files: one search that needs far
    // more backtracking than any sane pattern does (a nested repeat over a
    // long run, say) throws WorkLimitExceeded instead of running for hours.
    enum Option : std::uint32_t { none = 0, multiline = 1, caseInsensitive = 2, boundedWork = 4 };

    class WorkLimitExceeded : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        // Group 0 is the whole match; a group that took no part is empty.
        std::vector<std::string_view> groups;
    };

    explicit TextRegex(const char* pattern, std::uint32_t options = none);
    ~TextRegex();
    TextRegex(const TextRegex&) = delete;
    TextRegex& operator=(const TextRegex&) = delete;

    // Every non-overlapping match, first to last. The views point into `text`.
    std::vector<Match> findAll(std::string_view text) const;
    // The first match, if any.
    bool findFirst(std::string_view text, Match& match) const;
    // Whether the pattern matches the whole text.
    bool matchesWhole(std::string_view text) const;
    // The same, with the groups of the match. One anchored attempt, where
    // findFirst would retry at every position of a text it cannot match.
    bool matchesWhole(std::string_view text, Match& match) const;

private:
    // One attempt: anchored at both ends when `whole`, else the first match.
    bool matchOnce(std::string_view text, Match& match, bool whole) const;
    struct Compiled;
    Compiled* compiled_;
    std::size_t id_;
};

}  // namespace nimbrel
