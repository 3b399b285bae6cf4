/*
 * Pins what each text helper changes and what it must leave alone. Full folding drops case and
 * accents, while lowercased() and foldCase() keep the accents. The remaining tests cover invalid
 * UTF-8, trimming, and the classes of single code points.
 */
#include <gtest/gtest.h>

#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::platform::text::textFoldingTests {
namespace {

TEST(TextFolding, FoldCaseAndDiacritics) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"L'Été, DÉJÀ !", "l'ete, deja !"},
        {"Ça, c'est Noël à l'hôpital", "ca, c'est noel a l'hopital"},
        {"E\u0301TE\u0301", "ete"},  // decomposed input
        {"Œuvre, Æ, ß", "œuvre, æ, ss"},
        {"\uFB01n \uFB02eur", "fin fleur"},  // fi and fl ligatures fold to letters
        {"Ø ł", "ø ł"},                       // no decomposition: kept
        {"ÅNGSTRÖM", "angstrom"},
        {"x² ½", "x² ½"},
        {"partage d\u2019écran", "partage d\u2019ecran"},  // punctuation untouched
    };
    for (const auto& row : rows) EXPECT_EQ(foldCaseAndDiacritics(row.in, "fr_FR"), row.out) << row.in;
    EXPECT_EQ(foldCaseAndDiacritics("ARRÊTER LE PARTAGE"), "arreter le partage");  // root locale
}

TEST(TextFolding, LowercaseAndFoldCaseKeepAccents) {
    EXPECT_EQ(lowercased("RÉUNION Équipe"), "réunion équipe");
    // Case folding turns ß into ss, so both spellings compare equal; plain lowercasing is not
    // asked to do this.
    EXPECT_EQ(foldCase("CptHost STRASSE Straße"), "cpthost strasse strasse");
    EXPECT_EQ(foldCase("ÉTÉ"), "été");
}

TEST(TextFolding, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split because a hex escape takes as many hex digits as follow, and "B" is
    // one. The byte 0xFF never occurs in valid UTF-8.
    EXPECT_EQ(foldCaseAndDiacritics("A\xFF" "B"), "a\uFFFD" "b");
}

TEST(TextFolding, TrimAndClasses) {
    // Trimming covers the no-break space and the line separator as well as ASCII blanks, and the
    // inner spaces stay.
    EXPECT_EQ(trimmedWhitespace(" \t\n\u00A0 bonjour à tous \u2028\r\n"), "bonjour à tous");
    EXPECT_EQ(trimmedWhitespace(" \n "), "");
    EXPECT_EQ(trimmedWhitespace("a"), "a");

    // A combining accent, a superscript and a Roman numeral count as alphanumeric, not just plain
    // letters and digits.
    for (char32_t c : {U'a', U'É', U'\u0301', U'7', U'²', U'Ⅻ', U'中'}) EXPECT_TRUE(isAlphanumeric(c)) << int(c);
    for (char32_t c : {U' ', U'\'', U'\u2019', U'-', U'€', U'♪', U'\U0001F44D'})
        EXPECT_FALSE(isAlphanumeric(c)) << int(c);
    EXPECT_TRUE(isWhitespace(U'\u00A0'));
    EXPECT_FALSE(isWhitespace(U'x'));
}

}  // namespace
}  // namespace orvanta::platform::text::textFoldingTests
