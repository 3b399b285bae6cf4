/*
 * Writes sums of money by passing the lower-cased span through a chain of readers, each for one
 * shape of phrase, and returning the first result. A reader that gives nothing simply hands over
 * to the next, so the order in parse decides between shapes that share an ending. The readers cut
 * a fixed phrase off the text and read the rest with count, parse_money_number or, after "point",
 * parse_decimal_digits. scaled_dollars also gets the text in its given case, because it copies the
 * scale word from there.
 */
#include "itn/en/money.hpp"

#include <array>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::money {

namespace {

constexpr std::array<std::string_view, 3> SCALES = {"trillion", "billion", "million"};

// Counts are signed 64-bit; a count beyond that is not money we can write.
std::optional<std::int64_t> count(std::string_view words) {
    const auto value = cardinal::words_to_number(words);
    if (!value) return std::nullopt;
    return text::to_i64(*value);
}

// Pads on the left, so 5 cents becomes "05" and is not mistaken for fifty.
std::string two_digits(std::int64_t v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
    return s;
}

// "two point five" split at its one " point ", read as count and digits.
struct PointAmount {
    std::int64_t whole;
    // Kept as text because zeros count after the point: "two point zero five" must keep "05",
    // which a number would reduce to 5.
    std::string digits;
};

// Refuses text with more than one " point ", and needs both a readable count before it and single
// digits after it: "two point five" gives whole 2 and digits "5".
std::optional<PointAmount> point_amount(std::string_view amount) {
    const auto parts = text::split(amount, " point ");
    if (parts.size() != 2) return std::nullopt;
    const auto whole = count(parts[0]);
    const auto digits = parse_decimal_digits(parts[1]);
    if (!whole || !digits) return std::nullopt;
    return PointAmount{*whole, *digits};
}

// Tries each pairing of currency and scale as an ending. Won and yen put their sign in front and
// drop the word, so "five million yen" is "¥5 million". Yuan keeps its word at the end and also
// takes a decimal amount: "two point five billion yuan" is "2.5 billion yuan". Once an ending
// matches, an unreadable amount ends the search in this function.
std::optional<std::string> scaled_asian(std::string_view lower) {
    struct Currency {
        std::string_view word;
        std::string_view sign;
    };
    static constexpr std::array<Currency, 3> CURRENCIES = {{{"won", "₩"}, {"yen", "¥"}, {"yuan", ""}}};
    for (const Currency& currency : CURRENCIES) {
        for (std::string_view scale : SCALES) {
            const std::string suffix = " " + std::string(scale) + " " + std::string(currency.word);
            if (!lower.ends_with(suffix)) continue;
            const std::string_view amount = text::trim_end_matches(lower, suffix);
            const std::string scale_word(scale);
            if (currency.word == "yuan") {
                if (text::contains(amount, " point ")) {
                    const auto p = point_amount(amount);
                    if (!p) return std::nullopt;
                    return std::to_string(p->whole) + "." + p->digits + " " + scale_word + " yuan";
                }
                const auto n = count(amount);
                if (!n) return std::nullopt;
                return std::to_string(*n) + " " + scale_word + " yuan";
            }
            const auto n = count(amount);
            if (!n) return std::nullopt;
            return std::string(currency.sign) + std::to_string(*n) + " " + scale_word;
        }
    }
    return std::nullopt;
}

// lower is used for matching and trimmed for copying, so both must come from the same text. "Five
// Million Dollars" has 20 bytes and the suffix 16, so the copy starts at 20 - 16 + 1 = 5, just
// past the space, and yields "$5 Million". Counting from the end keeps the position right even if
// lower-casing changed the length of an earlier word. The size test keeps the subtraction from
// wrapping.
std::optional<std::string> scaled_dollars(std::string_view lower, std::string_view trimmed) {
    for (std::string_view scale : SCALES) {
        std::string suffix(1, ' ');
        suffix += scale;
        suffix += " dollars";
        if (!lower.ends_with(suffix) || trimmed.size() < suffix.size()) continue;
        const std::string_view amount = lower.substr(0, lower.size() - suffix.size());
        // The scale word as it was written ("Million").
        const std::string scale_word(trimmed.substr(trimmed.size() - suffix.size() + 1, scale.size()));
        if (text::contains(amount, " point ")) {
            const auto p = point_amount(amount);
            if (!p) return std::nullopt;
            return "$" + std::to_string(p->whole) + "." + p->digits + " " + scale_word;
        }
        const auto n = count(amount);
        if (!n) return std::nullopt;
        return "$" + std::to_string(*n) + " " + scale_word;
    }
    return std::nullopt;
}

std::optional<std::string> decimal_dollars(std::string_view lower) {
    if (lower.size() >= 8 && lower.ends_with(" dollars") && text::contains(lower, " point ")) {
        const std::string_view rest = text::trim_end_matches(lower, " dollars");
        const auto parts = text::split_once(rest, " point ");
        if (!parts) return std::nullopt;
        std::string whole;
        if (!parts->first.empty()) {
            const auto n = count(parts->first);
            if (!n) return std::nullopt;
            whole = std::to_string(*n);
        }
        // The digits are written as spoken, with no padding: "five point two five dollars" is
        // "$5.25" and "five point five dollars" is "$5.5".
        const auto digits = parse_decimal_digits(parts->second);
        if (!digits) return std::nullopt;
        return "$" + whole + "." + *digits;
    }
    // The minimum of 14 is the six bytes of "point " plus the eight of " dollars". "point dollars"
    // passes both text tests by sharing one space, but has 13 bytes, and the length computed below
    // would wrap around.
    if (lower.starts_with("point ") && lower.ends_with(" dollars") && lower.size() >= 14) {
        const auto digits = parse_decimal_digits(lower.substr(6, lower.size() - 6 - 8));
        if (!digits) return std::nullopt;
        return "$." + *digits;
    }
    return std::nullopt;
}

std::string dollars_and_cents(std::int64_t dollars, std::int64_t cents) {
    std::string amount(1, '$');
    amount += std::to_string(dollars);
    amount += '.';
    amount += two_digits(cents);
    return amount;
}

// First looks for dollars and cents joined by "and", where the text must end in "cents" or "cent".
// If a pattern is found but either count fails, the search goes on with the next pattern and then
// with the form without "and".
std::optional<std::string> with_cents(std::string_view lower) {
    static constexpr std::array<std::string_view, 3> WITH_AND = {
        " united states dollars and ", " dollar and ", " dollars and "};
    for (std::string_view pattern : WITH_AND) {
        const auto at = lower.find(pattern);
        if (at == std::string_view::npos) continue;
        const std::string_view remainder = lower.substr(at + pattern.size());
        if (!remainder.ends_with(" cents") && !remainder.ends_with(" cent")) continue;
        const std::string_view cents_text = text::trim_end_matches(text::trim_end_matches(remainder, " cents"), " cent");
        const auto dollars = count(lower.substr(0, at));
        const auto cents = count(cents_text);
        if (dollars && cents) return dollars_and_cents(*dollars, *cents);
    }
    const auto at = lower.find(" dollars ");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view remainder = lower.substr(at + 9);
    // Without "cents" the remainder must be a cent count ("twenty dollars fifty").
    const auto cents = [&]() -> std::optional<std::int64_t> {
        if (remainder.ends_with(" cents")) return count(text::trim_end_matches(remainder, " cents"));
        const auto c = count(remainder);
        // The limits keep the cents to two places: "twenty dollars fifty" is "$20.50", while
        // "twenty dollars five hundred" is refused.
        if (!c || *c < 1 || *c > 99) return std::nullopt;
        return c;
    }();
    const auto dollars = count(lower.substr(0, at));
    if (!dollars || !cents) return std::nullopt;
    return dollars_and_cents(*dollars, *cents);
}

// The singular is accepted after any readable number, so "twenty dollar" also gives "$20". The
// number goes through parse_money_number, so price shortcuts work here, unlike in the readers that
// use count.
std::optional<std::string> whole_dollars(std::string_view lower) {
    if (lower == "one dollar") return "$1";
    std::string_view rest;
    if (lower.ends_with(" dollars")) {
        rest = text::trim_end_matches(lower, " dollars");
    } else if (lower.ends_with(" dollar")) {
        rest = text::trim_end_matches(lower, " dollar");
    } else {
        return std::nullopt;
    }
    const auto n = parse_money_number(rest);
    if (!n) return std::nullopt;
    return "$" + std::to_string(*n);
}

std::optional<std::string> cents_only(std::string_view lower) {
    if (lower == "one cent") return "$0.01";
    if (!lower.ends_with(" cents")) return std::nullopt;
    const auto n = count(text::trim_end_matches(lower, " cents"));
    if (!n) return std::nullopt;
    return "$0." + two_digits(*n);
}

}  // namespace

