/*
 * Turns spoken English number words into 128-bit integers, and a span of them into written digits.
 * The text readers lower-case and split the input, then choose between joining single digits and a
 * grammatical reading; the aviation reader can also join two-digit groups. Results travel as a
 * Reading, which keeps "not a number" apart from "too large" until to_optional merges the two for
 * the public functions. parse_with_reading sits on top: it settles the sign and the words left as
 * written, and leaves the value to the given Reader.
 */
#include "itn/en/cardinal.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace textnorm::itn::en::cardinal {

namespace {

using Table = std::unordered_map<std::string_view, std::int64_t>;

// Built on first use and shared afterwards; the keys are views of string literals, so they stay
// valid for the whole run.
const Table& ONES() {
    static const Table table = {
        {"zero", 0},      {"one", 1},       {"two", 2},       {"three", 3},     {"four", 4},
        {"five", 5},      {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},
        {"ten", 10},      {"eleven", 11},   {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15},  {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    };
    return table;
}

const Table& TENS() {
    static const Table table = {
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
    };
    return table;
}

constexpr i128 power_of_ten(int n) {
    i128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// Values are 128-bit because sextillion, 10^21, is beyond a 64-bit integer. The entry for hundred
// serves has_scale and is_number_word; accumulate catches that word before it looks here.
const std::unordered_map<std::string_view, i128>& SCALES() {
    static const std::unordered_map<std::string_view, i128> table = {
        {"hundred", power_of_ten(2)},      {"thousand", power_of_ten(3)},    {"million", power_of_ten(6)},
        {"billion", power_of_ten(9)},      {"trillion", power_of_ten(12)},   {"quadrillion", power_of_ten(15)},
        {"quintillion", power_of_ten(18)}, {"sextillion", power_of_ten(21)}, {"lakh", power_of_ten(5)},
        {"crore", power_of_ten(7)},
    };
    return table;
}

std::optional<std::int64_t> lookup(const Table& table, std::string_view word) {
    const auto it = table.find(word);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

using Words = std::span<const std::string_view>;

enum class Status { ok, absent, overflow };

// An absent reading lets grammatical try another way of adding the words up, while overflow ends
// it at once. The value counts only when the status is ok.
struct Reading {
    Status status = Status::absent;
    i128 value = 0;
};

constexpr Reading ABSENT{Status::absent, 0};
constexpr Reading OVERFLOW{Status::overflow, 0};

std::optional<i128> to_optional(Reading r) {
    if (r.status != Status::ok) return std::nullopt;
    return r.value;
}

// Lower-cases, splits and drops the fillers "a" and "and".
struct SplitWords {
    // The views in words point into this string, so they are valid only while it lives.
    std::string lower;
    std::vector<std::string_view> words;
};

SplitWords split_words(std::string_view text) {
    SplitWords s;
    s.lower = text::to_lower(text);
    for (std::string_view w : text::split_white_space(s.lower)) {
        if (w != "a" && w != "and") s.words.push_back(w);
    }
    return s;
}

bool all_single_digits(Words words) {
    for (std::string_view w : words) {
        if (!single_digit_char(w)) return false;
    }
    return true;
}

// Digits joined and parsed; a value beyond the signed 128-bit range does not parse.
Reading read_digits(Words words) {
    std::string digits;
    // The dereference relies on the caller having checked the run with all_single_digits. Leading
    // zeros vanish in the parse, so "oh five" gives 5.
    for (std::string_view w : words) digits.push_back(*single_digit_char(w));
    const auto value = text::parse_decimal(digits);
    // A digit run that is too long is absent rather than overflow, which leaves grammatical free
    // to add the words up instead.
    return value ? Reading{Status::ok, *value} : ABSENT;
}

// A scale multiplies what was said since the previous scale; adjacent number
// words add.
Reading accumulate(Words words) {
    // total holds the finished scale groups and current the group being said. For "two million
    // three hundred thousand five" current goes 2, 0, 3, 300, 0, 5 while total becomes 2,000,000
    // and then 2,300,000, so the sum is 2,300,005.
    i128 total = 0;
    i128 current = 0;
    bool seen = false;
    for (std::string_view w : words) {
        if (auto v = lookup(ONES(), w)) {
            if (__builtin_add_overflow(current, *v, &current)) return OVERFLOW;
        } else if (auto t = lookup(TENS(), w)) {
            if (__builtin_add_overflow(current, *t, &current)) return OVERFLOW;
        } else if (w == "hundred") {
            // With nothing said before it, hundred counts as one hundred. The product stays in
            // current, so a later scale multiplies it as well: "two hundred thousand" is 200 times
            // 1,000.
            const i128 m = current > 1 ? current : 1;
            if (__builtin_mul_overflow(m, 100, &current)) return OVERFLOW;
        } else if (const auto it = SCALES().find(w); it != SCALES().end()) {
            const i128 m = current > 1 ? current : 1;
            i128 product = 0;
            if (__builtin_mul_overflow(it->second, m, &product)) return OVERFLOW;
            if (__builtin_add_overflow(total, product, &total)) return OVERFLOW;
            current = 0;
        } else {
            // One unknown word rejects the whole run. That includes "oh", which is missing from
            // ONES.
            return ABSENT;
        }
        seen = true;
    }
    if (!seen) return ABSENT;
    i128 sum = 0;
    if (__builtin_add_overflow(total, current, &sum)) return OVERFLOW;
    return {Status::ok, sum};
}

// "nineteen" or "twenty" before "hundred": the hundreds of a year-like reading.
std::optional<std::int64_t> hundreds_lead(std::string_view word) {
    // Ten is left out, so "ten hundred" goes through accumulate and gives 1,000 there.
    if (auto v = lookup(ONES(), word); v && *v >= 11 && *v <= 99) return v;
    return lookup(TENS(), word);
}

// "nineteen hundred <rest>" reads the rest on its own and adds it. The rest
// may itself start the same way, so the chain of such leads is walked
// iteratively and combined from its far end: arbitrarily long input cannot
// exhaust the stack or be read more than a few times over.
Reading grammatical(Words words) {
    // Holds the start of each lead whose rest is still unread. "nineteen hundred twenty" stores 0,
    // reads 20 from position 2 and adds 1,900 on the way back for 1,920.
    std::vector<std::size_t> chain;
    std::size_t j = 0;
    Reading value = ABSENT;
    // Set when accumulate met a word that is not a number, as opposed to a digit run that would
    // not parse; only the second is worth another try.
    bool accumulate_failed = false;
    while (true) {
        const Words w = words.subspan(j);
        if (w.empty()) break;
        if (w.size() >= 2 && w[1] == "hundred") {
            if (const auto lead = hundreds_lead(w[0])) {
                if (w.size() == 2) {
                    value = {Status::ok, static_cast<i128>(*lead) * 100};
                    break;
                }
                chain.push_back(j);
                j += 2;
                const Words rest = words.subspan(j);
                // Two or more digits after the lead are read side by side: "nineteen hundred four
                // five" is 1945, where accumulate would add 4 and 5 and give 1909.
                if (rest.size() >= 2 && all_single_digits(rest)) {
                    value = read_digits(rest);
                    break;
                }
                continue;
            }
        }
        value = accumulate(w);
        accumulate_failed = value.status == Status::absent;
        break;
    }
    if (value.status == Status::overflow) return OVERFLOW;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (value.status == Status::ok) {
            // The chain holds just positions that hundreds_lead accepted, so a value is certain
            // here. "nineteen hundred twenty hundred five" grows from 5 to 2,005 and then to
            // 3,905.
            const i128 lead = *hundreds_lead(words[*it]);
            i128 sum = 0;
            if (__builtin_add_overflow(lead * 100, value.value, &sum)) return OVERFLOW;
            value = {Status::ok, sum};
        } else if (!accumulate_failed) {
            // The rest did not read; fall back to adding up every word.
            value = accumulate(words.subspan(*it));
            if (value.status == Status::overflow) return OVERFLOW;
            accumulate_failed = value.status == Status::absent;
        }
        // Once adding up failed on a tail (a word that is not a number), it
        // fails on every longer run that contains that tail.
    }
    return value;
}

Reading read_plain(Words words) {
    if (words.empty()) return ABSENT;
    // A lone digit word goes on to grammatical, where "five" reads as 5 but "oh" or "o" reads as
    // nothing.
    if (words.size() >= 2 && all_single_digits(words)) return read_digits(words);
    return grammatical(words);
}

bool has_scale(Words words) {
    for (std::string_view w : words) {
        if (SCALES().contains(w)) return true;
    }
    return false;
}

Reading read_aviation(Words words) {
    if (words.empty()) return ABSENT;
    if (words.size() >= 2 && all_single_digits(words)) return read_digits(words);
    // Joining groups would lose the multiplication, so words with a scale keep the grammatical
    // reading.
    if (has_scale(words)) return grammatical(words);
    std::vector<std::int64_t> groups;
    for (std::size_t i = 0; i < words.size();) {
        if (auto t = lookup(TENS(), words[i])) {
            if (i + 1 < words.size()) {
                // Only one to nine join the tens word. "forty seven" is one group, 47, while
                // "twenty ten" is two groups and joins to 2010.
                if (auto o = lookup(ONES(), words[i + 1]); o && *o >= 1 && *o <= 9) {
                    groups.push_back(*t + *o);
                    i += 2;
                    continue;
                }
            }
            groups.push_back(*t);
            ++i;
        } else if (auto o = lookup(ONES(), words[i])) {
            groups.push_back(*o);
            ++i;
        } else {
            return grammatical(words);
        }
    }
    if (groups.size() == 1) return grammatical(words);
    std::string digits;
    for (std::int64_t g : groups) digits += std::to_string(g);
    const auto value = text::parse_decimal(digits);
    return value ? Reading{Status::ok, *value} : ABSENT;
}

}  // namespace

std::optional<char> single_digit_char(std::string_view word) {
    static const std::unordered_map<std::string_view, char> digits = {
        {"o", '0'},   {"oh", '0'},  {"zero", '0'}, {"one", '1'},   {"two", '2'},  {"three", '3'},
        {"four", '4'}, {"five", '5'}, {"six", '6'},  {"seven", '7'}, {"eight", '8'}, {"nine", '9'},
    };
    const auto it = digits.find(word);
    if (it == digits.end()) return std::nullopt;
    return it->second;
}

// The fillers count because split_words drops them, which is how "a hundred and five" reaches 105.
bool is_number_word(std::string_view lower_word) {
    return ONES().contains(lower_word) || TENS().contains(lower_word) || SCALES().contains(lower_word) ||
           single_digit_char(lower_word) || lower_word == "a" || lower_word == "and";
}

bool takes_word(std::string_view lower_word) { return lower_word == "minus" || lower_word == "negative"; }

// Skips the digit-by-digit choice of read_plain, so "one two three" adds up to 6 here.
std::optional<i128> grammatical_words_to_number(std::span<const std::string_view> words) {
    return to_optional(grammatical(words));
}

std::optional<i128> words_to_number(std::string_view text) {
    const SplitWords s = split_words(text);
    return to_optional(read_plain(s.words));
}

std::optional<i128> words_to_number_aviation(std::string_view text) {
    const SplitWords s = split_words(text);
    return to_optional(read_aviation(s.words));
}

std::optional<std::string> parse_with_reading(std::string_view span, Reader reader) {
    const std::string_view trimmed = text::trim(span);
    const std::string lower = text::to_lower(trimmed);
    if (lower == "zero") return std::string(trimmed);
    if (!trimmed.empty() && trimmed.find(' ') == std::string_view::npos && lower == "twelve") {
        std::size_t pos = 0;
        // A capitalised "Twelve" on its own stays a word, while "twelve" becomes 12.
        if (text::is_uppercase(text::decode(trimmed, pos))) return std::string(trimmed);
    }
    std::string_view number = lower;
    bool negative = false;
    // Sign words are in none of the tables, so the readers above would reject a text that still
    // has one. "minus five" hands "five" on and gets its sign back at the end.
    if (number.starts_with("minus ")) {
        number.remove_prefix(6);
        negative = true;
    } else if (number.starts_with("negative ")) {
        number.remove_prefix(9);
        negative = true;
    }
    const auto value = reader(number);
    if (!value) return std::nullopt;
    const std::string digits = text::to_decimal(*value);
    return negative ? "-" + digits : digits;
}

}  // namespace textnorm::itn::en::cardinal
