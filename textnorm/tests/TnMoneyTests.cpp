/*
 * Checks how amounts of money are read in English, from the bare number words to currencies,
 * cents, scales and rates. amount_words is tested alone, and the tables then run through parse,
 * with std::nullopt for declined text. The last test contrasts parse with parse_in_sentence, which
 * treats a point at the end of the amount differently.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/money.hpp"

namespace tnMoneyTests {

namespace en = textnorm::tn::en;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// "and" goes into the last group only, but there it also comes before a remainder below one
// hundred: 1005 is "one thousand and five", where number_to_words_and gives "one thousand five".
// Higher groups stay plain, as in "one hundred twenty three thousand".
TEST(TnMoney, AmountWordsMixesBothStyles) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "zero"},
        {-5, "minus five"},
        {105, "one hundred and five"},
        {1005, "one thousand and five"},
        {1100, "one thousand one hundred"},
        {1250, "one thousand two hundred and fifty"},
        {2000000, "two million"},
        {1000099, "one million and ninety nine"},
        {123456, "one hundred twenty three thousand four hundred and fifty six"},
    };
    for (const auto& [n, words] : cases) EXPECT_EQ(en::money::amount_words(n), words) << n;
}

// Just the amount 1 takes the singular, and yen and won do not change. Grouping commas and a space
// after the symbol are accepted.
TEST(TnMoney, WholeAmountsInEveryCurrency) {
    expectCases(en::money::parse, {
        {"$1", "one dollar"},
        {"$0", "zero dollars"},
        {"$100", "one hundred dollars"},
        {"$101", "one hundred and one dollars"},
        {"$1,005", "one thousand and five dollars"},
        {"$1,250", "one thousand two hundred and fifty dollars"},
        {"US$5", "five us dollars"},
        {"\u20AC2", "two euros"},
        {"\u00A31", "one pound"},
        {"\u00A5100", "one hundred yen"},
        {"\u20A91000", "one thousand won"},
        {"$ 5", "five dollars"},
    });
}

// The fraction is brought to two digits: "$1.5" is padded to 50 and "$1.500" loses its last zero.
// A part that is zero is left out, so "$0.01" is "one cent" and "$1.00" is "one dollar"; if both
// are zero, "zero dollars" remains.
TEST(TnMoney, MajorAndMinorUnits) {
    expectCases(en::money::parse, {
        {"\u20AC1.50", "one euro fifty cents"},
        {"$2.50", "two dollars fifty cents"},
        {"\u00A32.01", "two pounds one penny"},
        {"$1.00", "one dollar"},
        {"$.5", "fifty cents"},
        {"$0.01", "one cent"},
        {"$0.00", "zero dollars"},
        {"$1.5", "one dollar fifty cents"},
        {"$1.10", "one dollar ten cents"},
        {"$1.05", "one dollar five cents"},
        {"$1.500", "one dollar fifty cents"},
        // A point with nothing after it: the amount alone.
        {"$5.", "five dollars"},
        {"\u20AC1,250.", "one thousand two hundred and fifty euros"},
        {"$0.", "zero dollars"},
        {"$1,000,000.50", "one million dollars fifty cents"},
    });
}

// A third digit that is not zero cannot be spoken as cents, so the amount is read as a decimal. An
// absent whole part stays silent: "$.125" starts with "point", not "zero point".
TEST(TnMoney, ThreeSignificantMinorDigitsReadAsADecimal) {
    expectCases(en::money::parse, {
        {"$1.234", "one point two three four dollars"},
        {"$.125", "point one two five dollars"},
        {"$1.005", "one point zero zero five dollars"},
        {"\u00A31,000.125", "one thousand point one two five pounds"},
    });
}

// After a scale the currency is plural even for 1, and the decimals are read as written, so
// "$2.50B" keeps its zero. A scale may be followed by a rate, as in "$1.5k/mo".
TEST(TnMoney, ScalesAndRates) {
    expectCases(en::money::parse, {
        {"$5k", "five thousand dollars"},
        {"$5K", "five thousand dollars"},
        {"$5 k", "five thousand dollars"},
        {"$1 million", "one million dollars"},
        {"$250 million", "two hundred fifty million dollars"},
        {"$1.5 million", "one point five million dollars"},
        {"$2.50B", "two point five zero billion dollars"},
        {"$3T", "three trillion dollars"},
        {"\u20AC2,500k", "two thousand five hundred thousand euros"},
        {"$50/hr", "fifty dollars per hour"},
        {"$5 / d", "five dollars per day"},
        {"$1.5k/mo", "one point five thousand dollars per month"},
        {"\u00A3300/wk", "three hundred pounds per week"},
    });
}

// The symbol must come before the amount, and a minus after it is declined although amount_words
// can speak negatives. Rates take the short forms: "/hr" is read, "/hour" is not. Twenty nines do
// not fit in 64 bits and are declined.
TEST(TnMoney, Declines) {
    expectCases(en::money::parse, {
        {"$5x", std::nullopt},
        {"$-5", std::nullopt},
        {"5$", std::nullopt},
        {"$", std::nullopt},
        {"$ ", std::nullopt},
        {"USD 5", std::nullopt},
        {"$50/hour", std::nullopt},
        {"$5/k", std::nullopt},
        {"", std::nullopt},
        {"$99999999999999999999", std::nullopt},
        {"$1,5.5 million", std::nullopt},
    });
}

// A trailing point is fine in "$5." but not before a scale word, and an amount may hold just one
// point.
TEST(TnMoney, MalformedPointsAreNotReadAsMoney) {
    // Read literally these would give "zero dollars" for a lone point, "one
    // point two three four dollars", "one point zero zero zero five zero
    // euros" or a doubled space.
    expectCases(en::money::parse, {
        {"$.", std::nullopt},
        {"$,.", std::nullopt},
        {"$1.2.34", std::nullopt},
        {"\u20AC1.000,50", std::nullopt},
        {"$1.5.5 million", std::nullopt},
        {"$1. million", std::nullopt},
    });
}

// Within a sentence the point in "$5." may end the sentence. Declining keeps it from being
// swallowed with the amount, while a point followed by digits is still read.
TEST(TnMoney, InASentenceAClosingPointIsTheFullStop) {
    expectCases(en::money::parse_in_sentence, {
        {"$5.", std::nullopt},
        {"$5./hr", std::nullopt},
        {"$5", "five dollars"},
        {"$2.50", "two dollars fifty cents"},
        {"$50/hr", "fifty dollars per hour"},
    });
    // The same text through parse is accepted, which shows that the difference lies in the entry
    // point and not in the rate.
    EXPECT_EQ(en::money::parse("$5./hr"), "five dollars per hour");
}

}  // namespace tnMoneyTests
