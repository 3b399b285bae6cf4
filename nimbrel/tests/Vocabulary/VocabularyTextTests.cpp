/*
 * Pins down the Unicode helpers: splitting text into characters as a reader sees them, changing
 * case, normalising, and classifying single code points. Non-ASCII text is spelled as UTF-8 bytes,
 * which keeps precomposed and combining forms visibly apart.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VocabularyTextTests {

namespace vt = nimbrel::vocabularytext;

TEST(VocabularyText, CharactersAreGraphemeClusters) {
    const struct {
        std::string text;
        std::vector<std::string> characters;
    } cases[] = {
        {"", {}},
        {"abc", {"a", "b", "c"}},
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"e\xCC\x81t\xC3\xA9", {"e\xCC\x81", "t", "\xC3\xA9"}},                  // combining acute, then precomposed é
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "!"}},  // a flag is one character
        {"\xE6\x9D\xB1\xE4\xBA\xAC", {"\xE6\x9D\xB1", "\xE4\xBA\xAC"}},
    };
    for (const auto& c : cases) {
        const auto pieces = vt::graphemes(c.text);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.characters) << c.text;
        // The count has to agree with the split and not with the byte length: "a\r\nb" is four
        // bytes but three characters.
        EXPECT_EQ(vt::graphemeCount(c.text), c.characters.size()) << c.text;
    }
}

TEST(VocabularyText, CaseAndNormalisation) {
    EXPECT_EQ(vt::lowercased("New YORK"), "new york");
    EXPECT_EQ(vt::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");       // ÉTÉ
    // The result can be longer than the input, here three bytes from two, so lowercasing cannot be
    // done in place.
    EXPECT_EQ(vt::lowercased("\xC4\xB0"), "i\xCC\x87");                        // İ maps to two scalars
    EXPECT_EQ(vt::nfkc("\xEF\xAC\x81"), "fi");                                 // the ﬁ ligature
    // The literal is split because a hex escape takes every hex digit that follows, and "b" would
    // be read as part of it.
    EXPECT_EQ(vt::nfkc("a\xC2\xA0" "b"), "a b");                               // no-break space
    EXPECT_EQ(vt::foldingDiacritics("Caf\xC3\xA9"), "Cafe");
    // The combining form must fold to the same text as the precomposed one above.
    EXPECT_EQ(vt::foldingDiacritics("Cafe\xCC\x81"), "Cafe");
    EXPECT_EQ(vt::foldingDiacritics("\xC3\x98re"), "\xC3\x98re");              // Ø has no decomposition
}

TEST(VocabularyText, Categories) {
    EXPECT_TRUE(vt::isControlOrFormat(U'\t'));
    EXPECT_TRUE(vt::isControlOrFormat(U'\u200B'));  // zero width space is Cf
    EXPECT_FALSE(vt::isControlOrFormat(U' '));
    EXPECT_TRUE(vt::isWhiteSpace(U'\u00A0'));
    EXPECT_TRUE(vt::isLineBreak(U'\u2028'));
    EXPECT_TRUE(vt::isSpaceSeparator(U'\u3000'));
    // A combining accent counts as part of a word, so decomposed letters are not cut apart.
    EXPECT_TRUE(vt::isLetterOrMark(U'\u0301'));
    EXPECT_FALSE(vt::isLetterOrMark(U'\''));
    EXPECT_TRUE(vt::isDecimalDigit(U'\u0663'));
    // One half has a numeric value but is not a decimal digit, so the two checks must differ on
    // it.
    EXPECT_FALSE(vt::isDecimalDigit(U'\u00BD'));
    EXPECT_TRUE(vt::hasNumericType(U'\u00BD'));
    EXPECT_TRUE(vt::isAlphabetic(U'\u6771'));
    EXPECT_EQ(vt::firstScalar("\xC3\xA9t"), U'\u00E9');
    // The byte FF cannot occur in UTF-8, so decoding yields the replacement character.
    EXPECT_EQ(vt::firstScalar("\xFF"), U'\uFFFD');
}

}  // namespace VocabularyTextTests
