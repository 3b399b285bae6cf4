/*
 * Feeds short texts straight to the word-level parsers of both directions, spoken to written
 * (`itn`) and written to spoken (`tn`), with no sentence splitting in between. Tables of input and
 * expected result go through the shared `expectCases`. An expected `nullopt` means that the parser
 * declines the text, which differs from giving it back unchanged.
 */
#include <gtest/gtest.h>

#include "itn/en/punctuation.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "tests/Cases.hpp"
#include "tn/en/whitelist.hpp"
#include "tn/en/word.hpp"

namespace textnorm::lexicalTests {
namespace {

using textnorm::testing::expectCases;

// Words such as "doctor" are replaced wherever they occur, even inside "doctorate", and keep a
// leading capital. Spelled-out names such as "c u d n n" must fill the whole text, apart from
// outer spaces, so "use" in front makes the parser decline.
TEST(SpokenWhitelist, Examples) {
    expectCases(itn::en::whitelist::parse, {
        {"doctor", "dr."},
        {"Doctor Smith", "Dr. Smith"},
        {"For example", "E.g."},
        {"s and p five hundred", "S&P 500"},
        {"l g a eleven fifty", "LGA 1150"},
        {"seven eleven", "7-eleven"},
        {"Seven eleven", "7-eleven"},
        {"Saint Louis", "St. Louis"},
        {"the doctor said", "the dr. said"},
        {"mister and misses jones", "mr. and mrs. jones"},
        {"doctorate", "dr.ate"},
        {"saints", "st.s"},
        {"DOCTOR WHO", "Dr. WHO"},
        {"c u d n n", "cuDNN"},
        {" r t x ", "RTX"},
        {"p c i e x eight", "PCIe x8"},
        {"cat five e", "CAT5e"},
        {"use c u d n n", std::nullopt},
        {"nothing to see", std::nullopt},
    });
}

// Lower-casing may change the length of the text before the phrase; the
// phrase is still found and replaced in the text as written.
TEST(SpokenWhitelist, ReplacesInTextWhoseLowerCaseHasAnotherLength) {
    // İ takes two bytes in UTF-8 but three once fully lower-cased, so an offset found in the
    // lower-cased copy would point past the phrase in the original.
    EXPECT_EQ(itn::en::whitelist::parse("İİ Doctor Öz"), "İİ Dr. Öz");
    EXPECT_EQ(itn::en::whitelist::parse("ΣΑΣ doctor"), "ΣΑΣ dr.");
}

// Case and outer spaces are ignored, but the name must be the whole text: "a comma" is declined.
TEST(SpokenPunctuation, Examples) {
    expectCases(itn::en::punctuation::parse, {
        {"question mark", "?"},
        {"Question Mark", "?"},
        {"back slash", "\\"},
        {"period", "."},
        {"dot", "."},
        {"double quote", "\""},
        {"at sign", "@"},
        {"pipe", "|"},
        {"ellipsis", "..."},
        {"  comma ", ","},
        {"full stop", std::nullopt},
        {"a comma", std::nullopt},
    });
}

// Letters join a number of a single word, as in "b2". With a mark at the end the number before it
// is converted; "zero." and "Twelve!" come back unchanged, while "hello." is declined.
TEST(SpokenWord, Examples) {
    expectCases(itn::en::word::parse, {
        {"b two", "b2"},
        {"A B seven", "AB7"},
        {"x twenty one", std::nullopt},  // the number must be one word
        {"one two", std::nullopt},
        {"twenty,", "20,"},
        {"minus five?", "-5?"},
        {"five.", "5."},
        {"zero.", "zero."},
        {"Twelve!", "Twelve!"},
        {".", std::nullopt},
        {"hello.", std::nullopt},
    });
}

// Initials need at least two capitals, each with its dot, and spaces between them are allowed.
// "A.", "U.s." and "U.S.1" each break that pattern. Case matters for "Dr." but not for "tv".
TEST(WrittenWhitelist, Examples) {
    expectCases(tn::en::whitelist::parse, {
        {"Dr.", "doctor"},
        {"dr.", std::nullopt},
        {" Mrs ", "misses"},
        {"401(k)", "four oh one k"},
        {"tv", "TV"},
        {"e.g.", "for example"},
        {"U.S.", "US"},
        {"U.S.A.", "USA"},
        {"J. R. R.", "JRR"},
        {"A.", std::nullopt},
        {"U.s.", std::nullopt},
        {"U.S.1", std::nullopt},
        {"US", std::nullopt},
    });
}

// Digits are read one by one, so 50% is "five zero percent". Texts of letters alone or digits
// alone are declined, as are those with a space.
TEST(WrittenWord, Examples) {
    expectCases(tn::en::word::parse, {
        {"abc123", "abc one two three"},
        {"r2d2", "r two d two"},
        {"a&b", "a and b"},
        {"A+B", "A plus B"},
        {"50%", "five zero percent"},
        {"#1", "hash one"},
        {"x_y", "x underscore y"},
        {"10€", "one zero euro"},
        {"°C", "degree C"},
        {"a@b", "a at b"},
        {"COVID-19", std::nullopt},
        {"and/or", std::nullopt},
        {"AND/OR", std::nullopt},
        {"abc", std::nullopt},
        {"123", std::nullopt},
        {"R2D2", std::nullopt},
        {"a b", std::nullopt},
        {"café1", std::nullopt},
        {"", std::nullopt},
    });
}

}  // namespace
}  // namespace textnorm::lexicalTests
