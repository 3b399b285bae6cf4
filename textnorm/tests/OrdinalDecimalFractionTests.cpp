/*
 * Checks the three spoken-number parsers of the English `itn` side: one for ordinals, one for
 * decimals and scaled amounts, one for fractions. Rows in the case lists pair spoken input with
 * the written text expected back, and `std::nullopt` means the parser must decline. The declined
 * rows matter as much as the others, since some phrases could suit two parsers: "one hundredth" is
 * 100th as an ordinal and is turned down as a fraction. The tests keep no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "itn/en/decimal.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/ordinal.hpp"
#include "tests/Cases.hpp"

namespace textnorm::itn::en::ordinalDecimalFractionTests {
namespace {

using textnorm::testing::expectCases;

// The suffix follows the spoken ending, so 111 and 112 take "th" while 101 takes "st". A tens word
// joins only a single-digit ordinal: 20 + 2 gives 22nd, but "twenty eleventh" and "twenty five
// fifth" are declined. Extra words such as "the" or "place" also make the whole phrase fail.
TEST(SpokenOrdinal, Examples) {
    expectCases(ordinal::parse, {
        {"first", "1st"},
        {"second", "2nd"},
        {"third", "3rd"},
        {"zeroth", "0th"},
        {"hundredth", "100th"},
        {"eleventh", "11th"},
        {"twelfth", "12th"},
        {"thirteenth", "13th"},
        {"twenty second", "22nd"},
        {"Twenty First", "21st"},
        {"one hundred eleventh", "111th"},
        {"one hundred and first", "101st"},
        {"one hundred twelfth", "112th"},
        {"one hundredth", "100th"},
        {"five hundredth", "500th"},
        {"two thousandth", "2000th"},
        {"five millionth", "5000000th"},
        {"ninety third", "93rd"},
        {"one hundred twenty third", "123rd"},
        {"twenty five fifth", std::nullopt},
        {"twenty eleventh", std::nullopt},
        {"the first", std::nullopt},
        {"a hundredth", std::nullopt},
        {"first place", std::nullopt},
        {"", std::nullopt},
    });
}

// Values beyond 64 bits are left as spoken instead of printing a wrapped number.
TEST(SpokenOrdinal, HugeValuesAreNotWrapped) {
    // One sextillion is 10^21, past the 64-bit limit of about 1.8 * 10^19.
    EXPECT_EQ(ordinal::parse("one sextillion first"), std::nullopt);
    // The parts fit on their own, but 9 * 10^18 times 10^9 does not, so the multiplication needs a
    // check too.
    EXPECT_EQ(ordinal::parse("nine quintillion billionth"), std::nullopt);
    // 9 * 10^18 + 1 stays just under the signed 64-bit maximum of about 9.22 * 10^18, so the limit
    // must not be set too low.
    EXPECT_EQ(ordinal::parse("nine quintillion first"), "9000000000000000001st");
}

// Words after "point" are written one after another, so "one four" and "fourteen" both give 14.
// Without "point" a number needs a scale word: "five million" passes and "five" does not. The
// scale word is copied with the speaker's capitals.
TEST(SpokenDecimal, Examples) {
    expectCases(decimal::parse, {
        {"one point five", "1.5"},
        {"three point one four", "3.14"},
        {"three point fourteen", "3.14"},
        {"point twenty five", ".205"},
        {"zero point five", "0.5"},
        {"point five", ".5"},
        {"minus point five", "-.5"},
        {"negative two point five", "-2.5"},
        {"two point oh five", "2.05"},
        {"one point five million", "1.5 million"},
        {"Two Point Five Billion", "2.5 Billion"},
        {"five million", "5 million"},
        {"Five Million", "5 Million"},
        {"twelve thousand", "12 thousand"},
        {"point", std::nullopt},
        {"five", std::nullopt},
        {"one point two point three", std::nullopt},
        {"minus five million", std::nullopt},
        {"one point", std::nullopt},
        {"one point a", std::nullopt},
        {"blah point five", std::nullopt},
    });
}

// The limit holds on both paths, with "point" and with a scale word.
TEST(SpokenDecimal, HugeIntegerPartsAreNotWrapped) {
    EXPECT_EQ(decimal::parse("one sextillion point five"), std::nullopt);
    EXPECT_EQ(decimal::parse("one sextillion million"), std::nullopt);
}

// A plural denominator is read with any shown numerator above zero, while "half" needs "one"
// before it. "seconds" and "first" are not denominators, so "three seconds" stays free to mean
// time.
TEST(SpokenFraction, Examples) {
    expectCases(fraction::parse, {
        {"one half", "1/2"},
        {"three quarters", "3/4"},
        {"one quarter", "1/4"},
        {"two thirds", "2/3"},
        {"one thirds", "1/3"},
        {"three fourths", "3/4"},
        {"five hundredths", "5/100"},
        {"one twelfth", "1/12"},
        {"nineteen ninetieths", "19/90"},
        {"Two Halves", "2/2"},
        {"two half", std::nullopt},
        {"a half", std::nullopt},
        {"half", std::nullopt},
        {"zero thirds", std::nullopt},
        {"one hundredth", std::nullopt},
        {"three seconds", std::nullopt},
        {"one first", std::nullopt},
        {"blah thirds", std::nullopt},
    });
    // The numerator keeps its full width.
    EXPECT_EQ(fraction::parse("one sextillion thirds"), "1000000000000000000000/3");
}

}  // namespace
}  // namespace textnorm::itn::en::ordinalDecimalFractionTests
