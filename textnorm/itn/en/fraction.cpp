/*
 * Writes a numerator and a denominator in digits by taking the last word of the span as the
 * denominator and the words before it as a cardinal number. One lookup, denominator, serves both
 * entry points, so takes_word accepts just those words that parse can use in last place. Whether
 * that word was singular or plural then decides which numerators parse lets through.
 */
#include "itn/en/fraction.hpp"

#include <cstdint>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::fraction {

namespace {

struct Denominator {
    std::string_view word;
    std::int64_t value;
    // False for the powers of ten, which are read as denominators in the plural only: "three
    // hundredths" is 3/100, while "one hundredth" is not taken as a fraction.
    bool singular_accepted;
};

constexpr Denominator DENOMINATORS[] = {
    {"half", 2, true},          {"third", 3, true},         {"quarter", 4, true},
    {"fourth", 4, true},        {"fifth", 5, true},         {"sixth", 6, true},
    {"seventh", 7, true},       {"eighth", 8, true},        {"ninth", 9, true},
    {"tenth", 10, true},        {"eleventh", 11, true},     {"twelfth", 12, true},
    {"thirteenth", 13, true},   {"fourteenth", 14, true},   {"fifteenth", 15, true},
    {"sixteenth", 16, true},    {"seventeenth", 17, true},  {"eighteenth", 18, true},
    {"nineteenth", 19, true},   {"twentieth", 20, true},    {"thirtieth", 30, true},
    {"fortieth", 40, true},     {"fiftieth", 50, true},     {"sixtieth", 60, true},
    {"seventieth", 70, true},   {"eightieth", 80, true},    {"ninetieth", 90, true},
    {"hundredth", 100, false},  {"thousandth", 1000, false}, {"millionth", 1000000, false},
    {"billionth", 1000000000, false},
};

struct Found {
    std::int64_t value;
    bool plural;
};

// "halves" is not "half" plus "s", so it needs its own answer before the general path, which takes
// one final "s" off and searches the table.
std::optional<Found> denominator(std::string_view word) {
    if (word == "half") return Found{2, false};
    if (word == "quarter") return Found{4, false};
    if (word == "halves") return Found{2, true};
    if (word == "quarters") return Found{4, true};
    const bool plural = word.ends_with('s');
    if (plural) word.remove_suffix(1);
    for (const Denominator& d : DENOMINATORS) {
        if (d.word != word) continue;
        if (!plural && !d.singular_accepted) return std::nullopt;
        return Found{d.value, plural};
    }
    return std::nullopt;
}

}  // namespace

bool takes_word(std::string_view lower_word) {
    return denominator(lower_word).has_value();
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::to_lower(span);
    const std::vector<std::string_view> words = text::split_white_space(lower);
    if (words.size() < 2) return std::nullopt;
    const auto den = denominator(words.back());
    if (!den) return std::nullopt;
    const auto numerator = cardinal::words_to_number(text::join(std::span(words).first(words.size() - 1)));
    if (!numerator || *numerator <= 0) return std::nullopt;
    // A singular denominator goes with one only: "one third" is 1/3, but "twenty third" must not
    // become 20/3.
    if (!den->plural && *numerator != 1) return std::nullopt;
    return text::to_decimal(*numerator) + "/" + std::to_string(den->value);
}

}  // namespace textnorm::itn::en::fraction
