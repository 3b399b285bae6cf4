#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the English normalisers share: text cut at whitespace into tokens, each
// with the punctuation around its core, roman numerals and the suffix of an
// ordinal.
namespace nimbrel::englishTokens {

struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t coreBegin = 0;
    std::size_t coreEnd = 0;
};

std::vector<Token> tokenize(std::string_view text);

// The value of a roman numeral in its one canonical spelling, either case
// ("XIV", "xiv"), 1 to 3999; nothing for "IIII", "VX" or any other word.
std::optional<int> romanValue(std::string_view numeral);

// A capitalised word that far more often opens a sentence than goes on one
// ("The", "We", "It"): after an abbreviation's full stop, a new sentence.
bool opensSentence(std::string_view word);

// The kind of a street after its name, written short or whole in any case
// ("St", "Ave", "avenue", "Blvd"), its full stop aside.
bool isStreetKind(std::string_view word);

// "st", "nd", "rd" or "th" for the number written in `digits`.
std::string_view ordinalSuffix(std::string_view digits);

// A measure said before a noun takes its unit in the singular ("a six inch
// strip", "two year terms"): the first plural unit word of `words` ("six
// inches", "fifty kilometers per hour") made singular.
std::string singularUnit(std::string words);

// The tokens of one text, for a reader walking them.
class TokenizedText {
public:
    explicit TokenizedText(std::string_view text) : text_(text), tokens_(tokenize(text)) {}

protected:
    std::string_view core(std::size_t i) const {
        return text_.substr(tokens_[i].coreBegin, tokens_[i].coreEnd - tokens_[i].coreBegin);
    }
    bool has(std::size_t i) const { return i < tokens_.size(); }
    // Nothing between token i's core and the next token (no full stop or comma).
    bool bare(std::size_t i) const { return tokens_[i].coreEnd == tokens_[i].end; }
    // Where a reading of token i's core ends: past a short form's full stop
    // right before another mark ("Is it Fri.?", "30 min.;", "$500/yr.,"),
    // which would be said as a stop of its own.
    std::size_t endBeforeMark(std::size_t i) const {
        const std::size_t at = tokens_[i].coreEnd;
        const bool stopThenMark = at + 1 < tokens_[i].end && text_[at] == '.' &&
                                  std::string_view("?!,;:").find(text_[at + 1]) != std::string_view::npos;
        return stopThenMark ? at + 1 : at;
    }
    // The measure whose unit is token `unit` stands before a noun: after an
    // article ("a 6 in. strip", "the 10 ft wall") or, for a unit of time,
    // before a plural noun ("2 yr terms"; "2 lbs apples" is how much), with
    // nothing but a full stop between. `numberInUnit`: the amount is the
    // unit's own token ("a $5 bill"), not the token before it.
    bool measureBeforeNoun(std::size_t unit, bool ofTime = false, bool numberInUnit = false) const;

    std::string_view text_;
    std::vector<Token> tokens_;
};

}  // namespace nimbrel::englishTokens
