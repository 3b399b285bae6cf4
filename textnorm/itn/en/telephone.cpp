/*
 * Turns runs of spoken digits into written numbers: phone numbers, dotted numbers, social security
 * numbers, and codes that mix letters with digits. parse picks the reader by what the text
 * contains, from the most specific sign to the least, and leaves plain phone numbers for last. Two
 * readers share parse_digit_sequence_with_double, which skips words it cannot read, so parse has
 * to turn away unsuitable spans beforehand. The word tests expect lower case, while letter_code
 * also keeps the words as given.
 */
#include "itn/en/telephone.hpp"

#include <array>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::telephone {

namespace {

using cardinal::words_to_number;
using Words = std::vector<std::string_view>;

constexpr std::array<std::string_view, 10> TEENS = {
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
};
constexpr std::array<std::string_view, 8> TENS = {
    "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety",
};
constexpr std::array<std::string_view, 8> ABBREVIATIONS = {"rx", "rtx", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"};
// A span with one of these words is a quantity and not a string of digits, so parse refuses it
// before the phone reader.
constexpr std::array<std::string_view, 10> SCALES = {
    "hundred", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion", "sextillion", "lakh", "crore",
};

template <typename Container>
bool one_of(const Container& set, std::string_view word) {
    for (std::string_view w : set) {
        if (w == word) return true;
    }
    return false;
}

bool is_telephone_word(std::string_view w) {
    return word_to_digit(w) || w == "double" || w == "triple" || is_teen_word(w) || is_tens_word(w);
}

// "o" is left out in both cases, so letter_code passes it to the digit test instead of collecting
// it as a letter.
bool is_letter_word(std::string_view w) {
    return w.size() == 1 && text::is_ascii_alpha(w[0]) && w[0] != 'o' && w[0] != 'O';
}

std::string joined(std::string_view a, std::string_view b) {
    return std::string(a) + " " + std::string(b);
}

// Places separators by length alone. Ten digits split 3-3-4, and eleven put one digit in front of
// that. From twelve on the pieces are 3, 4, n - 11 and 4 digits, so fourteen digits give 3, 4, 3
// and 4. The shorter lengths must return first, or n - 11 would wrap around below eleven.
std::string group(const std::string& d) {
    const std::size_t n = d.size();
    if (n <= 3) return d;
    if (n <= 9) return d.substr(0, 3) + "-" + d.substr(3);  // 555-1234
    if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
}

// Digits of one part of a dotted number ("one two three dot four five").
std::optional<std::string> dotted_part(const Words& words) {
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w == "double" && i + 1 < words.size()) {
            if (const auto d = word_to_digit(words[i + 1])) {
                digits += std::string(2, *d);
                ++i;
                continue;
            }
            // Numbers that are not single digits are doubled as a whole: "double twenty" gives
            // "2020".
            if (const auto x = words_to_number(words[i + 1])) {
                digits += text::to_decimal(*x) + text::to_decimal(*x);
                ++i;
                continue;
            }
        }
        if (const auto d = word_to_digit(w)) {
            digits.push_back(*d);
            continue;
        }
        // A word that is no digit is first read together with its neighbour. In "one ninety two"
        // the 1 is added alone, then "ninety two" is read as 92, which makes "192".
        if (i + 1 < words.size()) {
            if (const auto y = words_to_number(joined(w, words[i + 1]))) {
                digits += text::to_decimal(*y);
                ++i;
                continue;
            }
        }
        // Words that cannot be read are skipped; the part fails only if no digits come out at all.
        if (const auto x = words_to_number(w)) digits += text::to_decimal(*x);
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

std::optional<std::string> dotted(std::string_view t) {
    const auto parts = text::split(t, " dot ");
    if (parts.size() < 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Words words = text::split_white_space(parts[i]);
        if (words.empty()) return std::nullopt;
        const auto digits = dotted_part(words);
        if (!digits) return std::nullopt;
        if (i > 0) out += ".";
        out += *digits;
    }
    return out;
}

// The caller must have checked that t contains "ssn", because the position found in t is used
// without a test. Offsets in the lower-cased text may differ from those in given, so source_offset
// maps them back to copy the label in its given case. Words before the label are written in lower
// case.
std::optional<std::string> social_security(std::string_view given, const text::Lowered& lowered, std::string_view t) {
    const std::size_t in_lower = lowered.lower.find("ssn");
    std::string label = "ssn";
    if (in_lower != std::string::npos) {
        const std::size_t begin = lowered.source_offset(in_lower);
        const std::size_t end = lowered.source_offset(in_lower + 3);
        label = std::string(given.substr(begin, end - begin));
    }
    const std::size_t at = t.find("ssn");
    std::string_view after = text::trim(t.substr(at + 3));
    if (after.starts_with("is ")) after.remove_prefix(3);
    const Words words = text::split_white_space(after);
    const auto digits = parse_digit_sequence_with_double(words);
    // The 3-2-4 split below needs nine digits.
    if (!digits || digits->size() < 9) return std::nullopt;
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    const std::string_view before = text::trim(t.substr(0, at));
    if (before.empty()) return label + " is " + number;
    return std::string(before) + " " + label + " is " + number;
}

bool is_number_word(std::string_view lw) { return word_to_digit(lw) || is_teen_word(lw) || is_tens_word(lw); }

// Rewrites spans that hold at least one single letter and one number word. Letters gather in
// pending until another kind of word arrives, and then go out together, in capitals if they form a
// listed abbreviation. "r t x forty ninety" collects "rtx", writes "RTX " and then 4090, giving
// "RTX 4090".
std::optional<std::string> letter_code(std::string_view given) {
    const Words words = text::split_white_space(given);
    if (words.size() < 2) return std::nullopt;
    std::vector<std::string> lower;
    bool any_letter = false;
    bool any_number = false;
    for (std::string_view w : words) {
        lower.push_back(text::to_lower(w));
        any_letter = any_letter || is_letter_word(w);
        any_number = any_number || is_number_word(lower.back());
    }
    if (!any_letter || !any_number) return std::nullopt;
    // Everything is written without spaces when the span starts with a digit word and holds only
    // letters and number words, so "four x four" becomes "4x4".
    bool joined_mode = word_to_digit(lower[0]).has_value();
    for (std::size_t i = 0; i < words.size() && joined_mode; ++i) {
        joined_mode = is_letter_word(words[i]) || is_number_word(lower[i]);
    }

    std::string out;
    std::string pending;
    bool last_was_number = false;
    const auto space_if_needed = [&] {
        if (!out.empty() && out.back() != ' ') out.push_back(' ');
    };
    const auto letters = [&] {
        return should_uppercase_abbrev(pending) ? text::ascii_upper(pending) : pending;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (is_letter_word(words[i])) {
            pending.push_back(text::ascii_lower(words[i][0]));
            continue;
        }
        if (!pending.empty()) {
            const bool spaced = !joined_mode && !last_was_number;
            if (spaced) space_if_needed();
            out += letters();
            // A lone "x" stays attached to the number after it: "model x five" becomes "model x5".
            if (spaced && pending != "x") out.push_back(' ');
            pending.clear();
        }
        const std::string& lw = lower[i];
        if (i + 1 < words.size()) {
            const std::string& next = lower[i + 1];
            std::optional<i128> value;
            if (is_tens_word(lw) && is_tens_word(next)) {
                // Two tens words are read as a four-digit figure: "forty ninety" is 40 / 10 * 1000
                // + 90 = 4090. A teen before a tens word gives hundreds instead: "ten eighty" is
                // 10 * 100 + 80 = 1080.
                value = *words_to_number(lw) / 10 * 1000 + *words_to_number(next);
            } else if (is_teen_word(lw) && is_tens_word(next)) {
                value = *words_to_number(lw) * 100 + *words_to_number(next);
            } else if (is_tens_word(lw)) {
                const auto both = words_to_number(joined(lw, next));
                // The pair counts only if the second word raised the value, as in "sixty five";
                // otherwise that word is left for its own turn.
                if (both && *both > *words_to_number(lw)) value = both;
            }
            if (value) {
                out += text::to_decimal(*value);
                last_was_number = true;
                ++i;
                continue;
            }
        }
        if (const auto d = word_to_digit(lw)) {
            out.push_back(*d);
            last_was_number = true;
        } else if (const auto n = words_to_number(lw); n && *n >= 10 && *n <= 99) {
            out += text::to_decimal(*n);
            last_was_number = true;
        } else {
            space_if_needed();
            out += words[i];
            last_was_number = false;
        }
    }
    // Letters at the end of the span have no later word to flush them, so they are added here:
    // "one two b" gives "12b".
    out += letters();
    // Text that comes out unchanged is no rewrite, and parse then goes on to the phone reader.
    if (out.empty() || out == given) return std::nullopt;
    return out;
}

}  // namespace

std::optional<char> word_to_digit(std::string_view word) { return cardinal::single_digit_char(word); }

bool is_teen_word(std::string_view word) { return one_of(TEENS, word); }

bool is_tens_word(std::string_view word) { return one_of(TENS, word); }

bool should_uppercase_abbrev(std::string_view letters) { return one_of(ABBREVIATIONS, letters); }

// Reads from left to right and takes one or two words per step. Single digits are tried before
// pairs, so "five twenty" gives "520", while "twenty five" is read as a pair and gives "25".
// "triple" works only before a single digit; "double" also repeats larger numbers.
std::optional<std::string> parse_digit_sequence_with_double(std::span<const std::string_view> words) {
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const bool has_next = i + 1 < words.size();
        if (w == "double" && has_next) {
            if (const auto d = word_to_digit(words[i + 1])) {
                digits += std::string(2, *d);
                ++i;
                continue;
            }
            if (const auto x = words_to_number(words[i + 1])) {
                digits += text::to_decimal(*x) + text::to_decimal(*x);
                ++i;
                continue;
            }
        }
        if (w == "triple" && has_next) {
            if (const auto d = word_to_digit(words[i + 1])) {
                digits += std::string(3, *d);
                ++i;
                continue;
            }
        }
        if (const auto d = word_to_digit(w)) {
            digits.push_back(*d);
            continue;
        }
        const auto x = words_to_number(w);
        if (!x) continue;  // not a number word: dropped
        if (has_next) {
            const auto y = words_to_number(joined(w, words[i + 1]));
            // An equal value means the second word added nothing, so it must not be consumed with
            // the first.
            if (y && *y != *x) {
                digits += text::to_decimal(*y);
                ++i;
                continue;
            }
        }
        digits += text::to_decimal(*x);
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

std::optional<std::string> parse_phone_number(std::string_view lower) {
    bool plus = false;
    std::string code;
    std::string_view number = lower;
    if (lower.size() > 4 && lower.starts_with("plus ")) {
        plus = true;
        const Words words = text::split_white_space(lower.substr(5));
        std::size_t used = 0;
        if (words.size() >= 2 && is_tens_word(words[0])) {
            // "plus forty four" gives the code 44 and uses both words. The range keeps the code to
            // two or three digits.
            if (const auto c = words_to_number(joined(words[0], words[1])); c && *c >= 10 && *c <= 999) {
                code = text::to_decimal(*c);
                used = 2;
            }
        }
        if (used == 0 && !words.empty()) {
            if (const auto d = word_to_digit(words[0])) {
                code.push_back(*d);
                used = 1;
                if (words.size() >= 2) {
                    // Two digit words in a row both go into the code, so "plus nine one" gives 91.
                    if (const auto d2 = word_to_digit(words[1])) {
                        code.push_back(*d2);
                        used = 2;
                    }
                }
            } else if (is_tens_word(words[0])) {
                if (const auto c = words_to_number(words[0]); c && *c >= 10 && *c <= 99) {
                    code = text::to_decimal(*c);
                    used = 1;
                }
            }
        }
        if (used > 0) {
            // The number starts where the words after the code first occur;
            // with nothing after the code there is no number.
            const std::string rest = text::join(std::span(words).subspan(used));
            const std::size_t at = rest.empty() ? std::string_view::npos : lower.find(rest);
            number = at == std::string_view::npos ? std::string_view() : lower.substr(at);
        }
    }
    const Words words = text::split_white_space(number);
    const auto digits = parse_digit_sequence_with_double(words);
    if (!digits) return std::nullopt;
    // Fewer than three digits are too short for a number without a code; after "plus" a shorter
    // one is accepted.
    if (!plus && digits->size() < 3) return std::nullopt;
    const std::string grouped = group(*digits);
    if (!code.empty()) return "+" + code + " " + grouped;
    return grouped;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view given = text::trim(span);
    // t and the words taken from it are views into lowered, which has to outlive them.
    const text::Lowered lowered = text::lower_with_origin(given);
    const std::string_view t = text::trim(lowered.lower);
    if (text::contains(t, ",") || text::contains(t, " point ")) return std::nullopt;
    if (text::contains(t, " dot ")) return dotted(t);
    if (text::contains(t, "ssn")) return social_security(given, lowered, t);
    // Gets given rather than t so that ordinary words keep their case in the result.
    if (auto code = letter_code(given)) return code;

    const Words words = text::split_white_space(t);
    bool telephone_word = false;
    for (std::string_view w : words) {
        if (one_of(SCALES, w)) return std::nullopt;
        telephone_word = telephone_word || is_telephone_word(w);
    }
    // The digit reader skips unknown words, so at least one digit, teen, tens, "double" or
    // "triple" word is required before it runs.
    if (!telephone_word) return std::nullopt;
    return parse_phone_number(t);
}

}  // namespace textnorm::itn::en::telephone
