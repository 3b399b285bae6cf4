/*
 * Checks vocabulary rescoring in two layers. The first tests call arbitration, finalization, word
 * lookup and evidence recording directly on hand-built values. The later ones build audio that
 * spells one text while the transcript says another, take log probabilities from the keyword
 * spotter, and pass both to the rescorer, so a written word should change only where the audio
 * supports the term. In each spoken and written pair the audio text comes first and the
 * recogniser's text second. The same numeric arguments go to the rescoring and evidence calls, so
 * the two results can be compared.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/tests/support/RescorerTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace RescorerEndToEndTests {

using nimbrel::CustomVocabularyTerm;
using nimbrel::TokenTiming;
using nimbrel::VocabularyRescorer;
using Origin = VocabularyRescorer::CandidateOrigin;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
using Pending = VocabularyRescorer::PendingReplacement;
using Range = VocabularyRescorer::IndexRange;
using Word = VocabularyRescorer::WordTiming;
namespace ts = nimbrel::testsupport;

// --- Arbitration, application and outcomes

Pending pending(float similarity, std::vector<std::int64_t> span, std::string term, std::optional<std::int64_t> id = std::nullopt) {
    Pending p;
    p.candidateID = id;
    p.candidate.originalPhrase = "w" + std::to_string(span.front());
    p.candidate.vocabTerm = term;
    p.candidate.spanLength = static_cast<std::int64_t>(span.size());
    // The move comes last for the span: its front and size are read above, and would be lost if
    // this line ran earlier. The term is likewise copied into the candidate before it is moved
    // into the result.
    p.candidate.spanIndices = std::move(span);
    p.result.shouldReplace = true;
    p.result.comparisonWasPerformed = true;
    p.result.replacement = std::move(term);
    // Only the pending entry's own similarity is set; the one inside the candidate keeps its
    // default.
    p.similarity = similarity;
    return p;
}

// Returns the replacement texts in the order arbitration accepted them, so a test can check both
// who won and in what order.
std::vector<std::string> accepted(const std::vector<Pending>& list, const std::set<std::int64_t>& occupied = {}) {
    std::vector<std::string> terms;
    for (const auto& p : VocabularyRescorer::arbitratePendingReplacements(list, occupied).accepted) terms.push_back(p.result.replacement);
    return terms;
}

// The bucket numbers quoted here fit similarity times 20, rounded to the nearest whole number:
// 0.84 gives 16.8 and 0.86 gives 17.2, both 17, while 0.874 gives 17.48 and 0.876 gives 17.52,
// which fall on either side of the edge.
TEST(RescorerArbitration, SimilarityBucketsThenShorterSpansThenSimilarity) {
    using List = std::vector<std::string>;
    // 0.86 and 0.84 share bucket 17: the one-word span wins whatever the order.
    EXPECT_EQ(accepted({pending(0.84f, {3, 4}, "two"), pending(0.86f, {3}, "one")}), List{"one"});
    EXPECT_EQ(accepted({pending(0.86f, {3}, "one"), pending(0.84f, {3, 4}, "two")}), List{"one"});
    // 0.874 is bucket 17, 0.876 bucket 18: the higher bucket wins whatever its span.
    EXPECT_EQ(accepted({pending(0.874f, {3}, "one"), pending(0.876f, {3, 4}, "two")}), List{"two"});
    // Same bucket and span: the higher similarity; then the order of collection.
    EXPECT_EQ(accepted({pending(0.86f, {2}, "low"), pending(0.87f, {2}, "high")}), List{"high"});
    EXPECT_EQ(accepted({pending(0.86f, {2}, "first"), pending(0.86f, {2}, "second")}), List{"first"});
    // Disjoint spans all stand, in arbitration order; occupied words are never taken.
    EXPECT_EQ(accepted({pending(0.6f, {0}, "a"), pending(0.9f, {5, 6}, "b"), pending(0.7f, {2}, "c")}), (List{"b", "c", "a"}));
    // One occupied word is enough to drop a whole span: {1, 2} loses to the occupied 2 despite its
    // 0.9, and {3} stands.
    EXPECT_EQ(accepted({pending(0.9f, {1, 2}, "a"), pending(0.6f, {3}, "b")}, {2}), List{"b"});
}

// Two overlapping candidates both passed their comparison and start as applied. Finalization has
// to write the winner into the words and turn the loser's outcome into superseded.
TEST(RescorerFinalization, AppliesAcceptedReplacementsAndSettlesOutcomes) {
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({ts::fixtureTerm("kessel")}));
    std::vector<VocabularyRescorer::ModifiedWord> words{{"the", 0, 0.2}, {"kes", 0.2, 0.4}, {"sel", 0.4, 0.6}, {"kestrel", 0.6, 1.0}};
    std::set<std::int64_t> replaced;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    VocabularyRescorer::CandidateEvidenceCollector collector;
    for (const auto outcome : {Outcome::applied, Outcome::applied, Outcome::rejectedByComparison, Outcome::unavailableEvidence}) {
        VocabularyRescorer::CandidateEvidence e;
        // The ID is the entry's position in the collector. The pending replacements below refer to
        // entries 0 and 1 this way, which is how finalization finds the evidence to update.
        e.candidateID = static_cast<std::int64_t>(collector.candidates.size());
        e.comparisonPassed = outcome == Outcome::applied;
        e.legacyOutcome = outcome;
        collector.candidates.push_back(e);
    }
    auto two = pending(0.9f, {1, 2}, "Kessel", 0);
    two.candidate.originalPhrase = "kes sel";
    two.result.originalScore = -12.5f;
    two.result.boostedVocabScore = 4.25f;
    two.result.reason = "why";
    // Shares word 2 with the other span. At 0.7 against 0.9 it falls in bucket 14 against 18, and
    // it is passed in first below, so its loss cannot come from the order of collection.
    const auto loser = pending(0.7f, {2, 3}, "kessel", 1);

    // The words, the replaced indices, the replacement list and the collector are all updated in
    // place, besides the returned output.
    const auto output = rescorer.finalizeReplacements({loser, two}, words, replaced, replacements, &collector);
    // The emptied word leaves no extra space in the joined text.
    EXPECT_EQ(output.text, "the Kessel kestrel");
    EXPECT_TRUE(output.wasModified);
    EXPECT_TRUE(output.detectedTerms.empty());
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0], (VocabularyRescorer::RescoringResult{"kes sel", -12.5f, "Kessel", 4.25f, true, "why"}));
    EXPECT_EQ(replacements, output.replacements);
    EXPECT_EQ(replaced, (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(words[1].word, "Kessel");
    // The replacement goes into the first word of the span and the others become empty instead of
    // being erased, so the indices of later words stay valid.
    EXPECT_EQ(words[2].word, "");
    EXPECT_EQ(words[2].startTime, 0.4);  // times stay
    std::vector<Outcome> outcomes;
    for (const auto& e : collector.candidates) outcomes.push_back(e.legacyOutcome);
    // Only entry 1 changes. The rejected and unavailable entries had no pending replacement, so
    // their outcomes are left as recorded.
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::applied, Outcome::supersededByOverlap, Outcome::rejectedByComparison,
                                              Outcome::unavailableEvidence}));
}

// A detection first takes the words its interval overlaps or touches. Only when there are none
// does it fall back to the word with the nearest centre, and then only within the given distance.
TEST(RescorerFinalization, WordsUnderADetection) {
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({ts::fixtureTerm("kessel")}));
    // The centres are 0.25, 0.8, 1.7, 3.0 and 6.5. For 2.0-2.3, centred on 2.15, word 2 is 0.45
    // away and word 3 is 0.85 away, so word 2 is taken.
    const std::vector<Word> words{{"a", 0.0, 0.5}, {"b", 0.6, 1.0}, {"c", 1.5, 1.9}, {"d", 2.5, 3.5}, {"e", 6.25, 6.75}};
    const struct {
        double a, b;
        std::vector<std::int64_t> indices;
    } cases[] = {
        {0.1, 0.2, {0}},
        {0.5, 0.6, {0, 1}},     // both boundaries touch
        {0.2, 3.0, {0, 1, 2, 3}},
        {2.0, 2.3, {2}},        // a gap: the nearer centre, 0.45 s away
        {4.5, 5.0, {}},         // a long pause: no word within 0.5 s
        {5.875, 6.125, {4}},    // centres 0.5 s apart exactly
        {5.75, 6.0, {}},        // 0.625 s
        {1.0, 1.0, {}},         // empty interval
        {2.0, 1.0, {}},
    };
    // The last argument is the largest allowed distance between centres, and it is inclusive: 6.0
    // to 6.5 is accepted. An empty or reversed interval gives nothing, even at 1.0, where it would
    // touch the end of word 1.
    for (const auto& c : cases) EXPECT_EQ(rescorer.wordIndices(words, c.a, c.b, 0.5), c.indices) << c.a << "-" << c.b;
    EXPECT_TRUE(rescorer.wordIndices({}, 0.0, 1.0, 0.5).empty());
    // Collected words stop at the first gap in their indices.
    const std::vector<Word> nested{{"long", 0.0, 3.0}, {"short", 1.0, 1.5}, {"late", 2.0, 3.0}};
    // 2.0-2.5 overlaps words 0 and 2 but not word 1, which ends at 1.5. Taking both would make a
    // span with a hole in it, so only the leading run is kept.
    EXPECT_EQ(rescorer.wordIndices(nested, 2.0, 2.5, 0.5), (std::vector<std::int64_t>{0}));

    // The centres are 0.5 and 2.5, each 1.0 away from 1.5.
    const auto nearest = VocabularyRescorer::nearestWord({{"x", 0, 1}, {"y", 2, 3}}, 1.5);
    ASSERT_TRUE(nearest.has_value());
    EXPECT_EQ(nearest->index, 0);  // a tie keeps the earlier word
    EXPECT_DOUBLE_EQ(nearest->delta, 1.0);
    EXPECT_FALSE(VocabularyRescorer::nearestWord({}, 1.0).has_value());
}

// A reason that shows a comparison is replaced by a fixed sentence, and the two flags choose
// between rejected, passed and unavailable. A reason without a comparison is kept as it is: "x >
// y" counts as one, while "a>b", with no spaces around the sign, does not.
TEST(RescorerEvidence, ReasonsWithoutFiniteScores) {
    const struct {
        std::string legacy;
        bool performed, passed;
        std::string reason;
    } cases[] = {
        {"No tokenizer available", false, false, "No tokenizer available"},
        {"CTC-vs-CTC: 'a'=-inf <= 'b'=-3.00", true, false, "CTC comparison rejected: one or more finite diagnostic scores were unavailable"},
        {"CTC-vs-CTC: 'a'=1.00 > 'b'=-inf", true, true, "CTC comparison passed: one or more finite diagnostic scores were unavailable"},
        {"x > y", false, false, "CTC comparison unavailable: required finite score evidence was missing"},
        {"a>b", true, true, "a>b"},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason(c.legacy, c.performed, c.passed), c.reason);
}

// One full candidate is recorded and compared field by field, then single fields are changed to
// see which parts of the evidence fall away.
TEST(RescorerEvidence, RecordsEveryFieldAndTheTextRange) {
    VocabularyRescorer::CTCMatchCandidate candidate;
    candidate.origin = Origin::termCentricMultiWord;
    candidate.originalPhrase = "kes sel,";
    candidate.vocabTerm = "Kessel";
    candidate.matchedAlias = "kes sel";
    candidate.similarity = 0.8f;
    candidate.spanLength = 2;
    // Inclusive indices {1, 2} become the half-open range {1, 3} in the evidence.
    candidate.spanIndices = {1, 2};
    candidate.tokenRange = Range{1, 3};
    candidate.spanStartTime = 0.5;
    candidate.spanEndTime = 1.5;
    VocabularyRescorer::CTCMatchResult result;
    result.shouldReplace = true;
    result.comparisonWasPerformed = true;
    result.rawVocabularyCTCScore = -0.5f;
    result.rawOriginalCTCScore = -9.0f;
    result.effectiveBoost = 4.5f;
    // The figures agree with the fields above: -0.5 plus the boost of 4.5 is 4.00 for the term,
    // while the original stays at its raw -9.00.
    result.reason = "CTC-vs-CTC (multi-word): 'Kessel'=4.00 > 'kes sel,'=-9.00";

    // Without a collector nothing is recorded and there is no ID to return.
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, result, nullptr), std::nullopt);

    // Ranges count UTF-8 bytes, not characters. Each accented letter takes two bytes, so the first
    // word fills bytes 0-5, the space is byte 6, "kes" starts at 7 and "sel" ends before 14.
    const std::string text = "\u00c9t\u00e9: kes sel, dit-il";
    const std::vector<std::string> words{"\u00c9t\u00e9:", "kes", "sel,", "dit-il"};
    VocabularyRescorer::CandidateEvidenceCollector collector{text, words, VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words), {}};
    // Two blank entries are placed first so that the next ID must be 2, the collector's size
    // before the append.
    collector.candidates.resize(2);
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, result, &collector), 2);
    const auto& e = collector.candidates.back();
    // The text range ends at 14, before the comma, although the recorded phrase keeps it. The
    // outcome is applied at this stage because the comparison passed; overlaps are settled later,
    // in finalization.
    VocabularyRescorer::CandidateEvidence expected{2, Origin::termCentricMultiWord, "kes sel,", "Kessel", "kes sel", 0.8f, -0.5f, -9.0f,
                                                   4.5f, Range{1, 3}, Range{1, 3}, Range{7, 14}, 0.5, 1.5, true, Outcome::applied,
                                                   result.reason};
    EXPECT_EQ(e, expected);
    EXPECT_EQ(text.substr(7, 7), "kes sel");

    // Each call works on copies of the candidate and result and on a new collector, so one change
    // cannot leak into the next case. The aligned ranges are reused because the text and words
    // stay the same.
    const auto record = [&](auto change) {
        auto c = candidate;
        auto r = result;
        change(c, r);
        VocabularyRescorer::CandidateEvidenceCollector fresh{text, words, collector.baseWordUTF8Ranges, {}};
        VocabularyRescorer::recordCandidateEvidence(c, r, &fresh);
        return fresh.candidates.front();
    };
    // Words not in a row: no word range, so no text range.
    const auto scattered = record([](auto& c, auto&) { c.spanIndices = {1, 3}; });
    // The word range is not optional, so an empty {0, 0} stands for "none" here, while the text
    // range is simply absent.
    EXPECT_EQ(scattered.wordRange, (Range{0, 0}));
    EXPECT_FALSE(scattered.baseTextUTF8Range.has_value());
    // A phrase that does not read as the text there: no text range.
    EXPECT_FALSE(record([](auto& c, auto&) { c.originalPhrase = "kes sol"; }).baseTextUTF8Range.has_value());
    // Past the words: none either.
    EXPECT_FALSE(record([](auto& c, auto&) { c.spanIndices = {3, 4}; }).baseTextUTF8Range.has_value());
    // A term score of -inf: the comparison failed and the evidence says why without numbers.
    const auto failed = record([](auto&, auto& r) {
        // The result still says a comparison was performed, so this ends as rejected and not as
        // unavailable evidence.
        r.shouldReplace = false;
        r.rawVocabularyCTCScore = std::nullopt;
        r.reason = "CTC-vs-CTC (multi-word): 'Kessel'=-inf <= 'kes sel,'=-9.00";
    });
    EXPECT_EQ(failed.legacyOutcome, Outcome::rejectedByComparison);
    EXPECT_FALSE(failed.comparisonPassed);
    EXPECT_EQ(failed.reason, "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    // Times that are not finite are left out; a NaN score too.
    const auto odd = record([](auto& c, auto& r) {
        c.spanEndTime = std::numeric_limits<double>::infinity();
        // The boost becomes NaN while both raw scores stay finite.
        r.effectiveBoost = std::numeric_limits<float>::quiet_NaN();
    });
    EXPECT_FALSE(odd.endTime.has_value());
    EXPECT_FALSE(odd.effectiveBoost.has_value());
    // One unusable score is enough to replace the numeric reason, and the candidate still counts
    // as passed because the result's decision was not touched.
    EXPECT_EQ(odd.reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
}

// --- Whole rescoring over audio: the generated CTC model hears what the
// test spells, the recogniser's words are what the test writes.

using ts::Heard;

// What the rescorer receives: tokens and transcript carry the written words, while the log
// probabilities and frame duration come from the audio.
struct Utterance {
    std::vector<TokenTiming> tokens;
    std::string transcript;
    nimbrel::CtcLogProbs logProbs;
    double frameDuration = 0;
};

// Joins the two sides of a test case. The spotter runs for a single term, but only its log
// probabilities and frame duration are kept; its detections are dropped, and the rescorer works
// from the scores.
Utterance utterance(const std::vector<Heard>& pieces, const CustomVocabularyTerm& spottedTerm) {
    const auto heard = ts::heardStretch(pieces);
    Utterance u{heard.tokens, heard.transcript, {}, 0};
    // The spotter runs the models over the audio, as the boosting session does.
    const auto audio = ts::ctcAudio(heard.path);
    const auto spotted = ts::rescorerSpotter().spotKeywordsWithLogProbs(audio, ts::fixtureVocabulary({spottedTerm}));
    u.logProbs = spotted.logProbs;
    u.frameDuration = spotted.frameDuration;
    return u;
}

// The defaults match the values given directly to ctcTokenEvaluateCandidates in the tests below.
// Change them together, or the evidence no longer describes the same run as the text.
VocabularyRescorer::RescoreOutput rescore(const VocabularyRescorer& rescorer, const Utterance& u, float minSimilarity = 0.52f) {
    return rescorer.ctcTokenRescore(u.transcript, u.tokens, u.logProbs, u.frameDuration, 4.5f, 0.5, minSimilarity);
}

TEST(RescorerEndToEnd, MisheardTermIsReplacedOnlyWhenTheAudioSpellsIt) {
    const auto term = ts::fixtureTerm("Kubernetes");
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({term}));
    // The cases come in pairs with the same written words and different audio, so only the sound
    // can explain why one transcript changes and the other stays.
    const struct {
        const char* label;
        std::vector<Heard> pieces;
        std::string text;
    } cases[] = {
        {"two words for the term", {{"the call with", "the call with"}, {"kubernetes", "cooper netties"}, {"today", "today"}},
         "the call with Kubernetes today"},
        {"two words as spoken", {{"the call with", "the call with"}, {"cooper netties", "cooper netties"}, {"today", "today"}},
         "the call with cooper netties today"},
        {"a clipped word", {{"the team and", "the team and"}, {"kubernetes", "kuber"}}, "the team and Kubernetes"},
        {"a clipped word as spoken", {{"the team and", "the team and"}, {"kuber", "kuber"}}, "the team and kuber"},
    };
    for (const auto& c : cases) {
        const auto u = utterance(c.pieces, term);
        // Empty log probabilities would leave the rescorer nothing to compare, and the cases that
        // expect no change would then pass for the wrong reason.
        ASSERT_FALSE(u.logProbs.empty()) << c.label;
        EXPECT_NEAR(u.frameDuration, 0.08, 0.004) << c.label;
        const auto output = rescore(rescorer, u);
        EXPECT_EQ(output.text, c.text) << c.label;
        // The modified flag and the number of replacements are both derived from whether the
        // expected text differs from the transcript, so an unchanged case must also report no
        // replacement.
        EXPECT_EQ(output.wasModified, c.text != u.transcript) << c.label;
        EXPECT_EQ(output.replacements.size(), c.text != u.transcript ? 1u : 0u) << c.label;
    }

    // The record of the two-word replacement; the spotter found what the words' text could not.
    const auto u = utterance({{"the call with", "the call with"}, {"kubernetes", "cooper netties"}, {"today", "today"}}, term);
    const auto output = rescore(rescorer, u);
    ASSERT_EQ(output.replacements.size(), 1u);
    const auto& r = output.replacements[0];
    EXPECT_EQ(r.originalWord, "cooper netties");
    EXPECT_EQ(r.replacementWord, "Kubernetes");
    EXPECT_TRUE(r.shouldReplace);
    EXPECT_TRUE(r.reason.starts_with("CTC-vs-CTC (multi-word): 'Kubernetes'=")) << r.reason;
    // Both scores are in the record, and the term's must be strictly higher for the replacement to
    // stand.
    EXPECT_LT(r.originalScore, *r.replacementScore);
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(u.transcript, u.tokens, u.logProbs, u.frameDuration, 4.5f, 0.5, 0.52f);
    const auto applied = std::find_if(evidence.candidates.begin(), evidence.candidates.end(),
                                      [](const auto& e) { return e.legacyOutcome == Outcome::applied; });
    // Stops the test here if nothing was applied, since the iterator is dereferenced next.
    ASSERT_NE(applied, evidence.candidates.end());
    EXPECT_EQ(applied->origin, Origin::spotterRescue);
    // "cooper" and "netties" are words 3 and 4 of the transcript, and the upper bound is
    // exclusive.
    EXPECT_EQ(applied->wordRange, (Range{3, 5}));

    // Without the rescue the words are too unlike the term to be proposed.
    auto noRescue = rescorer;
    // The option is changed on a copy, so the rescorer used above keeps its configuration.
    noRescue.config.spotterRescueEnabled = false;
    EXPECT_EQ(rescore(noRescue, u).text, u.transcript);
}

// The term "orvanta" is stored in lower case but replaces a capitalised word, so the output takes
// the capital. An alias match writes the canonical term "Nimbrel", not the alias.
TEST(RescorerEndToEnd, MisspeltNamesAndAliasesKeepTheWrittenCapital) {
    const auto orvanta = ts::fixtureTerm("orvanta");
    const auto nimbrel = ts::fixtureTerm("Nimbrel", {"nimble"});
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({orvanta, nimbrel}));
    // "Orvanto" differs from the term in one letter of seven, which gives 6/7 or 0.857. The log
    // probabilities were computed while spotting "orvanta" alone, yet they serve to score both
    // terms.
    const auto u = utterance({{"orvanta", "Orvanto"}, {"and", "and"}, {"nimbrel", "nimble"}, {"today", "today"}}, orvanta);
    const auto output = rescore(rescorer, u);
    EXPECT_EQ(output.text, "Orvanta and Nimbrel today");
    ASSERT_EQ(output.replacements.size(), 2u);
    // In arbitration order: the alias matches exactly (bucket 20), the name at 0.857 (bucket 17).
    EXPECT_EQ(output.replacements[0].originalWord, "nimble");
    EXPECT_EQ(output.replacements[1].originalWord, "Orvanto");

    // Spoken as written: both stay.
    const auto same = utterance({{"orvanto", "Orvanto"}, {"and", "and"}, {"nimble", "nimble"}}, orvanta);
    EXPECT_EQ(rescore(rescorer, same).text, "Orvanto and nimble");

    // The text and the records are the same with and without evidence.
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(u.transcript, u.tokens, u.logProbs, u.frameDuration, 4.5f, 0.5, 0.52f);
    std::size_t applied = 0;
    for (const auto& e : evidence.candidates) applied += e.legacyOutcome == Outcome::applied ? 1 : 0;
    // Matches the two replacements in the rescored output, so evaluating candidates reaches the
    // same decisions.
    EXPECT_EQ(applied, 2u);
    const auto alias = std::find_if(evidence.candidates.begin(), evidence.candidates.end(),
                                    [](const auto& e) { return e.canonicalTerm == "Nimbrel" && e.legacyOutcome == Outcome::applied; });
    ASSERT_NE(alias, evidence.candidates.end());
    EXPECT_EQ(alias->matchedAlias, "nimble");
    // Similarity is measured against the alias, which equals the written word, and not against the
    // longer canonical term.
    EXPECT_EQ(alias->similarity, 1.0f);
}

// A one-word term is also the start of a two-word term, so both want the word "halvina" and only
// one may have it. "kessle" then stays as written, because "kessel" alone is not in this
// vocabulary.
TEST(RescorerEndToEnd, OverlappingCandidatesAreArbitrated) {
    const auto word = ts::fixtureTerm("halvena");
    const auto phrase = ts::fixtureTerm("halvena kessel");
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({word, phrase}));
    // The pair has three letters wrong out of fourteen characters, 11/14 or 0.786, against one
    // wrong out of seven for the single word.
    const auto u = utterance({{"the", "the"}, {"halvena kessel", "halvina kessle"}}, phrase);
    // "halvina" is 0.857 like its term (bucket 17), the pair 0.786 (bucket 16): the one word wins.
    EXPECT_EQ(rescore(rescorer, u).text, "the halvena kessle");
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(u.transcript, u.tokens, u.logProbs, u.frameDuration, 4.5f, 0.5, 0.52f);
    // The spotter also hears both terms there; its candidates lose to the pass's equal ones.
    std::size_t superseded = 0, applied = 0;
    for (const auto& e : evidence.candidates) {
        // Candidates that failed their comparison never reached arbitration, so their outcomes say
        // nothing about overlap.
        if (!e.comparisonPassed) continue;
        if (e.legacyOutcome == Outcome::applied) {
            ++applied;
            EXPECT_EQ(e.canonicalTerm, "halvena");
            EXPECT_EQ(e.basePhrase, "halvina");
            EXPECT_EQ(e.origin, Origin::termCentricSingleWord);
        } else {
            EXPECT_EQ(e.legacyOutcome, Outcome::supersededByOverlap);
            // Counts only the losing phrase. A second "halvena" candidate from the spotter may be
            // superseded as well and must not satisfy the check below.
            superseded += e.canonicalTerm == "halvena kessel" ? 1 : 0;
        }
    }
    EXPECT_EQ(applied, 1u);
    // A lower bound, because the regular pass and the spotter can each propose the phrase.
    EXPECT_GE(superseded, 1u);
}

TEST(RescorerEndToEnd, EvidenceLocatesTheWordsInTheTranscript) {
    const auto term = ts::fixtureTerm("Kubernetes");
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({term}));
    auto u = utterance({{"and", "R\u00e9union avec"}, {"kubernetes", "\u00abcooper netties\u00bb,"}, {"today", "\u00e9quipe"}}, term);
    // The second space makes the transcript differ from its words joined by single spaces, so byte
    // ranges have to be found in the real text and cannot be summed from word lengths.
    u.transcript = "R\u00e9union  avec \u00abcooper netties\u00bb, \u00e9quipe";
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(u.transcript, u.tokens, u.logProbs, u.frameDuration, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(evidence.baseText, u.transcript);
    EXPECT_EQ(evidence.baseWords,
              (std::vector<std::string>{"R\u00e9union", "avec", "\u00abcooper", "netties\u00bb,", "\u00e9quipe"}));
    const auto rescue = std::find_if(evidence.candidates.begin(), evidence.candidates.end(),
                                     [](const auto& e) { return e.origin == Origin::spotterRescue; });
    ASSERT_NE(rescue, evidence.candidates.end());
    EXPECT_EQ(rescue->basePhrase, "\u00abcooper netties\u00bb,");
    EXPECT_EQ(rescue->wordRange, (Range{2, 4}));
    ASSERT_TRUE(rescue->baseTextUTF8Range.has_value());
    const auto range = *rescue->baseTextUTF8Range;
    // The accented letter and the opening guillemet take two bytes each, which puts the range at
    // 17-31: fourteen bytes, without the guillemets or the comma that the base phrase keeps.
    EXPECT_EQ(u.transcript.substr(static_cast<std::size_t>(range.lowerBound), static_cast<std::size_t>(range.upperBound - range.lowerBound)),
              "cooper netties");
    EXPECT_EQ(rescue->tokenRange, (Range{2, 4}));
    ASSERT_TRUE(rescue->startTime && rescue->endTime);
    EXPECT_LT(*rescue->startTime, *rescue->endTime);
    // IDs equal positions in the list, which lets a replacement be traced back to its evidence.
    for (std::size_t i = 0; i < evidence.candidates.size(); ++i) EXPECT_EQ(evidence.candidates[i].candidateID, static_cast<std::int64_t>(i));
    // The output is put together from words again: the double space becomes one, and the
    // punctuation attached to the replaced words goes with them.
    EXPECT_EQ(rescore(rescorer, u).text, "R\u00e9union avec Kubernetes \u00e9quipe");
}

TEST(RescorerEndToEnd, SpotterRescueLeavesStopwordsAndRepeatsAlone) {
    const auto term = ts::fixtureTerm("kessel");
    // The lambda below holds this by reference and builds a new rescorer on each call, so later
    // changes to the floors apply to the calls that follow them.
    auto floors = VocabularyRescorer::Config{};
    const auto rescued = [&](const std::vector<Heard>& pieces) {
        auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({term}), floors);
        const auto u = utterance(pieces, term);
        const auto evidence = rescorer.ctcTokenEvaluateCandidates(u.transcript, u.tokens, u.logProbs, u.frameDuration, 4.5f, 0.5, 0.52f);
        std::vector<std::string> phrases;
        // Collects the phrases the rescue proposed, whatever their outcome, so an empty list means
        // that nothing was proposed at all.
        for (const auto& e : evidence.candidates)
            if (e.origin == Origin::spotterRescue) phrases.push_back(e.basePhrase);
        return phrases;
    };
    using List = std::vector<std::string>;
    EXPECT_EQ(rescued({{"call", "call"}, {"kessel", "the"}, {"today", "today"}}), List{});
    EXPECT_EQ(rescued({{"call", "call"}, {"kessel", "in the"}, {"today", "today"}}), List{});
    // One word outside the stopwords is enough for the span to be proposed, and the whole span is
    // kept, "in" included.
    EXPECT_EQ(rescued({{"call", "call"}, {"kessel", "in castle"}, {"today", "today"}}), List{"in castle"});
    // Spans of several words have a floor of their own ("in castle" is 0.222 like "kessel").
    floors.spotterRescueMinSimilarity = 0.9f;
    // 0.9 is far above 0.222, yet the span is still proposed, so this floor covers single words
    // only. The multi-word floor of 0.3 then removes it.
    EXPECT_EQ(rescued({{"call", "call"}, {"kessel", "in castle"}, {"today", "today"}}), List{"in castle"});
    floors.spotterRescueMultiWordMinSimilarity = 0.3f;
    EXPECT_EQ(rescued({{"call", "call"}, {"kessel", "in castle"}, {"today", "today"}}), List{});
    // Back to the defaults, because the next case has the single word "castle", which a floor of
    // 0.9 would hold back.
    floors = {};
    // Heard twice under one long word: the stronger detection is the only one looked at.
    EXPECT_EQ(rescued({{"call", "call"}, {"kessel the call kessel", "castle"}}), List{"castle"});
}

// Term texts are personal data: only debug lines may carry them.
class TypedLog : public nimbrel::AppLogger::SystemLog {
public:
    // Accepts every type so that nothing is filtered here; a line logged at the wrong level must
    // reach the checks.
    bool isEnabled(nimbrel::AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string& category, nimbrel::AppLogger::LogType type, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({category, type, message});
    }
    struct Line {
        std::string category;
        nimbrel::AppLogger::LogType type;
        std::string message;
    };
    // Returns a copy made under the lock, so a caller can walk through the lines while others are
    // still being written.
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Mutable because the const reader has to lock it too.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// The same rescoring runs twice with logging open down to debug level, first with debug mode off
// and then on. The text must not change; only the second run may add lines in the rescorer's
// category.
TEST(RescorerEndToEnd, DebugLinesOnlyInDebugModeAndOnlyAtDebugLevel) {
    const auto captured = std::make_shared<TypedLog>();
    // The level is shared by the whole process, so it is kept here and restored below for the
    // other tests.
    const auto previousLevel = nimbrel::AppLogger::minimumLevel();
    nimbrel::AppLogger::setMinimumLevel(nimbrel::AppLogger::Level::debug);
    nimbrel::AppLogger::setSystemLog(captured);
    const auto term = ts::fixtureTerm("Kubernetes");
    auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({term}));
    const auto u = utterance({{"kubernetes", "cooper netties"}}, term);
    EXPECT_EQ(rescore(rescorer, u).text, "Kubernetes");
    // The sink was installed before the audio was processed, so it may hold lines from other
    // categories; only the rescorer's own count.
    for (const auto& line : captured->lines()) EXPECT_NE(line.category, "VocabularyRescorer") << line.message;
    rescorer.debugMode = true;
    EXPECT_EQ(rescore(rescorer, u).text, "Kubernetes");
    // The logger is reset before the remaining checks, which need only the captured copy.
    nimbrel::AppLogger::setSystemLog(nullptr);
    nimbrel::AppLogger::setMinimumLevel(previousLevel);
    bool namesTheTerm = false;
    for (const auto& line : captured->lines()) {
        if (line.category != "VocabularyRescorer") continue;
        EXPECT_EQ(line.type, nimbrel::AppLogger::LogType::debug) << line.message;
        namesTheTerm = namesTheTerm || line.message.find("Kubernetes") != std::string::npos;
    }
    // Without this the level check above would also pass if debug mode wrote nothing, or never
    // mentioned the term.
    EXPECT_TRUE(namesTheTerm);
}

}  // namespace RescorerEndToEndTests
