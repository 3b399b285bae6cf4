/*
 * Reads a number whose last word is an ordinal and writes it in digits with its suffix. parse
 * looks the last word up in three tables and reads the words before it as a cardinal. The table
 * that matched decides how the two combine: ones and tens are added, scales are multiplied. The
 * sum or product then goes to with_suffix, and takes_word asks the same tables.
 */
#include "itn/en/ordinal.hpp"

#include <unordered_map>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::ordinal {

namespace {

using Table = std::unordered_map<std::string_view, std::int64_t>;

// Built on first use and then shared; the keys are views of string literals, so they never dangle.
const Table& ORDINAL_ONES() {
    static const Table table = {
        {"zeroth", 0},       {"first", 1},        {"second", 2},      {"third", 3},
        {"fourth", 4},       {"fifth", 5},        {"sixth", 6},       {"seventh", 7},
        {"eighth", 8},       {"ninth", 9},        {"tenth", 10},      {"eleventh", 11},
        {"twelfth", 12},     {"thirteenth", 13},  {"fourteenth", 14}, {"fifteenth", 15},
        {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},
    };
    return table;
}

const Table& ORDINAL_TENS() {
    static const Table table = {
        {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
        {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90},
    };
    return table;
}

const Table& ORDINAL_SCALES() {
    static const Table table = {
        {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000},
    };
    return table;
}

std::optional<std::int64_t> find(const Table& table, std::string_view word) {
    const auto it = table.find(word);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// The last two digits are checked first because 11, 12 and 13 take "th" despite their last digit:
// 21 is "21st", but 111 is "111th".
std::string with_suffix(std::int64_t value) {
    const std::int64_t last_two = value % 100;
    const std::int64_t last = value % 10;
    const char* suffix = "th";
    if (last_two != 11 && last_two != 12 && last_two != 13) {
        if (last == 1) suffix = "st";
        if (last == 2) suffix = "nd";
        if (last == 3) suffix = "rd";
    }
    return std::to_string(value) + suffix;
}

bool takes_word(std::string_view lower_word) {
    return ORDINAL_ONES().contains(lower_word) || ORDINAL_TENS().contains(lower_word) ||
           ORDINAL_SCALES().contains(lower_word);
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::to_lower(span);
    const std::vector<std::string_view> words = text::split_white_space(lower);
    if (words.empty()) return std::nullopt;
    const std::string_view last = words.back();
    bool is_scale = false;
    std::optional<std::int64_t> v = find(ORDINAL_ONES(), last);
    if (!v) v = find(ORDINAL_TENS(), last);
    if (!v) {
        v = find(ORDINAL_SCALES(), last);
        is_scale = v.has_value();
    }
    if (!v) return std::nullopt;
    // A lone ordinal needs no cardinal before it, so "hundredth" is "100th".
    if (words.size() == 1) return with_suffix(*v);

    const std::string before = text::join(std::span(words).first(words.size() - 1));
    const auto read = cardinal::words_to_number(before);
    if (!read) return std::nullopt;
    // Values beyond 64 bits are left as spoken rather than printed wrapped.
    const auto t = text::to_i64(*read);
    if (!t) return std::nullopt;
    std::int64_t value = 0;
    if (is_scale) {
        // "two thousandth" is 2 * 1000, so "2000th".
        if (__builtin_mul_overflow(*t, *v, &value)) return std::nullopt;
    } else {
        // The cardinal must leave room for the ordinal: a last digit of 0 before one to nine, two
        // zeros before ten and above. "twenty first" passes with 20 % 10 == 0 and gives 21, "one
        // hundred twelfth" gives 112, but "twenty twelfth" fails because 20 % 100 is 20.
        const std::int64_t unit = *v < 10 ? 10 : 100;
        if (*t % unit != 0) return std::nullopt;
        if (__builtin_add_overflow(*t, *v, &value)) return std::nullopt;
    }
    return with_suffix(value);
}

}  // namespace textnorm::itn::en::ordinal
