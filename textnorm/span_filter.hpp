#pragma once

// What the sentence search knows about a sentence before it offers spans to
// the classes: the tokens laid out once, so that every span is a view into
// one string, and for each span the classes that could possibly rewrite it.
//
// A class left out of a span's set would have declined it: the sets only
// skip work, they never change a result. Each rule below rests on what the
// class's parse accepts; a class that learns to take new words or shapes
// must widen its rule here (the sentence search tests compare the filtered
// search with the one that offers every span to every class).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "normalize.hpp"

namespace textnorm {

// A sentence's tokens with the text of each span as the search builds it:
// the first token's text, then each following token's space and text.
class TokenLine {
public:
    explicit TokenLine(std::vector<Pretoken> tokens);

    std::size_t size() const { return tokens_.size(); }
    const Pretoken& token(std::size_t k) const { return tokens_[k]; }
    // The whole line: every span is a piece of it.
    std::string_view text() const { return joined_; }
    std::size_t text_start(std::size_t k) const { return start_[k]; }
    // Tokens [begin, end), begin < end.
    std::string_view span(std::size_t begin, std::size_t end) const {
        return std::string_view(joined_).substr(start_[begin], start_[end - 1] + tokens_[end - 1].text.size() -
                                                                   start_[begin]);
    }
    // The white-space separated words of that span.
    std::size_t words(std::size_t begin, std::size_t end) const { return word_[end - 1] - word_[begin] + 1; }

    // Words of the whole line: runs of tokens with no space between them.
    std::size_t word_count() const { return word_first_.size() - 1; }
    std::size_t word_of(std::size_t token) const { return word_[token]; }
    std::size_t word_begin(std::size_t word) const { return word_first_[word]; }
    std::size_t word_end(std::size_t word) const { return word_first_[word + 1]; }
    // The end of the span from token `begin` that holds `count` words (or
    // all there are).
    std::size_t end_after_words(std::size_t begin, std::size_t count) const;
    // True when a span may end before token `end` without cutting a word.
    bool ends_word(std::size_t end) const { return end == size() || !tokens_[end].space.empty(); }

private:
    std::vector<Pretoken> tokens_;
    std::string joined_;
    std::vector<std::size_t> start_;       // where each token's text starts in joined_
    std::vector<std::size_t> word_;        // the word of each token
    std::vector<std::size_t> word_first_;  // first token of each word, then size()
};

using ClassSet = std::uint32_t;
inline constexpr ClassSet ALL_CLASSES = ~ClassSet{0};

// Spoken-to-written classes of the sentence search, in their order.
enum class ItnClass : std::uint8_t {
    custom, whitelist, punctuation, money, measure, aviation_cardinal, date, time,
    electronic, decimal, fraction, ordinal, cardinal,
};

// Written-to-spoken classes of the sentence search, in their order.
enum class TnClass : std::uint8_t {
    whitelist, math, roman, money, measure, address, date, time, fraction,
    electronic, range, telephone, ordinal, decimal, cardinal, serial, word,
};

template <typename Class>
constexpr ClassSet bit(Class c) {
    return ClassSet{1} << static_cast<unsigned>(c);
}

// Both filters are used the same way: `start` for each start token, with
// the furthest end the search would try; it answers the furthest end worth
// trying. Then `classes` for each end from there down.
class ItnSpanFilter {
public:
    explicit ItnSpanFilter(const TokenLine& line);

    std::size_t start(std::size_t begin, std::size_t last_end);
    // The classes that could rewrite tokens [begin, end) of the last start.
    ClassSet classes(std::size_t end) const;

private:
    struct Word {
        std::string lower;
        ClassSet vocabulary = 0;  // classes of closed vocabulary that read the word
    };
    Word word_from(std::size_t first_token, std::size_t end_token) const;
    const Word& last_word(std::size_t end, Word& scratch) const;

    const TokenLine& line_;
    std::vector<Word> words_;
    std::size_t custom_words_ = 0;
    std::vector<std::size_t> whitelist_end_;  // per start token: shortest end holding a phrase
    std::vector<std::size_t> dot_end_;        // per start token: end of the first inner "dot" word after it
    std::vector<std::size_t> to_end_;         // the same for "to"
    std::vector<std::size_t> time_end_;       // per end: the furthest end up to it where a time may close freely

    // State of the current start.
    std::size_t begin_ = 0;
    Word partial_first_;           // the first word when `begin_` is inside a word
    const Word* first_ = nullptr;  // the first word, from `begin_` on
    bool web_start_ = false;
    // Per class of closed vocabulary: spans ending at or past this token
    // hold a word foreign to the class.
    std::array<std::size_t, 13> foreign_end_{};
};

class TnSpanFilter {
public:
    explicit TnSpanFilter(const TokenLine& line);

    std::size_t start(std::size_t begin, std::size_t last_end);
    ClassSet classes(std::size_t end) const;

private:
    // Words of tokens [begin, end) with a character other than a comma or a
    // dash: dates read those two as spaces.
    std::size_t date_words(std::size_t begin, std::size_t end) const;
    bool may_be_date(std::size_t end) const;

    const TokenLine& line_;
    // Per token: the first token from there on that lacks a property
    // (`*_run_`), or that has one (`next_*_`); size() when there is none.
    std::vector<std::uint32_t> initials_run_, math_run_, slash_word_run_, phone_run_, clock_run_;
    std::vector<std::uint32_t> next_equals_, next_slash_, next_dash_, next_plus_or_x_, next_colon_, next_street_,
        next_month_, next_q_, next_marker_, next_currency_;
    // Per token, counted from the start of the line.
    std::vector<std::uint32_t> date_tokens_, slashes_, dashes_, dots_;
    std::vector<std::uint32_t> date_word_;  // per word: words so far with a character other than "," and "-"
    // Per end token: what the line up to there ends with.
    std::vector<std::uint8_t> end_flags_;

    std::size_t begin_ = 0;
    ClassSet start_classes_ = 0;  // classes whose opening the start token fits
    bool mid_ = false;            // the start reads "mid-"
};

}  // namespace textnorm
