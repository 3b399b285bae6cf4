/*
 * Checks how written dates are read aloud, from the small readers up to `date::parse`. Years,
 * months, days and ordinals are tested alone first, because the full date forms are built from the
 * same readings. After that come dates with month names, numeric dates, and the shorter forms such
 * as decades, quarters and eras. The last test lists near misses that must stay as they are.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/date.hpp"

namespace tnDateTests {

namespace date = textnorm::tn::en::date;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// A year is split into everything above the last two digits and those two digits: 1066 is 10 and
// 66, and 12345 is 123 and 45. A low part under ten gets "oh", so 1905 ends in "oh five". Full
// hundreds and thousands are said as such, and 2005 is "two thousand five". The last row is the
// largest 32-bit value, so the split must not overflow.
TEST(TnDate, VerbalizeYearFollowsEachShape) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "zero"},
        {7, "seven"},
        {99, "ninety nine"},
        {123, "one twenty three"},
        {500, "five hundred"},
        {805, "eight oh five"},
        {476, "four seventy six"},
        {1000, "one thousand"},
        {1001, "ten oh one"},
        {1066, "ten sixty six"},
        {1900, "nineteen hundred"},
        {1905, "nineteen oh five"},
        {2000, "two thousand"},
        {2005, "two thousand five"},
        {2010, "twenty ten"},
        {2024, "twenty twenty four"},
        {2100, "twenty one hundred"},
        {2105, "twenty one oh five"},
        {3000, "three thousand"},
        {12345, "one hundred twenty three forty five"},
        {4294967295u, "forty two million nine hundred forty nine thousand six hundred seventy two ninety five"},
    };
    for (const auto& [year, words] : cases) EXPECT_EQ(date::verbalize_year(year), words) << year;
}

// These readers take single fields and trim the spaces around them. Months match by full name or
// known abbreviation, in any case and with an optional full stop, but not by an arbitrary prefix
// such as "Janu".
TEST(TnDate, FieldReaders) {
    EXPECT_EQ(date::parse_month("Jan."), "january");
    EXPECT_EQ(date::parse_month("JAN"), "january");
    EXPECT_EQ(date::parse_month(" January "), "january");
    EXPECT_EQ(date::parse_month("Sept."), "september");
    EXPECT_EQ(date::parse_month("Janu"), std::nullopt);
    EXPECT_EQ(date::month_num_name(12), "december");
    EXPECT_EQ(date::month_num_name(0), std::nullopt);
    EXPECT_EQ(date::month_num_name(13), std::nullopt);

    // An ordinal ending is optional, and the number must lie from 1 to 31. The eleven-digit input
    // must fail and not wrap round into that range.
    EXPECT_EQ(date::parse_day("21st"), 21u);
    EXPECT_EQ(date::parse_day("3rd"), 3u);
    EXPECT_EQ(date::parse_day(" 5 "), 5u);
    EXPECT_EQ(date::parse_day("0"), std::nullopt);
    EXPECT_EQ(date::parse_day("32"), std::nullopt);
    EXPECT_EQ(date::parse_day("st"), std::nullopt);
    EXPECT_EQ(date::parse_day("99999999999"), std::nullopt);

    EXPECT_EQ(date::ordinal_word(1), "first");
    EXPECT_EQ(date::ordinal_word(22), "twenty second");
    EXPECT_EQ(date::ordinal_word(31), "thirty first");
    // Out of range gives an empty string here, not `std::nullopt` as in the other readers, so a
    // caller has to test for it differently.
    EXPECT_EQ(date::ordinal_word(32), "");

    // Only two or four digits pass. With two, the leading zero is spoken, so "05" is "zero five".
    EXPECT_EQ(date::parse_year_field("05"), "zero five");
    EXPECT_EQ(date::parse_year_field("99"), "ninety nine");
    EXPECT_EQ(date::parse_year_field("2024"), "twenty twenty four");
    EXPECT_EQ(date::parse_year_field("999"), std::nullopt);
    EXPECT_EQ(date::parse_year_field(""), std::nullopt);
}

// The order on the page decides the wording: month first gives "january fifth", day first gives
// "the fifth of january". A comma after the day is kept in the result, while a closing full stop
// is dropped. A "the" already present is not doubled.
TEST(TnDate, WordDates) {
    expectCases(date::parse, {
        {"January 5, 2024", "january fifth, twenty twenty four"},
        {"Jan. 5th, 2024", "january fifth, twenty twenty four"},
        {"January 5 2024", "january fifth twenty twenty four"},
        {"5 January 2024", "the fifth of january twenty twenty four"},
        {"5-Jan-2024", "the fifth of january twenty twenty four"},
        {"Jan. 5th", "january fifth"},
        {"Sept. 21st", "september twenty first"},
        {"31 Dec 1999", "the thirty first of december nineteen ninety nine"},
        {"May 5", "may fifth"},
        {"the 5th January", "the fifth of january"},
        {"the 5th January 2024", "the fifth of january twenty twenty four"},
        {"December 25, 2023.", "december twenty fifth, twenty twenty three"},
    });
}

// A four-digit first field means year, month, day. Otherwise the month comes first when it can:
// 01-05 is january fifth, but in 13/01 the 13 is no month, so the order turns to day first and the
// wording follows. A month name may also stand in the first field.
TEST(TnDate, NumericDates) {
    expectCases(date::parse, {
        {"12/25/2023", "december twenty fifth twenty twenty three"},
        {"2024-1-5", "january fifth twenty twenty four"},
        {"2024/01/05", "january fifth twenty twenty four"},
        {"2024.01.05", "january fifth twenty twenty four"},
        {"13/01/2024", "the thirteenth of january twenty twenty four"},
        {"25.12.2023", "the twenty fifth of december twenty twenty three"},
        {"01-05-2024", "january fifth twenty twenty four"},
        {"1/5/05", "january fifth zero five"},
        {"1/5/99", "january fifth ninety nine"},
        {"Jan/05/2024", "january fifth twenty twenty four"},
        {"12 / 25 / 2023", "december twenty fifth twenty twenty three"},
    });
}

// Decades work with or without the century, the apostrophe or a space before "s". Quarters put the
// quarter before Q, and a two-digit year stays short: "3q24" ends in "twenty four". Eras accept
// full stops and small letters but are spoken as BC or AD. A bare number counts as a year only in
// a limited range, whose tested ends are 1001 and 2099.
TEST(TnDate, DecadesQuartersErasAndYears) {
    expectCases(date::parse, {
        {"1990s", "nineteen nineties"},
        {"1990 s", "nineteen nineties"},
        {"1900s", "nineteen hundreds"},
        {"2000s", "two thousands"},
        {"2010s", "twenty tens"},
        {"'90s", "nineties"},
        {"90s", "nineties"},
        {"10s", "tens"},
        {"2Q 2024", "the second quarter of twenty twenty four"},
        {"3q24", "the third quarter of twenty four"},
        {"1Q2024", "the first quarter of twenty twenty four"},
        {"500 BC", "five hundred BC"},
        {"1066 a.d.", "ten sixty six AD"},
        {"44 B.C.", "forty four BC"},
        {"1995", "nineteen ninety five"},
        {" 1995 ", "nineteen ninety five"},
        {"2024", "twenty twenty four"},
        {"2005", "two thousand five"},
        {"2099", "twenty ninety nine"},
        {"1001", "ten oh one"},
    });
}

// Bare round numbers such as 1000, 1900 and 2000 are declined, since they are as likely to be
// amounts. A decade must end in zero, which rules out "1995s", and an era needs a space before it.
// 2024-13-05 fails because the year-first form does not swap day and month, and 13/13/2024 fails
// in both orders. Matching of "the" is case-sensitive.
TEST(TnDate, Declines) {
    expectCases(date::parse, {
        {"5th of January", std::nullopt},
        {"the 5th of January", std::nullopt},
        {"The 5th January", std::nullopt},
        {"January 32", std::nullopt},
        {"January", std::nullopt},
        {"2024-13-05", std::nullopt},
        {"13/13/2024", std::nullopt},
        {"32/01/2024", std::nullopt},
        {"0/5/2024", std::nullopt},
        {"1/5/999", std::nullopt},
        {"1/5", std::nullopt},
        {"1/2/3/4", std::nullopt},
        {"1995s", std::nullopt},
        {"'s", std::nullopt},
        {"s", std::nullopt},
        {"1990's", std::nullopt},
        {"00s", std::nullopt},
        {"5Q2024", std::nullopt},
        {"Q1 2024", std::nullopt},
        {"44BC", std::nullopt},
        {"BC", std::nullopt},
        {"99999999999 BC", std::nullopt},
        {"2100", std::nullopt},
        {"1000", std::nullopt},
        {"1900", std::nullopt},
        {"2000", std::nullopt},
        {"0999", std::nullopt},
        {"", std::nullopt},
    });
}

}  // namespace tnDateTests
