/*
 * Splits short French, English and German texts into sentences and compares the pieces with the
 * expected ones. A piece keeps the space that follows its sentence, so joining the pieces in order
 * gives the input back, and an empty text gives no pieces. Each test builds its own tokenizer, so
 * no state passes between them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/NaturalLanguage/SentenceTokenizer.hpp"

namespace orvanta::platform::sentenceTokenizerTests {
namespace {

using ::testing::ElementsAre;

TEST(SentenceTokenizer, PiecesCoverTheInputByteForByte) {
    const SentenceTokenizer tokenizer;
    const std::string text = "Première phrase. Deuxième ? « Oui ! » Fin";
    const auto pieces = tokenizer.split(text);
    EXPECT_THAT(pieces, ElementsAre("Première phrase. ", "Deuxième ? ", "« Oui ! » ", "Fin"));
    std::string joined;
    for (auto p : pieces) joined += p;
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(tokenizer.split("").empty());
}

TEST(SentenceTokenizer, AbbreviationsDoNotEndSentences) {
    const SentenceTokenizer tokenizer;
    // The text has five full stops but gives two pieces: those after M, MM and Mlle do not split,
    // the one after Roux does.
    EXPECT_THAT(tokenizer.split("Voici M. Dupont et MM. Roux. Mlle. Petit arrive."),
                ElementsAre("Voici M. Dupont et MM. Roux. ", "Mlle. Petit arrive."));
    EXPECT_THAT(tokenizer.split("Ask Mrs. Lee. Then call Dr. Who."),
                ElementsAre("Ask Mrs. Lee. ", "Then call Dr. Who."));
}

TEST(SentenceTokenizer, ClosingQuotesStayWithTheirSentenceOnlyWhenSpaced) {
    const SentenceTokenizer tokenizer;
    EXPECT_THAT(tokenizer.split("Il dit : « Non ! » Puis part."), ElementsAre("Il dit : « Non ! » ", "Puis part."));
    EXPECT_THAT(tokenizer.split("Il dit : « Non ! »"), ElementsAre("Il dit : « Non ! »"));
    // German-style quotes open with »: not a closing mark here.
    EXPECT_THAT(tokenizer.split("Er sagt. »Nein« ja."), ElementsAre("Er sagt. ", "»Nein« ja."));
}

TEST(SentenceTokenizer, InvalidUtf8KeepsByteOffsets) {
    const SentenceTokenizer tokenizer;
    // The byte 0xFF occurs in no valid UTF-8 text. Its escape ends at the full stop because that
    // is no hex digit; a letter from a to f there would be read as part of it.
    const std::string text = "Oui\xFF. Non.";
    const auto pieces = tokenizer.split(text);
    std::string joined;
    for (auto p : pieces) joined += p;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(pieces.size(), 2u);
}

}  // namespace
}  // namespace orvanta::platform::sentenceTokenizerTests
