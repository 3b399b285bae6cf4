/*
 * Pins the readers for Roman numerals after a word, simple equations, and two values joined by a
 * sign. Each reader is run through expectCases with one table of spoken results and one of
 * declined inputs, marked std::nullopt. The range reader also has a variant for use inside a
 * sentence, which differs in how it treats a closing point.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Cases.hpp"
#include "tn/en/math.hpp"
#include "tn/en/range.hpp"
#include "tn/en/roman.hpp"

namespace tnRomanMathRangeTests {

namespace en = textnorm::tn::en;

using textnorm::testing::Case;
using textnorm::testing::expectCases;

// The word before the numeral decides the form: a heading word gives a cardinal, a name gives an
// ordinal. Irregular numerals are still added up, so IIII is 4 and IM is 1000 - 1 = 999.
TEST(TnRoman, HeadingsTakeCardinalsAndNamesTakeOrdinals) {
    expectCases(en::roman::parse, {
        {"Chapter IV", "Chapter four"},
        {"part ii", "part two"},
        {"SECTION X", "SECTION ten"},
        {"Part I", "Part one"},
        {"Chapter XL", "Chapter forty"},
        {"Article IIII", "Article four"},
        {"Class IM", "Class nine hundred ninety nine"},
        {"Paragraph MCMXCIX", "Paragraph one thousand nine hundred ninety nine"},
        {"Henry VIII", "Henry eighth"},
        {"Henry viii", "Henry eighth"},
        {"Louis XIV", "Louis fourteenth"},
        {"Elizabeth ii", "Elizabeth second"},
    });
}

// A lone X after a name is declined, though "SECTION X" is read, since a single letter there may
// be an initial. Names in full capitals or with an inner capital are declined too.
TEST(TnRoman, Declines) {
    expectCases(en::roman::parse, {
        {"Louis X", std::nullopt},
        {"HENRY VIII", std::nullopt},
        {"McDonald III", std::nullopt},
        {"World War II", std::nullopt},
        {"Chapter 5", std::nullopt},
        {"Chapter", std::nullopt},
        {"Chapter ", std::nullopt},
        {"I II", std::nullopt},
        {"", std::nullopt},
    });
}

// Spaces around the signs are optional, and letters as operands are kept as written.
TEST(TnMath, SpeaksSimpleEquations) {
    expectCases(en::math::parse, {
        {"2 + 2 = 4", "two plus two equals four"},
        {"2+2=4", "two plus two equals four"},
        {"6/2=3", "six divided by two equals three"},
        {"3*4=12", "three times four equals twelve"},
        {"E = mc", "E equals mc"},
        {"x = -5", "x equals minus five"},
        {"1 = 1", "one equals one"},
    });
}

// Without an equals sign nothing is read. Decimals and operands mixing letters with digits are
// also left alone.
TEST(TnMath, Declines) {
    expectCases(en::math::parse, {
        {"2 + 2", std::nullopt},
        {"2.5 + 1 = 3.5", std::nullopt},
        {"x2 = 4", std::nullopt},
        {"2 ^ 2 = 4", std::nullopt},
        {"99999999999999999999 = 1", std::nullopt},
        {"", std::nullopt},
    });
}

// Plain numbers keep their hyphen in the output, while units, currencies, times, decades and years
// turn it into "to". "2+3" is read here although the equation reader needs an equals sign.
TEST(TnRange, JoinsTwoValues) {
    expectCases(en::range::parse, {
        {"5-10", "five - ten"},
        {"1,000-2,000", "one thousand - two thousand"},
        {"5-10 kg", "five to ten kilograms"},
        {"$5-$10", "five dollars to ten dollars"},
        {"\u20AC5-\u20AC7.50", "five euros to seven euros fifty cents"},
        {"3:00-4:30", "three o'clock to four thirty"},
        {"9am-5pm", "nine AM to five PM"},
        {"1980s-1990s", "nineteen eighties to nineteen nineties"},
        {"'80s-'90s", "eighties to nineties"},
        {"1990-2000", "nineteen ninety to two thousand"},
        {"2010-15", "twenty ten to fifteen"},
        {"2+3", "two plus three"},
        {"3x4", "three x four"},
        {"mid-1990s", "mid nineteen nineties"},
        {"mid-2024", "mid twenty twenty four"},
    });
}

// Both sides have to be readable in the same way: a currency sign on the first amount alone is not
// enough, and "mid-" needs a year or decade after it.
TEST(TnRange, Declines) {
    expectCases(en::range::parse, {
        {"-5", std::nullopt},
        {"5-", std::nullopt},
        {"2X3", std::nullopt},
        {"5+x", std::nullopt},
        {"mid-air", std::nullopt},
        {"mid-", std::nullopt},
        {"$5-10", std::nullopt},
        {"$5-$x", std::nullopt},
        {"abc-10 kg", std::nullopt},
        {"1980s-19x0s", std::nullopt},
        {"a-b", std::nullopt},
        {"", std::nullopt},
    });
}

TEST(TnRange, AmountsWithAClosingPointReadAsMoneyReadsThem) {
    // On its own "$10." is ten dollars; in a sentence the point is the full
    // stop and the range is "$5-$10" before it.
    EXPECT_EQ(en::range::parse("$5-$10."), "five dollars to ten dollars");
    // Declining the text with the point, yet reading the same text without it in the next check,
    // keeps the full stop out of the rewritten span.
    EXPECT_EQ(en::range::parse_in_sentence("$5-$10."), std::nullopt);
    EXPECT_EQ(en::range::parse_in_sentence("$5-$10"), "five dollars to ten dollars");
}

}  // namespace tnRomanMathRangeTests
