/*
 * Checks the text helpers: lower-casing, white space, UTF-8 validation, 128-bit decimal conversion
 * and splitting. Much of the input is non-ASCII or malformed, since these helpers work on bytes
 * but must respect whole characters.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace textnorm::text::textTests {
namespace {

// Lower-casing can change the byte length and can depend on neighbours, so it cannot be done byte
// by byte in place. A sigma standing alone is not a final one, but a sigma before a full stop is.
TEST(Text, FullLowerCasing) {
    EXPECT_EQ(to_lower("HeLLo 123"), "hello 123");
    EXPECT_EQ(to_lower("ÀÉÎÕÜ ÇA"), "àéîõü ça");
    EXPECT_EQ(to_lower("İ"), "i\u0307");              // one character becomes two
    EXPECT_EQ(to_lower("\u1E9E"), "ß");                // capital sharp s
    EXPECT_EQ(to_lower("\u212A"), "k");                // Kelvin sign
    EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑ Σ"), "οδος σα σ");     // final sigma only at a word's end
    EXPECT_EQ(to_lower("ΑΣ."), "ας.");
    EXPECT_EQ(to_lower("ДОМ"), "дом");
    EXPECT_EQ(to_lower("Ⅻ"), "ⅻ");
    EXPECT_EQ(to_lower(""), "");
}

TEST(Text, LowerCasingKeepsStrayBytes) {
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // `\x80` escape.
    EXPECT_EQ(to_lower(std::string_view("A\x80" "B\xFF", 4)), std::string("a\x80" "b\xFF"));
    EXPECT_EQ(to_lower("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
}

TEST(Text, LoweredTextMapsBackToTheSource) {
    const Lowered l = lower_with_origin("İx");
    ASSERT_EQ(l.lower, "i\u0307x");
    EXPECT_EQ(l.source_offset(l.lower.find('x')), 2u);
    EXPECT_FALSE(l.at_boundary(1));  // inside the expansion of İ
    EXPECT_TRUE(l.at_boundary(3));
}

TEST(Text, UnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u3000\u00A0 a b\t\u2028"), "a b");
    EXPECT_EQ(trim("\u200B"), "\u200B");  // zero width space is not white space
    EXPECT_EQ(split_white_space(" one\u2003two\n\nthree "), (std::vector<std::string_view>{"one", "two", "three"}));
    EXPECT_TRUE(split_white_space(" \t ").empty());
    EXPECT_TRUE(contains_white_space("a\u0085b"));
    EXPECT_FALSE(contains_white_space("ab"));
    // A stray byte is not white space, so only the space after it is removed.
    EXPECT_EQ(trim(std::string_view("\x80 ", 2)), std::string_view("\x80", 1));
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("plain é € 😀"));
    EXPECT_TRUE(is_valid_utf8(""));
    // In order: a lone continuation byte, an overlong form, a surrogate, a cut-off character, a
    // value above U+10FFFF, and a byte UTF-8 never uses.
    for (std::string_view bad : {std::string_view("\x80"), std::string_view("\xC0\xAF"), std::string_view("\xED\xA0\x80"),
                                 std::string_view("\xE2\x82"), std::string_view("\xF4\x90\x80\x80"),
                                 std::string_view("\xFF")}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(std::string(bad));
    }
}

TEST(Text, DecimalConversions) {
    // This is 2^127 - 1, the largest signed 128-bit value. The next number up must be refused, not
    // wrapped.
    const std::string max = "170141183460469231731687303715884105727";
    ASSERT_TRUE(parse_decimal(max));
    EXPECT_EQ(to_decimal(*parse_decimal(max)), max);
    EXPECT_EQ(parse_decimal("170141183460469231731687303715884105728"), std::nullopt);
    EXPECT_EQ(parse_decimal("0007"), static_cast<i128>(7));
    EXPECT_EQ(parse_decimal(""), std::nullopt);
    EXPECT_EQ(parse_decimal("1a"), std::nullopt);
    EXPECT_EQ(to_decimal(-42), "-42");
    // The cast comes before the addition, because adding 1 to a 64-bit `INT64_MAX` would overflow.
    EXPECT_EQ(to_i64(static_cast<i128>(INT64_MAX) + 1), std::nullopt);
}

// With no match, `split` returns the whole text as one piece. The trimming helpers remove the
// pattern repeatedly, so both copies of " dollars" go.
TEST(Text, SplittingAndTrimmingPatterns) {
    EXPECT_EQ(split("a to b to c", " to "), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_EQ(split("abc", " to "), (std::vector<std::string_view>{"abc"}));
    EXPECT_EQ(trim_end_matches("five dollars dollars", " dollars"), "five");
    EXPECT_EQ(trim_start_matches("half past half past two", "half past "), "two");
}

}  // namespace
}  // namespace textnorm::text::textTests
