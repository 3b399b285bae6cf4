/*
 * Turns a written currency amount into spoken words, or gives nullopt when the text is not one.
 * Both entry points go through read, which peels the text from the outside in: first a "/period"
 * tail, then the currency prefix, then a closing scale word or letter. What is left goes to
 * parse_scaled if a scale was found on a numeric body, and to parse_plain otherwise. The
 * in_sentence flag is carried down to parse_plain, where it changes just one case, an amount that
 * ends in a point.
 */
#include "tn/en/money.hpp"

#include <array>
#include <utility>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::money {
namespace {

// The prefix is what read matches and strips; the other four fields are the spoken unit names.
// Singular and plural are both stored because they need not differ by an "s" ("penny", "pence") or
// at all ("yen", "yen").
struct Currency {
    std::string_view prefix;
    std::string_view major_singular;
    std::string_view major_plural;
    std::string_view minor_singular;
    std::string_view minor_plural;
};

constexpr std::array<Currency, 6> CURRENCIES = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u20AC", "euro", "euros", "cent", "cents"},
    {"\u00A3", "pound", "pounds", "penny", "pence"},
    {"\u00A5", "yen", "yen", "sen", "sen"},
    {"\u20A9", "won", "won", "jeon", "jeon"},
}};

// The word is both the written form and the spoken one: "$5k" matches the letter but is read out
// with "thousand".
struct ScaleWord {
    std::string_view word;
    char letter;
};

constexpr std::array<ScaleWord, 4> SCALES = {{
    {"trillion", 't'}, {"billion", 'b'}, {"million", 'm'}, {"thousand", 'k'}}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> PERIODS = {{
    {"d", "day"}, {"mo", "month"}, {"yr", "year"}, {"wk", "week"},
    {"hr", "hour"}, {"sec", "second"}, {"min", "minute"}}};

bool is_amount_char(char c) { return util::is_digit(c) || c == ',' || c == '.'; }

// True for empty text, so callers that need a number must test for that themselves.
bool all_amount_chars(std::string_view text) {
    for (char c : text) {
        if (!is_amount_char(c)) return false;
    }
    return true;
}

// A non-zero part: "one dollar" or "<amount> dollars".
std::string unit_part(std::int64_t value, std::string_view singular, std::string_view plural) {
    if (value == 1) return "one " + std::string(singular);
    return amount_words(value) + " " + std::string(plural);
}

// Reads the number before a scale word. The unit is the major plural whatever the number, so "$1
// million" gives "one million dollars". Digits after the point are spelled singly: "1.5" with
// "million" gives "one point five million dollars".
std::optional<std::string> parse_scaled(std::string_view body, std::string_view scale,
                                        const Currency& currency) {
    std::string words;
    const std::size_t dot = body.find('.');
    if (dot != std::string_view::npos) {
        const std::string_view fraction = body.substr(dot + 1);
        // One "." with digits after it; anything else is not a scaled amount.
        if (!util::all_digits(fraction)) return std::nullopt;
        const auto whole = util::parse_i64(body.substr(0, dot));
        if (!whole) return std::nullopt;
        words = number_to_words(*whole) + " point " + spell_digits(fraction);
    } else {
        // Commas are removed only here, in the branch for a body without a point.
        const auto whole = util::parse_i64(util::remove_char(body, ','));
        if (!whole) return std::nullopt;
        words = number_to_words(*whole);
    }
    return words + " " + std::string(scale) + " " + std::string(currency.major_plural);
}

// Reads an amount without a scale. Signs and letters are refused at the top, so the values handled
// below are zero or more. With no point the result is a whole amount in major units; otherwise the
// text is split at the first point and the digits after it decide between minor units and a spoken
// decimal.
std::optional<std::string> parse_plain(std::string_view amount, const Currency& currency, bool in_sentence) {
    if (!all_amount_chars(amount)) return std::nullopt;
    const std::size_t dot = amount.find('.');
    if (dot == std::string_view::npos) {
        const auto value = util::parse_i64(util::remove_char(amount, ','));
        if (!value) return std::nullopt;
        return amount_words(*value) + " " +
               std::string(*value == 1 ? currency.major_singular : currency.major_plural);
    }

    const std::string major_text = util::remove_char(amount.substr(0, dot), ',');
    const std::string_view minor_text = amount.substr(dot + 1);
    if (minor_text.empty()) {
        if (in_sentence) return std::nullopt;
        // A point with no digit on either side is no amount.
        if (major_text.empty()) return std::nullopt;
    }
    // Minor digits only: "1.2.34" or "1.000,50" are not amounts.
    for (char c : minor_text) {
        if (!util::is_digit(c)) return std::nullopt;
    }
    // Trailing zeros carry no value, so they must not count towards the digit total tested below:
    // "1.500" shrinks to "5" and is still fifty cents, and "1.00" shrinks to nothing and has no
    // minor part.
    std::string_view significant = minor_text;
    while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);

    std::int64_t major = 0;
    if (!major_text.empty()) {
        const auto value = util::parse_i64(major_text);
        if (!value) return std::nullopt;
        major = *value;
    }

    // Three or more significant digits cannot be whole minor units, so the amount is read as a
    // decimal: "1.125" gives "one point one two five dollars". The digits come from minor_text, so
    // trailing zeros are spoken here. With nothing before the point the words start at "point".
    if (significant.size() >= 3) {
        std::string words = major_text.empty() ? "" : amount_words(major) + " ";
        return words + "point " + spell_digits(minor_text) + " " +
               std::string(currency.major_plural);
    }

    std::int64_t minor = 0;
    // A lone digit counts tenths, so "1.5" has a minor value of 50. "1.05" keeps both digits,
    // "05", and gives 5.
    if (significant.size() == 1) minor = (significant[0] - '0') * 10;
    if (significant.size() == 2) minor = (significant[0] - '0') * 10 + (significant[1] - '0');

    // Without this case both parts below would be skipped and the result would be an empty string.
    if (major == 0 && minor == 0) return "zero " + std::string(currency.major_plural);
    // A zero part is left out: "$0.50" is "fifty cents", "$1.50" is "one dollar fifty cents".
    std::string out;
    if (major != 0) out = unit_part(major, currency.major_singular, currency.major_plural);
    if (minor != 0) {
        if (!out.empty()) out.push_back(' ');
        out += unit_part(minor, currency.minor_singular, currency.minor_plural);
    }
    return out;
}

}  // namespace

