/*
 * Checks the helpers that reduce free text to comparable words: normalising folds case and accents
 * and turns punctuation into spaces, splitting gives the words in order, and the Jaccard score
 * compares two texts as sets of such words. The inputs sit mostly in tables, and a failing row
 * prints its own text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/TextUtil.hpp"

namespace orvanta::textUtilTests {
namespace {

TEST(TextUtil, NormalizeFoldsAccentsCaseAndPunctuation) {
    struct Row {
        const char* in;
        const char* out;
    };
    // Runs of separators collapse to one space and none is left at either end, so "L'Été, déjà !"
    // comes out as exactly three words.
    const Row rows[] = {
        {"L'Été, déjà !", "l ete deja"},
        {"   ", ""},
        {"", ""},
        {"RDV à 14h30", "rdv a 14h30"},
        {"Merci d'avoir regardé", "merci d avoir regarde"},
        {"Sous-titres réalisés", "sous titres realises"},
        {"ÇA VA ?\nOui…\tparfait", "ca va oui parfait"},
        {"naïve Noël où", "naive noel ou"},
        {"l\u2019équipe", "l equipe"},          // typographic apostrophe
        {"e\u0301te\u0301", "ete"},              // decomposed accents
        {"Œuvre ÆSOP", "œuvre æsop"},            // ligatures are letters, not accents
        {"prix: 3,5 € (HT)", "prix 3 5 ht"},
        {"x² ½ Ⅻ", "x² ½ ⅻ"},                    // every kind of number stays
        {"👍 super 👍", "super"},
        {"über STRASSE", "uber strasse"},
    };
    for (const auto& row : rows) EXPECT_EQ(TextUtil::normalize(row.in), row.out) << row.in;
}

TEST(TextUtil, TokensKeepOrderAndDuplicates) {
    using ::testing::ElementsAre;
    EXPECT_THAT(TextUtil::tokens("l'Australie ?"), ElementsAre("l", "australie"));
    EXPECT_THAT(TextUtil::tokens("Pouvez-vous"), ElementsAre("pouvez", "vous"));
    EXPECT_THAT(TextUtil::tokens("Oui, oui... OUI"), ElementsAre("oui", "oui", "oui"));
    EXPECT_TRUE(TextUtil::tokens("?! …").empty());
}

TEST(TextUtil, JaccardOverDistinctWords) {
    struct Row {
        const char* a;
        const char* b;
        double expected;
    };
    // The score is the shared words over all distinct words of both texts: "un deux trois" and
    // "deux trois quatre" share 2 of 4, hence 0.5. Two texts without words score 0.0 rather than
    // an undefined 0/0.
    const Row rows[] = {
        {"Bonjour à tous", "bonjour a tous !", 1.0},
        {"Bonjour à tous", "", 0.0},
        {"", "", 0.0},
        {"...", "bonjour", 0.0},
        {"un deux trois", "deux trois quatre", 0.5},
        {"oui oui non", "oui", 0.5},  // duplicates count once
        {"on peut signer le contrat demain", "signer le contrat demain", 4.0 / 6.0},
    };
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(TextUtil::jaccard(row.a, row.b), row.expected) << row.a << " | " << row.b;
        EXPECT_DOUBLE_EQ(TextUtil::jaccard(row.b, row.a), row.expected) << "symmetry";
    }
}

}  // namespace
}  // namespace orvanta::textUtilTests
