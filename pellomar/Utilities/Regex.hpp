#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

// A range of a UTF-8 text, in bytes.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const noexcept { return end - begin; }
    bool operator==(const TextRange&) const = default;
};

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A search that went past its budget: the pattern backtracks without end on
// this text (too many steps, or too deep a backtracking stack), or a
// replacement would make the text grow past the limit it was given. Nothing
// half-done is returned.
class RegexLimitError : public RegexError {
public:
    using RegexError::RegexError;
};

// A compiled regular expression in the ICU syntax (Unicode property classes,
// \uXXXX escapes, look-ahead), matched over UTF-16 underneath with results in
// UTF-8 byte offsets. Immutable and safe to use from several threads; copies
// share the compiled pattern.
//
// Patterns may come from outside (tokenizer files), so every operation runs
// on a budget of engine steps that grows linearly with the text and with the
// pattern's length: ample for any pattern that does not backtrack without
// end, and a RegexLimitError for one that does.
class Regex {
public:
    struct Match {
        TextRange range;
        // Index 0 is the whole match; a group that took no part is absent.
        std::vector<std::optional<TextRange>> groups;
    };

    // Compiles with no options; throws RegexError when the pattern is invalid.
    explicit Regex(std::string_view pattern);
    static std::optional<Regex> tryCompile(std::string_view pattern);

    // The pattern matching `literal` exactly: every metacharacter escaped.
    static std::string escapedPattern(std::string_view literal);

    const std::string& pattern() const noexcept;

    // Every match over the whole text, in order, without overlap (an empty
    // match moves the search on by one scalar).
    std::vector<Match> matches(std::string_view text) const;

    // The repeated search: search from the start to the end of the text
    // (the search start acting as the text's beginning for anchors and
    // look-behind); after a non-empty match go on at its end, after an empty
    // one a character (grapheme cluster) later.
    std::vector<TextRange> ranges(std::string_view text) const;

    // Every match replaced by `replacementTemplate`, in which "$0" to "$9"
    // insert capture groups and a backslash makes the next character literal.
    // Throws RegexLimitError rather than make a text of more than `maxBytes`.
    std::string replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                 std::size_t maxBytes = static_cast<std::size_t>(-1)) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace pellomar
