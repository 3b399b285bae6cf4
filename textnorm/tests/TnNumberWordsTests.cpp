/*
 * Checks the number words that spoken English is built from, and the parser for bare integers. The
 * tests climb from one group of digits to whole numbers in two styles, plain and with "and", then
 * to spelling digit by digit. The cardinal tests at the end show how parse chooses between number
 * words and spelling, and where it declines. Limits get special care: the ends of the signed
 * 64-bit range, the largest group, and values beyond 128 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/mod.hpp"

namespace tnNumberWordsTests {

namespace en = textnorm::tn::en;

namespace {

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// The exponent may go up to 38; from 39 on the product no longer fits in 128 bits and wraps. Zero
// or less returns 1.
en::u128 pow10(int exponent) {
    en::u128 v = 1;
    for (int i = 0; i < exponent; ++i) v *= 10;
    return v;
}

}  // namespace

// Hundreds are counted up to nineteen, so 1250 is 12 hundreds and 50: "twelve hundred fifty". Zero
// gives an empty string, which leaves the word "zero" to the caller.
TEST(TnNumberWords, ChunkToWordsCoversOneGroupUpTo1999) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, ""},
        {7, "seven"},
        {13, "thirteen"},
        {20, "twenty"},
        {21, "twenty one"},
        {100, "one hundred"},
        {101, "one hundred one"},
        {999, "nine hundred ninety nine"},
        {1250, "twelve hundred fifty"},
        {1999, "nineteen hundred ninety nine"},
    };
    for (const auto& [n, words] : cases) EXPECT_EQ(en::chunk_to_words(n), words) << n;
    // Outside its range it still answers with words instead of reading past its tables.
    EXPECT_EQ(en::chunk_to_words(2000), "two thousand");
    // For the largest argument the exact words are left open; it is enough that some are returned.
    EXPECT_FALSE(en::chunk_to_words(std::numeric_limits<std::uint32_t>::max()).empty());
}

// The minimum is the delicate row: its magnitude is one more than the maximum, so it cannot be
// negated within int64_t. Groups that are zero are skipped, as in "one million one".
TEST(TnNumberWords, NumberToWordsIsPlainStyleOverTheWholeSignedRange) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "zero"},
        {-5, "minus five"},
        {1000, "one thousand"},
        {1001, "one thousand one"},
        {1000000, "one million"},
        {1000001, "one million one"},
        {123456, "one hundred twenty three thousand four hundred fifty six"},
        {std::numeric_limits<std::int64_t>::max(),
         "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
         "thirty six billion eight hundred fifty four million seven hundred seventy five thousand "
         "eight hundred seven"},
        {std::numeric_limits<std::int64_t>::min(),
         "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two "
         "trillion thirty six billion eight hundred fifty four million seven hundred seventy five "
         "thousand eight hundred eight"},
    };
    for (const auto& [n, words] : cases) EXPECT_EQ(en::number_to_words(n), words) << n;
}

// "and" needs hundreds and a remainder within the last group: 1123 has both, while 1005 and 1100
// each lack one. The quintillion group may run up to 1999, hence "twelve hundred thirty four
// quintillion".
TEST(TnNumberWords, NumberToWordsAndPutsOneAndInTheLastGroupOnly) {
    const std::vector<std::pair<en::u128, std::string>> cases = {
        {0, "zero"},
        {105, "one hundred and five"},
        {100, "one hundred"},
        {1005, "one thousand five"},
        {1100, "one thousand one hundred"},
        {1123, "one thousand one hundred and twenty three"},
        {100005, "one hundred thousand five"},
        {123456, "one hundred twenty three thousand four hundred and fifty six"},
        {1000100, "one million one hundred"},
        {pow10(18) * 1234, "twelve hundred thirty four quintillion"},
        {static_cast<en::u128>(std::numeric_limits<std::uint64_t>::max()) + 1,
         "eighteen quintillion four hundred forty six quadrillion seven hundred forty four "
         "trillion seventy three billion seven hundred nine million five hundred fifty one "
         "thousand six hundred and sixteen"},
    };
    for (const auto& [n, words] : cases) {
        // The message shows the low 64 bits alone, so a failure in the last row, 2 to the power
        // 64, would be labelled 0.
        EXPECT_EQ(en::number_to_words_and(n), words) << static_cast<std::uint64_t>(n);
    }
}

TEST(TnNumberWords, AndStyleLimitSitsAt1999Quintillions) {
    // The first value that does not fit, 2000 times 10^18. One less still has 1999 in its top
    // group, the most a group can hold.
    const en::u128 limit = pow10(18) * 2000;
    EXPECT_TRUE(en::fits_number_words_and(limit - 1));
    EXPECT_FALSE(en::fits_number_words_and(limit));
    // Beyond the limit the words stay defined, even for the largest value.
    EXPECT_FALSE(en::number_to_words_and(~static_cast<en::u128>(0)).empty());
}

// Skipped characters leave no gap behind, so "12a3" gives single spaces. Leading zeros are kept,
// and input without digits gives an empty string.
TEST(TnNumberWords, SpellDigitsSkipsEverythingButDigits) {
    EXPECT_EQ(en::spell_digits("12a3"), "one two three");
    EXPECT_EQ(en::spell_digits("007"), "zero zero seven");
    EXPECT_EQ(en::spell_digits("abc"), "");
    EXPECT_EQ(en::spell_digits(""), "");
}

// A comma or a minus asks for number words; without them "12345" is spelt while "1234" is still
// read as a number. Leading zeros also cause spelling, except after a minus: "-0123" is read as
// 123. Commas are removed without checking the grouping, so "1,2,3" is 123, and Unicode spaces
// around the number are trimmed.
TEST(TnCardinal, ReadsIntegersAsNumbersOrDigitByDigit) {
    expectCases(en::cardinal::parse, {
        {"1234", "one thousand two hundred and thirty four"},
        {"12345", "one two three four five"},
        {"12,345", "twelve thousand three hundred and forty five"},
        {"-12345", "minus twelve thousand three hundred and forty five"},
        {"1,234,567", "one million two hundred thirty four thousand five hundred and sixty seven"},
        {"-0123", "minus one hundred and twenty three"},
        {"00", "zero zero"},
        {"007", "zero zero seven"},
        {"0", "zero"},
        {"-0", "minus zero"},
        {"1,2,3", "one hundred and twenty three"},
        {"  42\t", "forty two"},
        {"\u00A042\u3000", "forty two"},
        {"105", "one hundred and five"},
    });
}

// Spaces are trimmed at the ends but not accepted inside, so "5 000" is declined. A sign or comma
// without digits is not a number, nor is a leading plus accepted.
TEST(TnCardinal, DeclinesWhatIsNotABareInteger) {
    expectCases(en::cardinal::parse, {
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"1/2", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {",", std::nullopt},
        {"--5", std::nullopt},
        {"5 000", std::nullopt},
    });
}

// The first row is the largest number that can be spoken, and the second is one more. The last row
// equals 2 to the power 128, which would wrap to zero in 128-bit arithmetic if the overflow went
// unnoticed.
TEST(TnCardinal, LeavesNumbersBeyondTheWordsAsWritten) {
    expectCases(en::cardinal::parse, {
        {"1,999,999,999,999,999,999,999",
         "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine "
         "hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety nine "
         "million nine hundred ninety nine thousand nine hundred and ninety nine"},
        {"2,000,000,000,000,000,000,000", std::nullopt},
        {"-99999999999999999999999", std::nullopt},
        // One above the largest 128-bit value.
        {"340,282,366,920,938,463,463,374,607,431,768,211,456", std::nullopt},
    });
    // Without comma or sign a long run is spelt, however long.
    const std::string digits(60, '7');
    const auto spelt = en::cardinal::parse(digits);
    // Stops the test here if nothing was returned, because the next line dereferences the
    // optional.
    ASSERT_TRUE(spelt.has_value());
    // Each "seven" takes five letters and a space, and the last has no space after it: 60 * 6 - 1
    // = 359.
    EXPECT_EQ(spelt->size(), 60 * 6 - 1);
}

}  // namespace tnNumberWordsTests