// One word that is not a single digit rejects the whole text. Empty input gives an empty string,
// not nullopt.
std::optional<std::string> parse_decimal_digits(std::string_view words) {
    std::string digits;
    for (std::string_view w : text::split_white_space(words)) {
        const auto d = cardinal::single_digit_char(w);
        if (!d) return std::nullopt;
        digits.push_back(*d);
    }
    return digits;
}

std::optional<std::int64_t> parse_money_number(std::string_view words_text) {
    const std::vector<std::string_view> words = text::split_white_space(words_text);
    if (words.size() >= 2 && words.back() == "hundred") {
        if (const auto x = count(text::join(std::span(words).first(words.size() - 1)))) {
            std::int64_t value = 0;
            // A product beyond 64 bits rejects the amount instead of trying the readings below.
            if (!__builtin_mul_overflow(*x, 100, &value)) return value;
            return std::nullopt;
        }
    }
    if (words.size() >= 2) {
        const auto d = cardinal::single_digit_char(words.front());
        if (d && *d != '0') {
            const auto r = count(text::join(std::span(words).subspan(1)));
            // "one twenty five" has 1 in front and 25 after it, so 1 * 100 + 25 = 125. The range
            // 10 to 99 limits the shortcut to two-digit remainders; other phrases, such as "five
            // thousand", go to the plain count below.
            if (r && *r >= 10 && *r <= 99) return (*d - '0') * 100 + *r;
        }
    }
    return count(words_text);
}

// Has to stay in step with the readers: a currency added to scaled_asian needs its word here as
// well.
bool takes_word(std::string_view lower_word) {
    static constexpr std::string_view WORDS[] = {"point", "dollar", "dollars", "cent", "cents",
                                                 "united", "states", "won", "yen", "yuan"};
    for (std::string_view w : WORDS) {
        if (w == lower_word) return true;
    }
    return false;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    const std::string lower_owned = text::to_lower(trimmed);
    const std::string_view lower = lower_owned;
    // Without this test whole_dollars would read the mismatched plural as "$1".
    if (lower == "one dollars") return std::nullopt;
    if (auto r = scaled_asian(lower)) return r;
    // Scaled amounts must be tried before whole_dollars, which accepts the same " dollars" ending
    // and would write the scale out in digits.
    if (auto r = scaled_dollars(lower, trimmed)) return r;
    if (auto r = decimal_dollars(lower)) return r;
    if (auto r = with_cents(lower)) return r;
    if (auto r = whole_dollars(lower)) return r;
    return cents_only(lower);
}

}  // namespace textnorm::itn::en::money
