/*
 * Checks how the rescorer groups tokens into timed words, turns its enum values into strings and
 * back, gets its configuration and tokenizer, and what it returns when there is nothing it can
 * replace. The early tests call static or free functions on hand-written input, while the later
 * ones build a rescorer from shared fixtures and pass it a transcript, word tokens and log
 * probabilities. Two tests depend on process-wide state: the default configuration is kept after
 * its first use, and the tokenizer folder follows an environment variable. The order of statements
 * inside those tests is therefore part of what they check.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/tests/support/RescorerTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace RescorerWordTimingsTests {

using nimbrel::TokenTiming;
using nimbrel::VocabularyRescorer;
using Range = VocabularyRescorer::IndexRange;
using Word = VocabularyRescorer::WordTiming;
namespace ts = nimbrel::testsupport;

// The second and last fields are fixed, so the cases below differ in text and times alone.
TokenTiming token(std::string text, double start, double end) { return TokenTiming{std::move(text), 0, start, end, 1.0f}; }

// Ranges are half-open positions in the token list as passed in, with skipped tokens still
// counted. In the blank case "Kuber" is built from tokens 0 and 2, which no unbroken range
// describes, so it has none, while "x" keeps its original position as 3..4.
TEST(RescorerWordTimings, WordsFromSubwordPieces) {
    const std::string mark = "\u2581";
    const struct {
        const char* label;
        std::vector<TokenTiming> tokens;
        // A word takes its start from its first contributing piece and its end from its last:
        // "Kub" at 0.0 to 0.2 and "er" at 0.2 to 0.3 give 0.0 to 0.3.
        std::vector<Word> words;
    } cases[] = {
        {"pieces join until the next boundary",
         {token(mark + "Kub", 0.0, 0.2), token("er", 0.2, 0.3), token(mark + "net", 0.3, 0.5), token("es", 0.5, 0.6)},
         {{"Kuber", 0.0, 0.3, Range{0, 2}}, {"netes", 0.3, 0.6, Range{2, 4}}}},
        {"a skipped blank inside a word loses the token range",
         {token(mark + "Kub", 0.0, 0.2), token("<blank>", 0.2, 0.25), token("er", 0.25, 0.3), token(mark + "x", 0.4, 0.5)},
         {{"Kuber", 0.0, 0.3, std::nullopt}, {"x", 0.4, 0.5, Range{3, 4}}}},
        {"a skipped pad between words keeps both ranges",
         {token(mark + "a", 0.0, 0.1), token("<pad>", 0.1, 0.2), token("", 0.2, 0.2), token(mark + "b", 0.2, 0.3)},
         {{"a", 0.0, 0.1, Range{0, 1}}, {"b", 0.2, 0.3, Range{3, 4}}}},
        {"a first token without a marker starts the first word",
         {token("hel", 0.0, 0.1), token("lo", 0.1, 0.2), token(" world", 0.3, 0.5)},
         {{"hello", 0.0, 0.2, Range{0, 2}}, {"world", 0.3, 0.5, Range{2, 3}}}},
        {"a lone marker or space contributes nothing; the next piece starts with its own time",
         {token(mark + "a", 0.0, 0.1), token(mark, 0.1, 0.2), token("bc", 0.3, 0.4), token(" ", 0.5, 0.6), token("d", 0.7, 0.8)},
         {{"a", 0.0, 0.1, Range{0, 1}}, {"bc", 0.3, 0.4, Range{2, 3}}, {"d", 0.7, 0.8, Range{4, 5}}}},
        {"space separators and tabs are trimmed, line breaks kept, empty words dropped",
         {token(mark + "\u00a0x\t", 0.0, 0.1), token(mark + " \u2003", 0.1, 0.2), token(mark + "y\n", 0.2, 0.3)},
         {{"x", 0.0, 0.1, Range{0, 1}}, {"y\n", 0.2, 0.3, Range{2, 3}}}},
        {"no tokens", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::buildWordTimings(c.tokens), c.words) << c.label;
}

TEST(RescorerWordTimings, RawValuesRoundTrip) {
    using Origin = VocabularyRescorer::CandidateOrigin;
    using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
    for (const auto origin : {Origin::wordCentric, Origin::termCentricSingleWord, Origin::termCentricMultiWord, Origin::spotterRescue})
        EXPECT_EQ(nimbrel::candidateOriginFromRaw(nimbrel::toRaw(origin)), origin);
    for (const auto outcome :
         {Outcome::applied, Outcome::rejectedByComparison, Outcome::unavailableEvidence, Outcome::supersededByOverlap})
        EXPECT_EQ(nimbrel::legacyApplicationOutcomeFromRaw(nimbrel::toRaw(outcome)), outcome);
    // The round trips above would still pass if a spelling changed on both sides, so two strings
    // are pinned literally.
    EXPECT_EQ(nimbrel::toRaw(Origin::termCentricMultiWord), "termCentricMultiWord");
    EXPECT_EQ(nimbrel::toRaw(Outcome::supersededByOverlap), "supersededByOverlap");
    // Matching is case-sensitive, and an unknown or empty string gives no value instead of a
    // fallback.
    EXPECT_EQ(nimbrel::candidateOriginFromRaw("SpotterRescue"), std::nullopt);
    EXPECT_EQ(nimbrel::legacyApplicationOutcomeFromRaw(""), std::nullopt);
}

TEST(RescorerConfig, DefaultIsReadOnceFromTheEnvironment) {
    // Must come before the variables are set, because this call may be the one that fixes the
    // default for the whole process.
    const auto first = VocabularyRescorer::Config::defaultConfig();
    orvanta::testing::ScopedEnv pivot("NIMB_CBW_TAPER_PIVOT", "7");
    orvanta::testing::ScopedEnv rescue("NIMB_SPOTTER_RESCUE", "false");
    EXPECT_EQ(VocabularyRescorer::Config::defaultConfig(), first);
    // This process sets none of the variables before first use.
    const VocabularyRescorer::Config expected{true, 3, 1, 2.0f, 0.0f, 0.0f, true};
    EXPECT_EQ(first, expected);
}

TEST(RescorerCreate, LoadsTheTokenizerFromTheGivenOrDefaultDirectory) {
    // Starts out empty and serves twice: as a folder without a tokenizer, then as the data home
    // for the default lookup.
    orvanta::testing::TempDir data;
    const auto vocabulary = ts::fixtureVocabulary({ts::fixtureTerm("kessel")});

    const auto rescorer = VocabularyRescorer::create(ts::rescorerSpotter(), vocabulary, VocabularyRescorer::Config::defaultConfig(),
                                                     ts::rescorerModelDirectory());
    // Stops the test here on failure, since the next line dereferences the optional.
    ASSERT_TRUE(rescorer.ctcTokenizer.has_value());
    EXPECT_EQ(rescorer.ctcTokenizer->encode("kessel"), ts::encoded("kessel"));
    EXPECT_EQ(rescorer.logger.category(), "VocabularyRescorer");
    EXPECT_EQ(rescorer.vocabulary, vocabulary);
    EXPECT_FALSE(rescorer.debugMode);
    EXPECT_FALSE(rescorer.useBKTree);
    EXPECT_FALSE(rescorer.bkTree.has_value());
    EXPECT_EQ(rescorer.bkTreeMaxDistance, 3);
    EXPECT_EQ(rescorer.config, VocabularyRescorer::Config::defaultConfig());

    // No tokenizer in the given folder: no rescorer.
    try {
        VocabularyRescorer::create(ts::rescorerSpotter(), vocabulary, {}, data.path());
        // Reached only if nothing was thrown; an exception of another type would escape the catch
        // and fail the test as well.
        ADD_FAILURE() << "created without a tokenizer";
    } catch (const nimbrel::CtcTokenizer::Error& error) {
        EXPECT_TRUE(std::holds_alternative<nimbrel::CtcTokenizer::Error::TokenizerNotFound>(error.kind()));
    }

    // Without a folder, the tokenizer is looked for in the default CTC model folder.
    orvanta::testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    // Has to be resolved after the variable is set, or it would point outside the temporary
    // folder.
    const auto defaultDirectory = nimbrel::CtcTokenizer::getCtcModelDirectory();
    // A fatal check, because the lines below create folders and copy a file there; going on with a
    // wrong path would write into the user's real data folder.
    ASSERT_TRUE(defaultDirectory.string().starts_with(data.path().string())) << defaultDirectory;
    // The same call fails now and succeeds after the copy, so the tokenizer file is what makes the
    // difference.
    EXPECT_THROW(VocabularyRescorer::create(ts::rescorerSpotter(), vocabulary, {}), nimbrel::CtcTokenizer::Error);
    std::filesystem::create_directories(defaultDirectory);
    std::filesystem::copy_file(ts::rescorerModelDirectory() / "tokenizer.json", defaultDirectory / "tokenizer.json");
    EXPECT_TRUE(VocabularyRescorer::create(ts::rescorerSpotter(), vocabulary, {}).ctcTokenizer.has_value());
}

TEST(RescorerOutput, NothingToWorkOnGivesTheTranscriptBack) {
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({ts::fixtureTerm("kessel")}));
    // The double space tells the two outcomes apart: an untouched transcript keeps it, a rebuilt
    // one has a single space.
    const std::string transcript = "the  castle";
    const auto tokens = ts::wordTokens({{"the", 0.0, 0.3}, {"castle", 0.4, 1.2}});
    // Holds evidence for the vocabulary term, so the early return with no tokens is not merely a
    // lack of anything to match.
    const auto logProbs = ts::spokenLogProbs(40, {{"kessel", 5}});
    const VocabularyRescorer::RescoreOutput same{transcript, {}, false, {}};

    EXPECT_EQ(rescorer.ctcTokenRescore(transcript, {}, logProbs, 0.08, 4.5f, 0.5, 0.5f), same);
    EXPECT_EQ(rescorer.ctcTokenRescore(transcript, tokens, {}, 0.08, 4.5f, 0.5, 0.5f), same);
    EXPECT_TRUE(rescorer.ctcTokenEvaluateCandidates(transcript, tokens, {}, 0.08, 4.5f, 0.5, 0.5f).candidates.empty());

    // With words and frames the text is rebuilt from the words, single-spaced.
    const auto silence = ts::spokenLogProbs(40, {});
    const auto rebuilt = rescorer.ctcTokenRescore(transcript, tokens, silence, 0.08, 4.5f, 0.5, 0.5f);
    // The spacing differs from the input, yet the result still counts as unmodified, as no word
    // was replaced.
    EXPECT_EQ(rebuilt, (VocabularyRescorer::RescoreOutput{"the castle", {}, false, {}}));
}

TEST(RescorerOutput, WithoutATokenizerNothingIsReplaced) {
    const auto vocabulary = ts::fixtureVocabulary({ts::fixtureTerm("kessel")});
    const auto tokens = ts::wordTokens({{"the", 0.0, 0.3}, {"kestrel", 0.4, 1.6}});
    const auto logProbs = ts::spokenLogProbs(40, {{"kessel", 6}});
    // The control: with a tokenizer the same input does get replaced, so the unchanged text
    // further down comes from the missing tokenizer and not from weak evidence.
    const auto with = ts::fixtureRescorer(vocabulary);
    const auto without = ts::fixtureRescorer(vocabulary, {}, false);

    EXPECT_EQ(with.ctcTokenRescore("the kestrel", tokens, logProbs, 0.08, 4.5f, 0.5, 0.5f).text, "the kessel");
    const auto output = without.ctcTokenRescore("the kestrel", tokens, logProbs, 0.08, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(output.text, "the kestrel");
    EXPECT_FALSE(output.wasModified);
    const auto evidence = without.ctcTokenEvaluateCandidates("the kestrel", tokens, logProbs, 0.08, 4.5f, 0.5, 0.5f);
    // Without this check an empty list would skip the loop and pass unnoticed. Candidates are
    // still reported when they can't be scored, each carrying the reason.
    ASSERT_FALSE(evidence.candidates.empty());
    for (const auto& candidate : evidence.candidates) {
        EXPECT_EQ(candidate.reason, "No tokenizer available");
        EXPECT_EQ(candidate.legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::unavailableEvidence);
    }
}

}  // namespace RescorerWordTimingsTests
