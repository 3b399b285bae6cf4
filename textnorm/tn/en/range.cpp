/*
 * Reads two values joined by a dash, "+" or "x", and also "mid-" dates, by splitting the text and
 * handing each side to the reader of another class. The forms are tried in a fixed order, and the
 * first that fits decides the joining word. The two entry points differ only in the money reader
 * they pass to read.
 */
#include "tn/en/range.hpp"

#include <array>

#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/money.hpp"
#include "tn/en/time.hpp"

namespace textnorm::tn::en::range {
namespace {

constexpr std::array<std::string_view, 5> CURRENCY_OPENINGS = {
    "$", "\u00A3", "\u00A5", "\u20A9", "\u20AC"};

bool starts_with_currency(std::string_view text) {
    for (std::string_view opening : CURRENCY_OPENINGS) {
        if (text.starts_with(opening)) return true;
    }
    return false;
}

// Digits before a final "s", after an optional leading apostrophe: "1980s", "'90s".
bool is_decade_shape(std::string_view side) {
    if (!side.ends_with('s')) return false;
    side.remove_suffix(1);
    if (side.starts_with('\'')) side.remove_prefix(1);
    return util::all_digits(side);
}

// Fails if either side failed. The joiner must bring its own spaces.
std::optional<std::string> join_both(const std::optional<std::string>& left,
                                     std::string_view joiner,
                                     const std::optional<std::string>& right) {
    if (!left || !right) return std::nullopt;
    return *left + std::string(joiner) + *right;
}

using MoneyReader = std::optional<std::string> (*)(std::string_view);

std::optional<std::string> read(std::string_view span, MoneyReader read_money) {
    const std::string_view text = util::trim(span);

    // Tried first because the dash in "mid-" would otherwise be taken as the one between two
    // values.
    if (text.size() > 3 && text.starts_with("mid-")) {
        const auto when = date::parse(text.substr(4));
        if (!when) return std::nullopt;
        return "mid " + *when;
    }

    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view left = util::trim(text.substr(0, plus));
        const std::string_view right = util::trim(text.substr(plus + 1));
        if (!left.empty() && !right.empty()) {
            // A "+" with text on both sides settles the matter: if either side is no cardinal the
            // whole span is declined, and no later form is tried.
            return join_both(cardinal::parse(left), " plus ", cardinal::parse(right));
        }
    }

    if (const std::size_t x = text.find('x'); x != std::string_view::npos) {
        const std::string_view left = util::trim(text.substr(0, x));
        const std::string_view right = util::trim(text.substr(x + 1));
        if (!left.empty() && !right.empty()) {
            // Unlike "+", a failed "x" falls through, since the letter may just be part of a word
            // in a dash range.
            if (auto words = join_both(cardinal::parse(left), " x ", cardinal::parse(right))) {
                return words;
            }
        }
    }

    // Splits at the first dash, so text that begins with one has an empty left side and is
    // declined.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view left = util::trim(text.substr(0, dash));
    const std::string_view right = util::trim(text.substr(dash + 1));
    if (left.empty() || right.empty()) return std::nullopt;

    if (starts_with_currency(left) && starts_with_currency(right)) {
        return join_both(read_money(left), " to ", read_money(right));
    }
    // time::parse needs a colon or an AM/PM marker, so bare numbers such as "5-10" pass on to the
    // cases below.
    if (auto words = join_both(time::parse(left), " to ", time::parse(right))) return words;
    if (const auto measure_words = measure::parse(right)) {
        // The unit is written after the second number only, so the left side is read as a bare
        // cardinal.
        return join_both(cardinal::parse(left), " to ", measure_words);
    }
    if (is_decade_shape(left) && is_decade_shape(right)) {
        return join_both(date::parse(left), " to ", date::parse(right));
    }
    // Four digits on the left mark a year. A four-digit right side is a year too, while a shorter
    // one, as in "1990-95", is read as a cardinal. Four digits are at most 9999 and fit 32 bits,
    // which the unchecked dereferences rely on.
    if (left.size() == 4 && util::all_digits(left) && util::all_digits(right)) {
        const std::string from = date::verbalize_year(*util::parse_u32(left));
        if (right.size() == 4) return from + " to " + date::verbalize_year(*util::parse_u32(right));
        if (auto to = cardinal::parse(right)) return from + " to " + *to;
        return std::nullopt;
    }
    // Pairs that match none of the cases above keep a spoken dash, not "to".
    return join_both(cardinal::parse(left), " - ", cardinal::parse(right));
}

}  // namespace

std::optional<std::string> parse(std::string_view span) { return read(span, money::parse); }

std::optional<std::string> parse_in_sentence(std::string_view span) { return read(span, money::parse_in_sentence); }

}  // namespace textnorm::tn::en::range
