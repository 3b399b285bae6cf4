#pragma once

#include "pellomar/Utilities/Regex.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::tokenizers {

// The split patterns of byte-level tokenizer files are nearly all built from
// a few alternatives: contractions, a run of letters with one character
// before it, numbers (one, up to k, or a run), other characters with the line
// ends after them, runs of white space. A pattern made only of those is read
// here into its alternatives and scanned by hand, in linear time and without
// converting the text; anything else stays with the regular expression engine.
//
// What the scanner finds is exactly what Regex::ranges finds for the same
// pattern, ill-formed UTF-8 included (a maximal ill-formed subpart reads as
// one U+FFFD).
class PatternScanner {
public:
    // The scanner for `pattern`, or nothing when it is not of the family.
    static std::optional<PatternScanner> recognise(std::string_view pattern);

    // The next match at or after `at`: sets `match` and moves `at` past it;
    // false when there is none. Text skipped over matches no alternative.
    bool next(std::string_view text, std::size_t& at, TextRange& match) const;

    // Every match, in order.
    std::vector<TextRange> matches(std::string_view text) const;

private:
    enum class Kind : unsigned char { literal, letters, numbers, others, lineEnds, spacesBeforeSpace, spaces };
    // What may come before the run: nothing, an optional space, or an
    // optional character that is no line end, letter or number.
    enum class Lead : unsigned char { none, space, notLineLetterNumber };
    struct Alternative {
        Kind kind = Kind::literal;
        Lead lead = Lead::none;
        bool caseInsensitive = false;     // literal
        bool lineEndsAfter = false;       // others: [\r\n]* after the run
        std::size_t longest = 0;          // numbers: at most this many (0: no bound)
        std::string text;                 // literal, ASCII
    };

    static std::optional<std::vector<Alternative>> parse(std::string_view pattern);
    // The end of the match at `at`, or 0 when no alternative matches there.
    // `lineEndFree` carries, from one place to the next, the end of a run of
    // white space already known to hold no line end.
    std::size_t matchAt(std::string_view text, std::size_t at, std::size_t& lineEndFree) const;

    std::vector<Alternative> alternatives_;
};

}  // namespace pellomar::tokenizers
