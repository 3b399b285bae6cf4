/*
 * Checks how spoken digits become phone numbers, dotted numbers, social security numbers and
 * letter-digit codes. One `parse` serves all of these shapes, so a change to one can take input
 * away from another. The last test calls the digit readers directly, below the grouping step.
 */
#include "itn/en/telephone.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/Cases.hpp"

namespace textnorm::itn::en::telephone::telephoneTests {
namespace {

using textnorm::testing::expectCases;

// Seven digits are grouped 3-4 and ten digits 3-3-4; with eleven, the first stands apart, as in "1
// 800-555-1234". "double" and "triple" repeat the next digit, and the result counts: "triple nine"
// has three digits and passes, "double five" has two and fails. A leading "call" is dropped.
TEST(SpokenTelephone, Numbers) {
    expectCases(parse, {
        {"five five five one two three four", "555-1234"},
        {"five five five one two three four five six seven", "555-123-4567"},
        {"one eight hundred", std::nullopt},
        {"nine one one", "911"},
        {"nine double one", "911"},
        {"triple nine", "999"},
        {"double five", std::nullopt},
        {"one two", std::nullopt},
        {"call five five five one two one two", "555-1212"},
        {"one eight oh oh five five five one two three four", "1 800-555-1234"},
        {"one two three four", "123-4"},
        {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
        {"five five five, one two three four", std::nullopt},
        {"five point two", std::nullopt},
        {"hello there", std::nullopt},
    });
}

// The code is taken first and the rest is grouped after it. "plus one five" takes 15 and leaves
// 551234, written 551-234. In "plus one twenty" the second word is not a single digit, so the code
// is 1. A code with nothing after it is declined.
TEST(SpokenTelephone, CountryCodes) {
    expectCases(parse, {
        {"plus forty four two zero seven one two three four five six seven eight", "+44 2 071-234-5678"},
        // Two digit words make a two-digit code.
        {"plus one five five five one two three four", "+15 551-234"},
        {"plus one twenty five five five one two three four", "+1 255-51234"},
        {"plus three three one two", "+33 12"},
        {"plus one", std::nullopt},
    });
}

// A dotted number needs digits around the dot, so "site dot example" is left for other readers.
// After "ssn", nine digits are grouped 3-2-4 and "is" is supplied when the speaker left it out;
// eight digits are too few.
TEST(SpokenTelephone, DottedAndSocialSecurity) {
    expectCases(parse, {
        {"one two three dot four five dot six", "123.45.6"},
        {"twenty five dot double one", "25.11"},
        {"site dot example", std::nullopt},
        {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
        {"my ssn is one two three four five six seven eight nine", "my ssn is 123-45-6789"},
        {"My SSN is one two three four five six seven eight nine zero", "my SSN is 123-45-6789"},
        {"ssn one two three four five six seven eight", std::nullopt},
    });
}

// Letters and digits are joined in spoken order. "r t x" and "g t x" come out in capitals with a
// space before the number, while "a b c" stays in small letters.
TEST(SpokenTelephone, LetterAndDigitCodes) {
    expectCases(parse, {
        {"r t x three oh eight oh", "RTX 3080"},
        {"a b c one two three", "abc 123"},
        {"one a two b", "1a2b"},
        {"size five x five", "size5x5"},
        {"g t x nineteen eighty", "GTX 1980"},
        {"model twenty twenty b", "model2020b"},
    });
}

// "double" repeats the whole reading of the next word, so "double ten" is 1010. A tens word and a
// digit are added, giving 25 and not 205. Unknown words are skipped, and no digits at all gives
// `std::nullopt`.
TEST(SpokenTelephone, DigitSequences) {
    const auto digits = [](std::vector<std::string_view> words) { return parse_digit_sequence_with_double(words); };
    EXPECT_EQ(digits({"double", "ten"}), "1010");
    EXPECT_EQ(digits({"twenty", "five"}), "25");
    EXPECT_EQ(digits({"call", "nine"}), "9");
    EXPECT_EQ(digits({"double"}), std::nullopt);
    EXPECT_EQ(digits({}), std::nullopt);
    EXPECT_EQ(parse_phone_number("one two three"), "123");
}

}  // namespace
}  // namespace textnorm::itn::en::telephone::telephoneTests
