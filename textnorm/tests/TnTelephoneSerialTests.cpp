/*
 * Pins the readers for telephone numbers and for codes that mix letters, digits and signs. The
 * telephone tests first check the helpers that split and spell digit groups, then the full reader
 * that joins those groups with commas. The serial tests cover how a run of digits is spoken, which
 * signs become words and which stay in place. Declined inputs are marked std::nullopt in the
 * tables.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/serial.hpp"
#include "tn/en/telephone.hpp"

namespace tnTelephoneSerialTests {

namespace en = textnorm::tn::en;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// A space, bracket or hyphen ends a group, while a plus sign is dropped without ending one, so
// "12+34 5" gives 1234 and 5. Empty groups are not reported.
TEST(TnTelephone, GroupsAreSplitAtSeparatorsOnly) {
    using Groups = std::vector<std::string>;
    EXPECT_EQ(en::telephone::split_phone_groups("+1 (555) 123-4567"), (Groups{"1", "555", "123", "4567"}));
    EXPECT_EQ(en::telephone::split_phone_groups("12+34 5"), (Groups{"1234", "5"}));
    EXPECT_EQ(en::telephone::split_phone_groups("(-)"), Groups{});
    // Characters that are not digits are skipped, not treated as an error.
    EXPECT_EQ(en::telephone::spell_digit_group("4a5"), "four five");
}

// Each group is spoken digit by digit, with a comma between groups. A leading plus is spoken with
// the first group, even when a space follows it.
TEST(TnTelephone, ReadsNumbersGroupByGroup) {
    expectCases(en::telephone::parse, {
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"555-123-4567", "five five five, one two three, four five six seven"},
        {"555.123.4567", "five five five, one two three, four five six seven"},
        {"555-1234", "five five five, one two three four"},
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"+44 (0) 20 7946 0958", "plus four four, zero, two zero, seven nine four six, zero nine five eight"},
        {"+ 33 1 23 45 67", "plus three three, one, two three, four five, six seven"},
    });
}

// Here 800 becomes "eight hundred" instead of single digits. A comma follows a number group, but
// only a space follows a letter group.
TEST(TnTelephone, VanityNumbers) {
    expectCases(en::telephone::parse, {
        {"1-800-FLOWERS", "one, eight hundred, FLOWERS"},
        {"800-FLOWERS-1", "eight hundred, FLOWERS one"},
        {"1-800-GO-FEDEX", "one, eight hundred, GO FEDEX"},
    });
}

// Ten digits without a separator are not taken for a telephone number. Letter groups need capitals
// throughout, without digits mixed in.
TEST(TnTelephone, Declines) {
    expectCases(en::telephone::parse, {
        {"5551234567", std::nullopt},
        {"555 12", std::nullopt},
        {"1-800-flowers", std::nullopt},
        {"1-800-FLOW3RS", std::nullopt},
        {"555x1234", std::nullopt},
        {"555-1234.", std::nullopt},  // the full stop ends the sentence
        {"1-800", std::nullopt},
        {"99999999999999999999-FLOWERS-1", std::nullopt},
        {"", std::nullopt},
    });
}

// Digits after letters are read as one number when short or round (B12, A100, X5000) and singly
// otherwise (ABC123). A leading zero also forces single digits, as in 0042, while #2024 is read
// whole.
TEST(TnSerial, ReadsCodes) {
    expectCases(en::serial::parse, {
        {"ABC123", "ABC one two three"},
        {"A100", "A one hundred"},
        {"X5000", "X five thousand"},
        {"B12", "B twelve"},
        {"MP3", "MP three"},
        {"AB12CD", "AB twelve CD"},
        {"A0B", "A zero B"},
        {"a1", "a one"},
        {"R2D2", "R two D two"},
        {"#42", "hash forty two"},
        {"#1", "hash one"},
        {"#2024", "hash two thousand twenty four"},
        {"12345", "one two three four five"},
        {"0042", "zero zero four two"},
        {"A&B1", "A and B one"},
        {"\u20AC5", "euro five"},
        {"5%", "five percent"},
        {"x@2", "x at two"},
    });
}

// Hyphen and slash stay in the output without spaces around them. A slash between a number and a
// single letter is spoken as "per" instead, so 60/s and 12/bc differ.
TEST(TnSerial, SeparatorsStayGluedToWhatFollows) {
    expectCases(en::serial::parse, {
        {"AB-12", "AB-twelve"},
        {"X12/Y7", "X twelve/Y seven"},
        {"2024-01", "two thousand twenty four-zero one"},
        {"12/bc", "twelve/bc"},
        {"60/s", "sixty per S"},
        {"5/a", "five per A"},
    });
}

// Some codes are refused by exact form: A1 is declined although a1 and B12 are read, and PS2
// although MP3 is read.
TEST(TnSerial, Declines) {
    expectCases(en::serial::parse, {
        {"A 1", std::nullopt},
        {"A1", std::nullopt},
        {"F1", std::nullopt},
        {"PS2", std::nullopt},
        {"ABC0", std::nullopt},
        {"ABC", std::nullopt},
        {"A.1", std::nullopt},
        {"A_1", std::nullopt},
        {"A10000000000000000000000", std::nullopt},
        {"99999999999999999999/s", std::nullopt},
        {"\xFF" "1", std::nullopt},
        {"", std::nullopt},
    });
}

}  // namespace tnTelephoneSerialTests
