/*
 * Checks how SentenceSegmenter cuts French and English text into trimmed sentences, in text order
 * and with their end punctuation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/SentenceSegmenter.hpp"

namespace orvanta::sentenceSegmenterTests {
namespace {

using ::testing::ElementsAre;

TEST(SentenceSegmenter, BlankTextHasNoSentence) {
    EXPECT_TRUE(SentenceSegmenter::sentences("").empty());
    // The no-break space counts as blank, so it does not produce a sentence of its own.
    EXPECT_TRUE(SentenceSegmenter::sentences(" \n\t \u00A0\n").empty());
}

TEST(SentenceSegmenter, TextWithoutEndPunctuationIsOneTrimmedSentence) {
    EXPECT_THAT(SentenceSegmenter::sentences("  on se rappelle demain \n"), ElementsAre("on se rappelle demain"));
}

TEST(SentenceSegmenter, SplitsFrenchSpeechAndKeepsAbbreviations) {
    // "M." is followed by a space and a capital, just like a real sentence end, yet must not cut.
    // The space before "!" and "?" stays inside the sentence, and so does the comma in "3,5".
    EXPECT_THAT(SentenceSegmenter::sentences(
                    "M. Dupont arrive demain. Il signera le contrat ! Vous êtes d'accord ? Oui, à 3,5 %."),
                ElementsAre("M. Dupont arrive demain.", "Il signera le contrat !", "Vous êtes d'accord ?",
                            "Oui, à 3,5 %."));
    EXPECT_THAT(SentenceSegmenter::sentences("J'ai vu Mme. Roux hier. Le Dr. Martin aussi."),
                ElementsAre("J'ai vu Mme. Roux hier.", "Le Dr. Martin aussi."));
}

TEST(SentenceSegmenter, FrenchQuotesStayWithTheirSentence) {
    // The "!" comes before the closing quote, so the cut has to wait until after "»"; otherwise
    // the quote mark would open the next sentence.
    EXPECT_THAT(SentenceSegmenter::sentences("Il m'a dit : « C'est trop cher ! » Puis il a raccroché."),
                ElementsAre("Il m'a dit : « C'est trop cher ! »", "Puis il a raccroché."));
}

TEST(SentenceSegmenter, EnglishAndLineBreaks) {
    // The full stops in "p.m." do not cut. The blank line adds no empty sentence, and the last
    // piece counts without end punctuation.
    EXPECT_THAT(SentenceSegmenter::sentences("Mr. Smith called at 3 p.m. today. He wants a demo.\n\nBudget: 10k"),
                ElementsAre("Mr. Smith called at 3 p.m. today.", "He wants a demo.", "Budget: 10k"));
}

}  // namespace
}  // namespace orvanta::sentenceSegmenterTests
