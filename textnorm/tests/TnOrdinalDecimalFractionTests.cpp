/*
 * Pins how the English ordinal, decimal and fraction readers turn written numbers into words, and
 * which inputs they leave unread. Most tests hand a parse function and a table of inputs to
 * expectCases, where std::nullopt marks an input the reader declines. The helpers that take words,
 * a number or a flag are compared directly with EXPECT_EQ. No state passes from one test to
 * another, so a row can be added to one table without touching the rest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/decimal.hpp"
#include "tn/en/fraction.hpp"
#include "tn/en/ordinal.hpp"

namespace tnOrdinalDecimalFractionTests {

namespace en = textnorm::tn::en;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// Only the last word changes form; "minus" and the earlier words pass through. The row with two
// spaces comes back with one, so the spacing of the input is not kept.
TEST(TnOrdinalWords, CardinalToOrdinalChangesTheLastWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"twenty one", "twenty first"},
        {"one hundred", "one hundredth"},
        {"minus five", "minus fifth"},
        {"one quintillion", "one quintillionth"},
        {"zero", "zeroth"},
        {"twelve", "twelfth"},
        {"ninety", "ninetieth"},
        {"twenty  two", "twenty second"},
    };
    for (const auto& [words, ordinal] : cases) {
        EXPECT_EQ(en::ordinal::cardinal_to_ordinal(words), ordinal) << words;
    }
}

// The sign becomes "minus" and 101 has no "and" before its last word.
TEST(TnOrdinalWords, NumberToOrdinalWords) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {1, "first"}, {21, "twenty first"}, {101, "one hundred first"},
        {1000, "one thousandth"}, {0, "zeroth"}, {-3, "minus third"},
        {1000000, "one millionth"},
    };
    for (const auto& [n, words] : cases) EXPECT_EQ(en::ordinal::number_to_ordinal_words(n), words) << n;
}

// Grouping commas and outer white space are dropped before reading. 111th takes "th" although it
// ends in 1, because numbers ending in 11, 12 or 13 do not follow the last digit.
TEST(TnOrdinal, ReadsSuffixedNumbers) {
    expectCases(en::ordinal::parse, {
        {"1st", "first"},
        {"2nd", "second"},
        {"3rd", "third"},
        {"12th", "twelfth"},
        {"13th", "thirteenth"},
        {"22nd", "twenty second"},
        {"101st", "one hundred first"},
        {"111th", "one hundred eleventh"},
        {"1,000th", "one thousandth"},
        {"0th", "zeroth"},
        {" 23rd ", "twenty third"},
    });
}

// A suffix that does not fit its number is kept as a separate word after a cardinal. 112 is then
// spoken digit by digit, while 11 and 99 are read as whole numbers.
TEST(TnOrdinal, AMismatchedSuffixIsSpokenAsAWord) {
    expectCases(en::ordinal::parse, {
        {"1th", "one th"},
        {"11st", "eleven st"},
        {"112nd", "one one two nd"},
        {"99rd", "ninety nine rd"},
    });
}

// The suffix has to be lower case and touch the digits, and a sign or a point rules the number
// out. The twenty nines exceed the 64-bit limit of about 9.22e18.
TEST(TnOrdinal, Declines) {
    expectCases(en::ordinal::parse, {
        {"1ST", std::nullopt},
        {"1 st", std::nullopt},
        {"st", std::nullopt},
        {"99999999999999999999th", std::nullopt},
        {"-1st", std::nullopt},
        {"1.5th", std::nullopt},
        {"first", std::nullopt},
        {"", std::nullopt},
    });
}

// Digits after the point are spoken one by one. A missing whole part stays silent (".5"), while a
// written zero is spoken ("0.5").
TEST(TnDecimal, ReadsPointNumbersAndScales) {
    expectCases(en::decimal::parse, {
        {"3.14", "three point one four"},
        {"-0.05", "minus zero point zero five"},
        {".5", "point five"},
        {"-.5", "minus point five"},
        {"0.5", "zero point five"},
        {"1.5 million", "one point five million"},
        {"2.5 K", "two point five K"},
        {"5 million", "five million"},
        {"5million", "five million"},
        {"-2 billion", "minus two billion"},
        {"3 K", "three K"},
        {"7 quadrillion", "seven quadrillion"},
        {"1.25 trillion", "one point two five trillion"},
    });
}

// A whole number needs a scale to count here, so "5" is declined although "5 million" is read.
// Grouping commas are refused even with a point, as in "1,234.5".
TEST(TnDecimal, Declines) {
    expectCases(en::decimal::parse, {
        {"5", std::nullopt},
        {"5,000", std::nullopt},
        {"5.", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.5M", std::nullopt},
        {"1,234.5", std::nullopt},
        {"million", std::nullopt},
        {"- 5 million", std::nullopt},
        {"99999999999999999999.5", std::nullopt},
        {"", std::nullopt},
    });
}

// The denominator picks the noun: 2 gives half, 4 gives quarter, 1 gives "over one", others an
// ordinal. A numerator of -1 takes the plural, unlike 1. In a mixed number 1/2 becomes "a half",
// but 1/4 stays "one quarter".
TEST(TnFraction, ReadsSimpleAndMixedFractions) {
    expectCases(en::fraction::parse, {
        {"1/2", "one half"},
        {"1 / 2", "one half"},
        {"3/4", "three quarters"},
        {"1/3", "one third"},
        {"3/2", "three halves"},
        {"1/8", "one eighth"},
        {"5/8", "five eighths"},
        {"3/100", "three one hundredths"},
        {"1/0", "one zeroth"},
        {"5/1", "five over one"},
        {"1/1", "one over one"},
        {"-1/2", "minus one halves"},
        {"1/4th", "one quarter"},
        {"3/4TH", "three quarters"},
        {"1 1/2", "one and a half"},
        {"2 3/4", "two and three quarters"},
        {"-1 1/2", "minus one and a half"},
        {"1 1/4", "one and one quarter"},
        {"2 1/1", "two and one over one"},
    });
}

// The fraction has to fill the whole input, so trailing words or a second slash decline it.
TEST(TnFraction, Declines) {
    expectCases(en::fraction::parse, {
        {"1/2 cup", std::nullopt},
        {"1/16ths", std::nullopt},
        {"1/", std::nullopt},
        {"/2", std::nullopt},
        {"1/2/3", std::nullopt},
        {"a/b", std::nullopt},
        {"- 1/2", std::nullopt},
        {"1/99999999999999999999", std::nullopt},
        {"12", std::nullopt},
    });
}

// The flag affects 1/2 alone; 2/2 keeps its number even when the flag is set.
TEST(TnFraction, AHalfOnlyWhenAllowed) {
    EXPECT_EQ(en::fraction::parse_simple("1/2", true), "a half");
    EXPECT_EQ(en::fraction::parse_simple("1/2", false), "one half");
    EXPECT_EQ(en::fraction::parse_simple("2/2", true), "two halves");
}

}  // namespace tnOrdinalDecimalFractionTests