std::string amount_words(std::int64_t n) {
    // Zero and negative values must leave before the casts below, since a negative number cast to
    // unsigned would become a huge one.
    if (n <= 0) return number_to_words(n);
    if (n <= 999) return number_to_words_and(static_cast<u128>(n));
    // Splits off the last three digits so that "and" appears only there. 1250 becomes 1000 and
    // 250, "one thousand" plus "two hundred and fifty"; 1005 has a rest of 5, which needs its own
    // "and"; 2000 has no rest.
    const std::int64_t rest = n % 1000;
    std::string words = number_to_words(n - rest);
    if (rest >= 100) {
        words += " " + number_to_words_and(static_cast<u128>(rest));
    } else if (rest > 0) {
        words += " and " + number_to_words(rest);
    }
    return words;
}

namespace {

std::optional<std::string> read(std::string_view span, bool in_sentence) {
    const std::string_view text = util::trim(span);
    if (text.empty()) return std::nullopt;

    // Rates: "$50/hr".
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const std::string_view period = util::trim(text.substr(slash + 1));
        for (const auto& [written, spoken] : PERIODS) {
            if (period != written) continue;
            // The part before the slash is read by the same function, without the rate. If that
            // fails, or the period is unknown, control falls through with the slash still in the
            // text, and the character checks further down decline it.
            if (auto amount = read(text.substr(0, slash), in_sentence)) {
                return *amount + " per " + std::string(spoken);
            }
            break;
        }
    }

    const Currency* currency = nullptr;
    for (const Currency& c : CURRENCIES) {
        if (text.starts_with(c.prefix)) {
            currency = &c;
            break;
        }
    }
    if (currency == nullptr) return std::nullopt;
    const std::string_view amount = util::trim(text.substr(currency->prefix.size()));
    if (amount.empty()) return std::nullopt;

    // Scale: a closing word, else a closing letter in either case.
    const ScaleWord* scale = nullptr;
    std::size_t cut = 0;
    for (const ScaleWord& s : SCALES) {
        if (amount.ends_with(s.word)) {
            scale = &s;
            cut = s.word.size();
            break;
        }
    }
    if (scale == nullptr) {
        // The subtraction relies on amount being non-empty, which was checked above.
        const char last = util::to_lower(amount.substr(amount.size() - 1)).front();
        for (const ScaleWord& s : SCALES) {
            if (last == s.letter) {
                scale = &s;
                cut = 1;
                break;
            }
        }
    }
    if (scale != nullptr) {
        const std::string_view body = util::trim_end(amount.substr(0, amount.size() - cut));
        // A scale counts only if a numeric body stands before it. Otherwise the uncut amount goes
        // to parse_plain, which refuses it because of its letters.
        if (!body.empty() && all_amount_chars(body)) return parse_scaled(body, scale->word, *currency);
    }
    return parse_plain(amount, *currency, in_sentence);
}

}  // namespace

std::optional<std::string> parse(std::string_view span) { return read(span, false); }

std::optional<std::string> parse_in_sentence(std::string_view span) { return read(span, true); }

}  // namespace textnorm::tn::en::money
