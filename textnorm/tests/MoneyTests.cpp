/*
 * Covers spoken sums of money turned into a currency sign and digits, or digits and a word for
 * yuan. `parse` gets whole phrases, grouped by the form of the sum, and the last test calls its
 * number helpers directly. An expected `nullopt` means that the phrase is left as spoken.
 */
#include "itn/en/money.hpp"

#include <gtest/gtest.h>

#include "tests/Cases.hpp"

namespace textnorm::itn::en::money::moneyTests {
namespace {

using textnorm::testing::expectCases;

// Number words may be run together: "one twenty" is 1 then 20, so 120, and "twenty five hundred"
// is 25 times 100. "one" must go with "dollar", and a phrase without a number is declined.
TEST(SpokenMoney, Dollars) {
    expectCases(parse, {
        {"five dollars", "$5"},
        {"one dollar", "$1"},
        {"two dollars", "$2"},
        {"one twenty dollars", "$120"},
        {"nine ninety nine dollars", "$999"},
        {"twenty five hundred dollars", "$2500"},
        {"two thousand dollars", "$2000"},
        {"Five Dollars", "$5"},
        {"one dollars", std::nullopt},
        {"a dollar", std::nullopt},
        {"dollars", std::nullopt},
        {"blah dollars", std::nullopt},
    });
}

// Cents below ten are padded, so five cents give ".05". A bare number after the dollars also
// counts as cents, with or without "and".
TEST(SpokenMoney, DollarsAndCents) {
    expectCases(parse, {
        {"five dollars and ten cents", "$5.10"},
        {"one dollar and one cent", "$1.01"},
        {"five united states dollars and five cents", "$5.05"},
        {"five dollars twenty cents", "$5.20"},
        {"twenty dollars fifty", "$20.50"},
        {"twenty dollars and fifty", "$20.50"},
        {"five dollars and one hundred cents", "$5.100"},
        {"five dollars one cent", std::nullopt},
        {"five dollars one hundred", std::nullopt},
    });
}

// After "point" only single digits are accepted, so "twelve" is declined. "million" stays a word
// with its spoken capital instead of being multiplied out.
TEST(SpokenMoney, DecimalAndScaledDollars) {
    expectCases(parse, {
        {"five point two five dollars", "$5.25"},
        {"point five dollars", "$.5"},
        {"five point dollars", std::nullopt},
        {"five point twelve dollars", std::nullopt},
        {"two point five million dollars", "$2.5 million"},
        {"Five Million Dollars", "$5 Million"},
        {"three billion dollars", "$3 billion"},
    });
}

// The cents are padded to two digits after "$0.", so 2 becomes "02".
TEST(SpokenMoney, CentsOnly) {
    expectCases(parse, {
        {"one cent", "$0.01"},
        {"two cents", "$0.02"},
        {"five cents", "$0.05"},
        {"fifty cents", "$0.50"},
        {"one hundred fifty cents", "$0.150"},
        {"two cent", std::nullopt},
    });
}

// These currencies need a scale word here: "five won" is declined. Won and yen put their sign in
// front, yuan stays a word behind, and a decimal is accepted for yuan but not for yen.
TEST(SpokenMoney, ScaledWonYenYuan) {
    expectCases(parse, {
        {"five million won", "₩5 million"},
        {"Five Million Won", "₩5 million"},
        {"three billion yen", "¥3 billion"},
        {"two trillion yuan", "2 trillion yuan"},
        {"two point five million yuan", "2.5 million yuan"},
        {"two point five million yen", std::nullopt},
        {"five won", std::nullopt},
        {"five yen", std::nullopt},
    });
}

// A sum beyond 64 bits is left as spoken rather than written wrapped.
TEST(SpokenMoney, HugeAmountsAreNotWrapped) {
    // A sextillion is 10^21, while 64 bits end near 1.8 × 10^19.
    EXPECT_EQ(parse("one sextillion dollars"), std::nullopt);
    // The product is already 10^20 before the second "hundred" multiplies it again.
    EXPECT_EQ(parse("one hundred quintillion hundred dollars"), std::nullopt);
    EXPECT_EQ(parse("one sextillion million won"), std::nullopt);
}

TEST(SpokenMoney, Helpers) {
    EXPECT_EQ(parse_money_number("one twenty"), 120);
    // A leading zero adds nothing, so this is 20 and not a failure.
    EXPECT_EQ(parse_money_number("zero twenty"), 20);
    EXPECT_EQ(parse_money_number("one thousand"), 1000);
    // The digits stay text, with "oh" as 0, so zeros keep their place.
    EXPECT_EQ(parse_decimal_digits("two oh five"), "205");
    // No words give an empty text; `nullopt` is kept for a word that is not a digit.
    EXPECT_EQ(parse_decimal_digits(""), "");
    EXPECT_EQ(parse_decimal_digits("twelve"), std::nullopt);
}

}  // namespace
}  // namespace textnorm::itn::en::money::moneyTests
