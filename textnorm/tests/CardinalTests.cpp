/*
 * Checks how spoken number words become integers, in a plain reading that adds up the words and an
 * aviation reading that writes groups side by side. The helpers plain and aviation turn the
 * 128-bit results into decimal text, so both can be compared through the same case tables. Further
 * tests cover the limits of the range, very long input, and parse_with_reading, which puts sign
 * and spelling rules around whichever reading it is given.
 */
#include "itn/en/cardinal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/Cases.hpp"

namespace textnorm::itn::en::cardinal::cardinalTests {
namespace {

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// Decimal text lets the wide integer be compared and printed like any other case. A declined input
// stays nullopt and is not confused with "0".
std::optional<std::string> plain(std::string_view text) {
    const auto v = words_to_number(text);
    if (!v) return std::nullopt;
    return text::to_decimal(*v);
}

std::optional<std::string> aviation(std::string_view text) {
    const auto v = words_to_number_aviation(text);
    if (!v) return std::nullopt;
    return text::to_decimal(*v);
}

// Puts single spaces between the copies and none at the ends, so callers add their own space when
// they join the result to other words.
std::string repeat(std::string_view word, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        if (i > 0) out += ' ';
        out += word;
    }
    return out;
}

// Single digits alone are strung together: "one two three" is 123. Otherwise values add up, so
// "nineteen eighty four" is 19 + 84 = 103, while "hundred" multiplies what stands before it: 19 *
// 100 + 84 = 1984. A scale word without a number, or after zero, counts as one of its kind. One
// foreign word declines the whole text.
TEST(SpokenCardinal, PlainReading) {
    expectCases(plain, {
        {"one two three", "123"},
        {"oh seven", "7"},
        {"zero zero seven", "7"},
        {"a hundred", "100"},
        {"one hundred and five", "105"},
        {"zero", "0"},
        {"oh", std::nullopt},
        {"hundred", "100"},
        {"zero hundred", "100"},
        {"thousand", "1000"},
        {"twenty twenty", "40"},
        {"twenty one", "21"},
        {"nineteen eighty four", "103"},
        {"nineteen hundred eighty four", "1984"},
        {"nineteen hundred oh five", "1905"},
        {"twelve hundred", "1200"},
        {"twenty hundred", "2000"},
        {"ten hundred", "1000"},
        {"twenty five hundred", "2500"},
        {"twenty three lakh", "2300000"},
        {"five crore", "50000000"},
        {"one sextillion", "1000000000000000000000"},
        {"one million two hundred thousand", "1200000"},
        {"one million thousand", "1001000"},
        {"Twenty Five", "25"},
        {"  twenty\t\tfive \n", "25"},
        {"twenty blah", std::nullopt},
        {"", std::nullopt},
        {"and a", std::nullopt},
        {"minus five", std::nullopt},
    });
}

// Each group is written out and joined to the next: "seven forty seven" is 7 and 47, giving 747,
// and "twenty zero" is 20 and 0, giving 200. A ten and a following digit form one group, so
// "twenty one" stays 21.
TEST(SpokenCardinal, AviationReading) {
    expectCases(aviation, {
        {"seven forty seven", "747"},
        {"one twenty three", "123"},
        {"twenty twenty", "2020"},
        {"eleven fifty", "1150"},
        {"twenty zero", "200"},
        {"one ten", "110"},
        {"twenty one", "21"},
        {"one two three", "123"},
        {"twenty five hundred", "2500"},
        {"one zero twenty", "1020"},
        {"seven", "7"},
        {"seven oh seven", "707"},
        {"twenty oh five", std::nullopt},
        {"seven blah", std::nullopt},
        {"", std::nullopt},
    });
}

// Digit strings and grammatical readings beyond the signed 128-bit range are
// not numbers; nothing wraps around.
TEST(SpokenCardinal, ValuesOutsideTheRangeAreNotNumbers) {
    // The largest signed 128-bit value is about 1.7 * 10^38, so 38 nines still fit and 39 do not.
    EXPECT_EQ(plain(repeat("nine", 38)), std::string(38, '9'));
    EXPECT_EQ(plain(repeat("nine", 39)), std::nullopt);
    EXPECT_EQ(aviation(repeat("nine", 39)), std::nullopt);
    EXPECT_EQ(plain("zero " + repeat("nine", 38)), std::string(38, '9'));  // leading zeros do not count

    // Each "hundred" multiplies by 100: eighteen of them give 10^36, which fits, and twenty give
    // 10^40, which does not.
    EXPECT_EQ(plain("one " + repeat("hundred", 18)), "1" + std::string(36, '0'));
    EXPECT_EQ(plain("one " + repeat("hundred", 20)), std::nullopt);
    EXPECT_EQ(plain("one " + repeat("hundred", 10) + " sextillion"), std::nullopt);  // 10^20 * 10^21
    EXPECT_EQ(aviation("one " + repeat("hundred", 20)), std::nullopt);
    // Twenty groups of "99" would make 40 digits, so joining groups needs the range check as much
    // as adding does.
    EXPECT_EQ(aviation(repeat("ninety nine", 20)), std::nullopt);
}

// "nineteen hundred <rest>" chains can be as long as the input; they must
// neither exhaust the stack nor take quadratic time.
TEST(SpokenCardinal, LongHundredChainsReadWithoutRecursion) {
    std::string chain;
    for (int i = 0; i < 200000; ++i) chain += "twelve hundred ";
    // Each link adds 1200, so the total is 1200 * 200000 + 5 = 240000005.
    EXPECT_EQ(plain(chain + "five"), text::to_decimal(static_cast<i128>(1200) * 200000 + 5));
    // The foreign word comes last, so the chain must be declined even after all its links have
    // been read.
    EXPECT_EQ(plain(chain + "blah"), std::nullopt);
    // The tail of single digits overflows, so the whole run is added up.
    EXPECT_EQ(plain("twelve hundred " + repeat("one", 40)), "1240");
    EXPECT_EQ(plain("twelve hundred oh " + repeat("nine", 39)), std::nullopt);  // "oh" does not add up
}

TEST(SpokenCardinal, SingleDigitWords) {
    // Zero has the spellings "o" and "oh" here. Only lower case is known, as the "One" row shows,
    // so callers must lower-case the word first.
    EXPECT_EQ(single_digit_char("o"), '0');
    EXPECT_EQ(single_digit_char("oh"), '0');
    EXPECT_EQ(single_digit_char("nine"), '9');
    EXPECT_EQ(single_digit_char("ten"), std::nullopt);
    EXPECT_EQ(single_digit_char("One"), std::nullopt);
}

// Outer blanks are dropped, a leading "minus" or "negative" becomes "-", and the rest goes to the
// given reading; a sign anywhere else declines. Zero on its own stays a word, and so does a
// capitalised "Twelve", though "twelve" and "Twelve hundred" become digits.
TEST(SpokenCardinal, ClassWithPlainReading) {
    expectCases([](std::string_view s) { return parse_with_reading(s, words_to_number); },
                {
                    {"twenty five", "25"},
                    {"  minus five  ", "-5"},
                    {"Negative twenty", "-20"},
                    {"minus", std::nullopt},
                    {"five minus", std::nullopt},
                    {"the minus five", std::nullopt},
                    {"zero", "zero"},
                    {"Zero", "Zero"},
                    {"Twelve", "Twelve"},
                    {"twelve", "12"},
                    {"Twelve hundred", "1200"},
                    {"minus zero", "-0"},
                    {"Seven", "7"},
                    {"hello", std::nullopt},
                });
}

TEST(SpokenCardinal, ClassWithAviationReading) {
    EXPECT_EQ(parse_with_reading("seven forty seven", words_to_number_aviation), "747");
    // The sign is taken off first, so the reading sees only "twenty twenty" and gives 2020, where
    // the plain one would give 40.
    EXPECT_EQ(parse_with_reading("minus twenty twenty", words_to_number_aviation), "-2020");
}

TEST(SpokenCardinal, TablesAreSafeToBuildFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves and each thread writes only its
    // own slot.
    std::vector<std::optional<i128>> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = words_to_number("nineteen hundred eighty four"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, static_cast<i128>(1984));
}

}  // namespace
}  // namespace textnorm::itn::en::cardinal::cardinalTests
