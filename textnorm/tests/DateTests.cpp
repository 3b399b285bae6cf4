/*
 * Checks which spoken phrases the date class rewrites and which it must decline, mostly as tables
 * run through parse. The rows cover years alone, days with months, decades, eras and quarters, and
 * the last test calls the helpers for years, months and days directly.
 */
#include "itn/en/date.hpp"

#include <gtest/gtest.h>

#include "tests/Cases.hpp"

namespace textnorm::itn::en::date::dateTests {
namespace {

using textnorm::testing::expectCases;

// A year is read as two halves, 19 and 84, or as a thousands phrase. Some phrases that could be
// years are declined when they stand alone: "twenty twenty" gives nothing here but is 2020 after a
// month.
TEST(SpokenDate, Years) {
    expectCases(parse, {
        {"nineteen eighty four", "1984"},
        {"two thousand and five", "2005"},
        {"two thousand", "2000"},
        {"one thousand nine hundred", "1900"},
        {"nineteen oh five", "1905"},
        {"twenty twenty", std::nullopt},
        {"twenty ten", "2010"},
        {"twenty twenty three", "2023"},
        {"nineteen hundred", std::nullopt},  // two words, not a year shape
        {"nineteen", std::nullopt},
        {"seven", std::nullopt},
    });
}

// The spoken order of day and month is kept, and so is the capital of the month. In the row that
// gives 1540, everything after the month is taken as one year: 15 * 100 + (20 + 20).
TEST(SpokenDate, DaysAndMonths) {
    expectCases(parse, {
        {"the fifth of january", "5 january"},
        {"The Fifth of January", "5 January"},
        {"the fifth of january twenty twenty", "5 january 2020"},
        {"the twenty first of march", "21 march"},
        {"the fifth of blah", std::nullopt},
        {"the fifth", std::nullopt},
        {"january fifth", "january 5"},
        {"January Fifth", "January 5"},
        {"january twenty first twenty twenty", "january 21 2020"},
        {"january fifteen", "january 15"},
        {"january fifteen two thousand", "january 15 2000"},
        {"january fifteen twenty twenty", "january 1540"},  // month and year are tried first
        {"january thirty one", std::nullopt},
        {"january thirty two", std::nullopt},
        {"january twenty twenty", "january 2020"},
        {"january", std::nullopt},
    });
}

// The words before the decade give the century: "twenty one twenties" is 21 and 20, hence 2120s.
// Before an era a plain number such as "five hundred" is enough.
TEST(SpokenDate, DecadesErasQuarters) {
    expectCases(parse, {
        {"nineties", "90s"},
        {"nineteen nineties", "1990s"},
        {"twenty twenties", "2020s"},
        {"twenty one twenties", "2120s"},
        {"the nineties", std::nullopt},
        {"first quarter of twenty twenty four", "Q1 2024"},
        {"fourth quarter of two thousand", "Q4 2000"},
        {"first quarter of", std::nullopt},
        {"nineteen eighty four a d", "1984AD"},
        {"nineteen eighty four b c", "1984BC"},
        {"five hundred b c", "500BC"},
        {"five hundred ad", "500AD"},
    });
}

TEST(SpokenDate, Helpers) {
    EXPECT_EQ(parse_year_number("nineteen o five"), static_cast<i128>(1905));
    // "and" is skipped however often it occurs.
    EXPECT_EQ(parse_year_number("two thousand and and five"), static_cast<i128>(2005));
    EXPECT_EQ(parse_year_number("twelve"), std::nullopt);
    EXPECT_EQ(parse_year_number("nineteen oh"), std::nullopt);
    EXPECT_EQ(parse_year_number(""), std::nullopt);
    EXPECT_TRUE(find_month("may"));
    // Months are looked up in lower case only, so a caller must lower-case the word and keep the
    // original for the output.
    EXPECT_FALSE(find_month("May"));
    EXPECT_EQ(parse_day_of_month("21st"), "21");
}

}  // namespace
}  // namespace textnorm::itn::en::date::dateTests
