/*
 * Spells whole numbers and digit strings in English words. The number functions peel off scales
 * from quintillion down to thousand and pass each count to chunk_to_words. number_to_words takes
 * signed values and uses no "and", while number_to_words_and puts "and" inside the last group of
 * three digits.
 */
#include "tn/en/mod.hpp"

#include <array>

namespace textnorm::tn::en {
namespace {

constexpr std::array<std::string_view, 20> ONE_WORDS = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};

// The first two entries are blank because values below 20 come from ONE_WORDS.
constexpr std::array<std::string_view, 10> TEN_WORDS = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    std::string_view word;
};

// The order must run from largest to smallest, since each step leaves only the remainder for the
// next.
constexpr std::array<Scale, 6> SCALE_WORDS = {{
    {1000000000000000000ULL, "quintillion"},
    {1000000000000000ULL, "quadrillion"},
    {1000000000000ULL, "trillion"},
    {1000000000ULL, "billion"},
    {1000000ULL, "million"},
    {1000ULL, "thousand"},
}};

void append_word(std::string& out, std::string_view word) {
    if (word.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out.append(word);
}

// Plain grouping of an unsigned value; groups of 0 are skipped.
std::string plain_words(u128 n) {
    std::string out;
    for (const Scale& row : SCALE_WORDS) {
        const u128 value = row.value;
        if (n >= value) {
            const u128 count = n / value;
            // Only the quintillion count can pass 999; each later count is limited by the
            // remainder of the scale above it.
            if (count < 2000) {
                append_word(out, chunk_to_words(static_cast<std::uint32_t>(count)));
            } else {
                // Only reachable from a 128-bit value above 1999 quintillions.
                append_word(out, plain_words(count));
            }
            append_word(out, row.word);
            n %= value;
        }
    }
    // After the thousand step n is below 1000, so the narrowing cast loses nothing.
    if (n != 0) append_word(out, chunk_to_words(static_cast<std::uint32_t>(n)));
    return out;
}

}  // namespace

std::string spell_digits(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Characters that are not digits are skipped, and leading zeros are kept: "05" gives "zero
        // five".
        if (util::is_digit(c)) append_word(out, ONE_WORDS[static_cast<std::size_t>(c - '0')]);
    }
    return out;
}

std::string chunk_to_words(std::uint32_t n) {
    // The limit keeps n / 100 within the 20 entries of ONE_WORDS. 1999 gives "nineteen hundred
    // ninety nine", while 2000 gives "two thousand".
    if (n >= 2000) return plain_words(n);  // outside the group's range; keep it defined
    std::string out;
    if (n >= 100) {
        append_word(out, ONE_WORDS[n / 100]);
        append_word(out, "hundred");
    }
    const std::uint32_t r = n % 100;
    if (r < 20) {
        if (r != 0) append_word(out, ONE_WORDS[r]);
    } else {
        append_word(out, TEN_WORDS[r / 10]);
        if (r % 10 != 0) append_word(out, ONE_WORDS[r % 10]);
    }
    return out;
}

std::string number_to_words(std::int64_t n) {
    if (n == 0) return "zero";
    // Negating as unsigned avoids signed overflow for the lowest 64-bit value, whose magnitude
    // does not fit in int64_t.
    const std::uint64_t magnitude =
        n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string words = plain_words(magnitude);
    return n < 0 ? "minus " + words : words;
}

std::string number_to_words_and(u128 n) {
    if (n == 0) return "zero";
    std::string out;
    for (const Scale& row : SCALE_WORDS) {
        const u128 value = row.value;
        if (n >= value) {
            const u128 count = n / value;
            append_word(out, count < 2000 ? chunk_to_words(static_cast<std::uint32_t>(count))
                                          : plain_words(count));
            append_word(out, row.word);
            n -= count * value;
        }
    }
    const auto rest = static_cast<std::uint32_t>(n);
    if (rest >= 100) {
        append_word(out, ONE_WORDS[rest / 100]);
        append_word(out, "hundred");
        // "and" is spoken only between a hundred and what follows it in the last group: 1234 gives
        // "one thousand two hundred and thirty four", but 1005 gives "one thousand five".
        if (rest % 100 != 0) {
            append_word(out, "and");
            append_word(out, chunk_to_words(rest % 100));
        }
    } else if (rest != 0) {
        append_word(out, chunk_to_words(rest));
    }
    return out;
}

}  // namespace textnorm::tn::en
