/*
 * Scores vocabulary terms against the words already in a transcript and checks when a term may
 * take their place. Hand-built candidates and synthetic log probabilities go into
 * evaluateCTCMatch, which searches a frame window around the span, scores both spellings there and
 * adds the boost to the term's side. Its result carries the decision, the raw scores, the boost
 * and a reason text, and the tests check that these agree with each other. Two tests also run the
 * whole pass over a timed transcript. The last ones call the boost, token range, length ratio and
 * stopword rules directly.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/tests/support/RescorerTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace RescorerEvaluationTests {

using nimbrel::VocabularyRescorer;
using Candidate = VocabularyRescorer::CTCMatchCandidate;
using Range = VocabularyRescorer::IndexRange;
namespace ts = nimbrel::testsupport;

// Seconds per frame. The window edges worked out in these tests assume 0.08, so another value
// would move the frames on which tokens must be placed.
constexpr double frame = ts::kRescorerFrameDuration;

// Builds the candidate by hand, so a test can pair a phrase and a term that no pass would have to
// propose. The tokens come from the term alone, and the span covers words 0 up to span - 1: a span
// of 2 gives the indices 0 and 1.
Candidate candidate(const std::string& phrase, const std::string& term, double start, double end, std::int64_t span = 1) {
    Candidate c;
    c.origin = VocabularyRescorer::CandidateOrigin::termCentricSingleWord;
    c.originalPhrase = phrase;
    c.vocabTerm = term;
    c.vocabTokens = ts::encoded(term);
    c.similarity = 0.7f;
    c.spanLength = span;
    for (std::int64_t i = 0; i < span; ++i) c.spanIndices.push_back(i);
    c.spanStartTime = start;
    c.spanEndTime = end;
    return c;
}

// Formats scores the way the reason text does, so expected reasons can be built from a result's
// own fields. The longest finite float needs a sign, 39 digits and two decimals, 43 characters,
// which leaves room in the buffer.
std::string twoDecimals(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

// Built on the first call and then shared by the tests, which is why it is handed out as const. A
// test that needs other settings has to build its own rescorer.
const VocabularyRescorer& kesselRescorer() {
    static const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({ts::fixtureTerm("kessel")}));
    return rescorer;
}

// The term is found only when both of its tokens lie inside the search
// window: 1.00-1.40 s at 80 ms with a 0.5 s margin searches frames 6 ..< 23.
TEST(RescorerEvaluation, SearchWindowFollowsTheSpanAndMargin) {
    const auto kes = ts::ctcTokenId("\u2581kes");
    const auto sel = ts::ctcTokenId("sel");
    // Each row puts the two tokens on the edge frames of the window or one frame outside. For the
    // first rows the edges are (1.00 - 0.5) / 0.08 = 6.25 and (1.40 + 0.5) / 0.08 = 23.75, both
    // rounded down, with the end exclusive. For the span 0.16-0.40 the start is negative and
    // becomes 0, and the end is 0.90 / 0.08 = 11.25, so frame 10 counts and frame 11 does not.
    const struct {
        const char* label;
        std::int64_t frames, first, last;
        double start, end;
        bool found;
    } cases[] = {
        {"both inside", 40, 6, 22, 1.00, 1.40, true},
        {"first token one frame early", 40, 5, 22, 1.00, 1.40, false},
        {"last token one frame late", 40, 6, 23, 1.00, 1.40, false},
        {"window clipped to the frames", 20, 6, 19, 1.00, 1.40, true},
        {"margin wider than the start: from frame 0", 40, 0, 10, 0.16, 0.40, true},
        {"nothing before frame 0 counts either", 40, 0, 11, 0.16, 0.40, false},
    };
    for (const auto& c : cases) {
        const auto logProbs = ts::placedLogProbs(c.frames, {{c.first, kes}, {c.last, sel}});
        const auto result = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", c.start, c.end), logProbs, frame, 4.5f, 0.5);
        // A token outside the window still leaves a finite, poor score, because the window has
        // room for two tokens. The wide gap between the limits -1 and -5 tells a hit from a miss
        // without fixing exact scores.
        ASSERT_TRUE(result.rawVocabularyCTCScore.has_value()) << c.label;
        if (c.found)
            EXPECT_GT(*result.rawVocabularyCTCScore, -1.0f) << c.label;
        else
            EXPECT_LT(*result.rawVocabularyCTCScore, -5.0f) << c.label;
    }
}

TEST(RescorerEvaluation, TermWinsOnlyWhenItsBoostedScoreIsStrictlyGreater) {
    const auto logProbs = ts::spokenLogProbs(40, {{"kessel", 8}});
    const auto spoken = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", 0.5, 1.3), logProbs, frame, 4.5f, 0.5);
    EXPECT_TRUE(spoken.shouldReplace);
    EXPECT_TRUE(spoken.comparisonWasPerformed);
    EXPECT_EQ(spoken.replacement, "kessel");
    EXPECT_FLOAT_EQ(spoken.boostedVocabScore, *spoken.rawVocabularyCTCScore + 4.5f);
    // The boost arrives unscaled because "kessel" is two tokens, and the adaptive rule starts to
    // raise it above three.
    EXPECT_EQ(spoken.effectiveBoost, 4.5f);
    // The optional raw score is filled only when a comparison took place; here it must be the same
    // number that was compared.
    EXPECT_EQ(spoken.rawOriginalCTCScore, spoken.originalScore);
    EXPECT_EQ(spoken.reason, "CTC-vs-CTC: 'kessel'=" + twoDecimals(spoken.boostedVocabScore) + " > 'kestrel'=" +
                                 twoDecimals(spoken.originalScore));

    // The words as written spoken: they keep their place.
    const auto written = ts::spokenLogProbs(40, {{"kestrel", 8}});
    const auto kept = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", 0.5, 1.5), written, frame, 4.5f, 0.5);
    EXPECT_FALSE(kept.shouldReplace);
    EXPECT_TRUE(kept.comparisonWasPerformed);
    EXPECT_NE(kept.reason.find(" <= 'kestrel'="), std::string::npos) << kept.reason;

    // The term scored against itself: equal scores keep the words.
    auto same = candidate("kestrel", "kestrel", 0.5, 1.5);
    // A boost of 0 stays 0 however it is scaled by token count, so both sides hold the same score
    // and the strict comparison decides.
    const auto tie = kesselRescorer().evaluateCTCMatch(same, written, frame, 0.0f, 0.5);
    EXPECT_EQ(tie.originalScore, tie.boostedVocabScore);
    EXPECT_FALSE(tie.shouldReplace);
    EXPECT_EQ(tie.reason, "CTC-vs-CTC: 'kestrel'=" + twoDecimals(tie.boostedVocabScore) + " <= 'kestrel'=" +
                              twoDecimals(tie.originalScore));
    // The smallest push in the term's favour breaks the tie, which shows that nothing but
    // strictness held it back above.
    EXPECT_TRUE(kesselRescorer().evaluateCTCMatch(same, written, frame, 0.01f, 0.5).shouldReplace);
}

// Written words whose tokens do not fit the window score -inf: that is no
// evidence against them, so no comparison is made and nothing is replaced.
TEST(RescorerEvaluation, WrittenWordsWithoutAFiniteScoreAreNotCompared) {
    // The term starts at frame 11, the first frame of the narrow window, so it gets a finite score
    // while the written words do not.
    const auto logProbs = ts::spokenLogProbs(40, {{"kessel", 11}});
    // 1.00-1.10 s with a 0.08 s margin: frames 11 ..< 14, room for two tokens but not five.
    const auto result = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", 1.00, 1.10), logProbs, frame, 4.5f, 0.08);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_FALSE(result.comparisonWasPerformed);
    EXPECT_TRUE(std::isinf(result.originalScore));
    // The infinite value stays visible in originalScore, but the optional fields are left empty so
    // that it cannot be taken for a measured score.
    EXPECT_FALSE(result.rawOriginalCTCScore.has_value());
    EXPECT_FALSE(result.effectiveBoost.has_value());
    ASSERT_TRUE(result.rawVocabularyCTCScore.has_value());
    // Without a comparison no boost is added, so the boosted score equals the raw one.
    EXPECT_EQ(result.boostedVocabScore, *result.rawVocabularyCTCScore);
    EXPECT_EQ(result.reason, "No CTC comparison: original phrase has no finite score in the search window");

    // Through a whole pass: the transcript stays, the evidence says why.
    const auto tokens = ts::wordTokens({{"kestrel", 1.00, 1.10}});
    const auto output = kesselRescorer().ctcTokenRescore("kestrel", tokens, logProbs, frame, 4.5f, 0.08, 0.5f);
    EXPECT_EQ(output.text, "kestrel");
    EXPECT_FALSE(output.wasModified);
    const auto evidence = kesselRescorer().ctcTokenEvaluateCandidates("kestrel", tokens, logProbs, frame, 4.5f, 0.08, 0.5f);
    // Stops the test here when nothing was proposed, since the checks below read the first
    // candidate.
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::unavailableEvidence);
    EXPECT_EQ(evidence.candidates[0].reason, result.reason);
}

// Written words the spotter cannot place at all (every path through them is
// impossible) score its floor over the token count, a finite number. That is
// no evidence either: the term must not win against them.
TEST(RescorerEvaluation, WrittenWordsThatCannotBePlacedAreNotCompared) {
    // The window is frames 0 ..< 22 here, wide enough for the written words, so the score does not
    // become -inf for lack of room. Both emissions are tried because the lowest float is finite
    // and a plain test for infinity would let it through.
    const struct {
        const char* label;
        float emission;
    } cases[] = {
        {"impossible tokens", -std::numeric_limits<float>::infinity()},
        {"tokens at the float floor", std::numeric_limits<float>::lowest()},
    };
    for (const auto& c : cases) {
        auto logProbs = ts::spokenLogProbs(40, {{"kessel", 8}});
        // The first token is spared because "kessel" begins with it too. Spoiling it would ruin
        // the term's score as well, and the test would no longer show a good term held back by
        // missing evidence.
        for (auto& row : logProbs)
            for (const auto token : ts::encoded("kestrel"))
                if (token != ts::ctcTokenId("\u2581kes")) row[static_cast<std::size_t>(token)] = c.emission;
        const auto result = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", 0.5, 1.3), logProbs, frame, 4.5f, 0.5);
        EXPECT_FALSE(result.shouldReplace) << c.label;
        EXPECT_FALSE(result.comparisonWasPerformed) << c.label;
        EXPECT_FALSE(result.rawOriginalCTCScore.has_value()) << c.label;
        ASSERT_TRUE(result.rawVocabularyCTCScore.has_value()) << c.label;
        EXPECT_GT(*result.rawVocabularyCTCScore, -1.0f) << c.label;

        const auto tokens = ts::wordTokens({{"kestrel", 0.5, 1.3}});
        EXPECT_EQ(kesselRescorer().ctcTokenRescore("kestrel", tokens, logProbs, frame, 4.5f, 0.5, 0.5f).text, "kestrel") << c.label;
    }

    // A poor but real placement of the words is still compared.
    auto logProbs = ts::spokenLogProbs(40, {{"kessel", 8}});
    // Same audio and span with the emissions left as they were: the written words score badly but
    // can be placed, so the comparison runs and the term wins.
    const auto result = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", 0.5, 1.3), logProbs, frame, 4.5f, 0.5);
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_TRUE(result.shouldReplace);
}

// Every row makes one value unusable and leaves the others valid, so each is checked by itself.
// The audio does contain the term, so a replacement would show up if a bad value slipped through.
TEST(RescorerEvaluation, UnusableTimingGivesNoComparison) {
    const auto logProbs = ts::spokenLogProbs(40, {{"kessel", 8}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* label;
        double frameDuration, start, end, margin;
    } cases[] = {
        {"zero frame duration", 0.0, 0.5, 1.3, 0.5},   {"negative frame duration", -0.08, 0.5, 1.3, 0.5},
        {"NaN frame duration", nan, 0.5, 1.3, 0.5},    {"infinite frame duration", inf, 0.5, 1.3, 0.5},
        {"NaN start", frame, nan, 1.3, 0.5},           {"infinite end", frame, 0.5, inf, 0.5},
        {"infinite margin", frame, 0.5, 1.3, inf},
    };
    for (const auto& c : cases) {
        const auto result =
            kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", c.start, c.end), logProbs, c.frameDuration, 4.5f, c.margin);
        EXPECT_FALSE(result.shouldReplace) << c.label;
        EXPECT_FALSE(result.comparisonWasPerformed) << c.label;
        EXPECT_EQ(result.reason, "No CTC comparison: frame duration or span times unusable") << c.label;
        // The replacement text is filled in even when nothing is to be replaced, so callers have
        // to go by shouldReplace and not by whether there is text.
        EXPECT_EQ(result.replacement, "kessel") << c.label;
    }
    // Huge but finite times stay well defined: far past the frames, nothing fits.
    const auto far = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", 1e300, 1e300), logProbs, frame, 4.5f, 0.5);
    EXPECT_FALSE(far.shouldReplace);
    // The window holds no frames, so the term has no score either, unlike the cases where only the
    // written words lack one.
    EXPECT_FALSE(far.rawVocabularyCTCScore.has_value());
    // A margin wider than the audio searches all of it.
    const auto wide = kesselRescorer().evaluateCTCMatch(candidate("kestrel", "kessel", 3.0, 3.1), logProbs, frame, 4.5f, 1e300);
    EXPECT_TRUE(wide.shouldReplace);
}

TEST(RescorerEvaluation, WithoutATokenizerOnlyTheTermIsScored) {
    // The last argument leaves the tokenizer out. The term can still be scored because its tokens
    // travel with the candidate, while the written words would have to be encoded first.
    const auto rescorer = ts::fixtureRescorer(ts::fixtureVocabulary({ts::fixtureTerm("kessel")}), {}, false);
    const auto logProbs = ts::spokenLogProbs(40, {{"kessel", 8}});
    const auto result = rescorer.evaluateCTCMatch(candidate("kestrel", "kessel", 0.5, 1.3), logProbs, frame, 4.5f, 0.5);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_FALSE(result.comparisonWasPerformed);
    // Negative infinity stands for "not scored" here, and the optional raw score stays empty along
    // with it.
    EXPECT_EQ(result.originalScore, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(result.rawVocabularyCTCScore.has_value());
    EXPECT_GT(*result.rawVocabularyCTCScore, -1.0f);
    EXPECT_EQ(result.boostedVocabScore, *result.rawVocabularyCTCScore);
    EXPECT_FALSE(result.rawOriginalCTCScore.has_value());
    EXPECT_FALSE(result.effectiveBoost.has_value());
    EXPECT_EQ(result.replacement, "kessel");
    EXPECT_EQ(result.reason, "No tokenizer available");
}

// Stored tokens with the boundary, audio without it: the term's own
// spelling without the boundary is scored too and the better one counts.
TEST(RescorerEvaluation, BetterTokenizationWithoutTheBoundaryIsUsed) {
    // The false flag speaks the word without its leading boundary token, so the candidate's stored
    // tokens fit this audio worse than the bare spelling.
    const auto logProbs = ts::spokenLogProbs(40, {{"kessel", 8, false}});
    const auto c = candidate("kestrel", "kessel", 0.5, 1.5);
    const auto result = kesselRescorer().evaluateCTCMatch(c, logProbs, frame, 4.5f, 0.5);
    const auto alternative = ts::encodedWithoutBoundary("kessel");
    // If both spellings gave the same tokens, the checks below would pass without showing that a
    // choice was made. The later check that the stored score is lower guards against the same
    // thing.
    ASSERT_NE(alternative, c.vocabTokens);
    const auto& spotter = ts::rescorerSpotter();
    const float stored = spotter.ctcWordSpotConstrained(logProbs, c.vocabTokens, 0, 24).score;
    const float bare = spotter.ctcWordSpotConstrained(logProbs, alternative, 0, 24).score;
    ASSERT_LT(stored, bare);
    // Exact equality is meant: the result must be the bare spelling's own score, not a mix of the
    // two.
    EXPECT_EQ(result.rawVocabularyCTCScore, bare);
    // The boost follows the token count of the spelling that won, not that of the stored tokens,
    // so score and boost belong to the same tokenization.
    EXPECT_EQ(result.effectiveBoost, VocabularyRescorer::Config{}.adaptiveCbw(4.5f, static_cast<std::int64_t>(alternative.size())));
    EXPECT_TRUE(result.shouldReplace);
}

TEST(RescorerEvaluation, ReplacementTakesTheFirstWordsCapitalAndTheLabelTheSpan) {
    const auto logProbs = ts::spokenLogProbs(60, {{"kessel", 8}});
    // Only the first letter of the phrase matters. "KESTREL" gives "Kessel" and not capitals
    // throughout, a capital on the second word is ignored, and a lower-case phrase does not take
    // away a capital the term already has.
    const struct {
        std::string phrase, term;
        std::int64_t span;
        std::string replacement, label;
    } cases[] = {
        {"Kestrel", "kessel", 1, "Kessel", "CTC-vs-CTC: "},
        {"kestrel", "kessel", 1, "kessel", "CTC-vs-CTC: "},
        {"KESTREL", "kessel", 1, "Kessel", "CTC-vs-CTC: "},
        {"kestrel", "Kessel", 1, "Kessel", "CTC-vs-CTC: "},
        {"Kes trel", "kessel", 2, "Kessel", "CTC-vs-CTC (multi-word): "},
        {"kes Trel", "kessel", 2, "kessel", "CTC-vs-CTC (multi-word): "},
    };
    for (const auto& c : cases) {
        const auto result = kesselRescorer().evaluateCTCMatch(candidate(c.phrase, c.term, 0.5, 1.5, c.span), logProbs, frame, 4.5f, 0.5);
        EXPECT_EQ(result.replacement, c.replacement) << c.phrase;
        // The reason quotes the term as the vocabulary writes it, before the capital is carried
        // over: "Kestrel" is replaced by "Kessel", but the text names 'kessel'.
        EXPECT_TRUE(result.reason.starts_with(c.label + "'" + c.term + "'=")) << result.reason;
        EXPECT_TRUE(result.shouldReplace) << c.phrase;
    }
}

// Above three tokens the boost grows as 4.5 * (1 + 0.3 * log2(n / 3)): six tokens give 4.5 * 1.3 =
// 5.85 and twelve give 4.5 * 1.6 = 7.2. With adaptive thresholds off it stays 4.5 at any count.
TEST(RescorerEvaluation, AdaptiveBoost) {
    const VocabularyRescorer::Config adaptive;
    VocabularyRescorer::Config fixed;
    fixed.useAdaptiveThresholds = false;
    // Below the pivot the boost shrinks by (n / 4) squared: two tokens give 4.5 * 0.25 = 1.125. A
    // count of 0 is treated as 1, giving 4.5 / 16 = 0.28125. From the pivot on, the normal growth
    // applies again.
    VocabularyRescorer::Config tapered;
    tapered.shortTermCbwTaperPivot = 4;
    tapered.shortTermCbwTaperExponent = 2.0f;
    const struct {
        const VocabularyRescorer::Config& config;
        std::int64_t tokens;
        float boost;
    } cases[] = {
        {adaptive, 0, 4.5f},  {adaptive, 1, 4.5f},  {adaptive, 3, 4.5f},       {adaptive, 4, 4.5f * (1 + 0.3f * std::log2(4.0f / 3))},
        {adaptive, 6, 5.85f}, {adaptive, 12, 7.2f}, {fixed, 1, 4.5f},          {fixed, 12, 4.5f},
        {tapered, 2, 1.125f}, {tapered, 0, 0.28125f}, {tapered, 1, 0.28125f},  {tapered, 3, 4.5f * 0.5625f},
        {tapered, 4, 4.5f * (1 + 0.3f * std::log2(4.0f / 3))},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.config.adaptiveCbw(4.5f, c.tokens), c.boost) << c.tokens;
}

TEST(RescorerEvaluation, TokenRangeOfASpan) {
    using Word = VocabularyRescorer::WordTiming;
    // Ranges exclude their end, so neighbours join when one ends where the next begins: "d" and
    // "e" meet at 6 and give 5 ..< 8. "c" has no range, so a span that includes it has none.
    const std::vector<Word> words{{"a", 0, 0.1, Range{0, 2}}, {"b", 0.1, 0.2, Range{2, 3}}, {"c", 0.2, 0.3, std::nullopt},
                                  {"d", 0.3, 0.4, Range{5, 6}}, {"e", 0.4, 0.5, Range{6, 8}}, {"f", 0.5, 0.6, Range{9, 10}}};
    const struct {
        std::vector<std::int64_t> indices;
        std::optional<Range> range;
    } cases[] = {
        {{0}, Range{0, 2}},    {{0, 1}, Range{0, 3}},  {{3, 4}, Range{5, 8}}, {{}, std::nullopt},
        {{1, 2}, std::nullopt}, {{2}, std::nullopt},   {{4, 5}, std::nullopt},  // 8 != 9: a token in between
        {{1, 0}, std::nullopt}, {{0, 2}, std::nullopt}, {{6}, std::nullopt},    {{-1}, std::nullopt},
    };
    // A result is expected only for known words in rising order whose ranges touch. Empty,
    // reversed and out-of-bounds index lists, a negative one included, give no range instead of a
    // partial one.
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::tokenRange(c.indices, words), c.range) << c.indices.size();
}

// The third argument acts as the limit for word length over term length, and the fourth is the
// similarity asked for so far. The rules may raise that similarity but do not lower it.
TEST(RescorerEvaluation, LengthRatioAndStopwordRules) {
    const auto& r = kesselRescorer();
    // Short words against long terms need 0.8.
    EXPECT_EQ(r.checkLengthRatioRules("kub", "kubelets", 0.6f, 0.5f), 0.8f);      // 3 / 8
    EXPECT_EQ(r.checkLengthRatioRules("kubel", "kubelets", 0.6f, 0.5f), 0.5f);    // five characters
    EXPECT_EQ(r.checkLengthRatioRules("kube", "kubelet", 0.6f, 0.5f), 0.8f);      // 4 / 7 = 0.57
    EXPECT_EQ(r.checkLengthRatioRules("kube", "kubes", 0.6f, 0.5f), 0.5f);        // 4 / 5 = 0.8
    EXPECT_EQ(r.checkLengthRatioRules("kub", "kubelets", 0.6f, 0.9f), 0.9f);      // never lowered
    // Three characters in five bytes: counted in bytes the ratio would be 5 / 7 = 0.71, above the
    // limit, and the stricter 0.8 would not apply.
    EXPECT_EQ(r.checkLengthRatioRules("\u00e9t\u00e9", "kubelet", 0.6f, 0.5f), 0.8f);  // characters, not bytes
    // An empty term has no length to divide by, so the similarity comes back unchanged.
    EXPECT_EQ(r.checkLengthRatioRules("kub", "", 0.6f, 0.5f), 0.5f);

    const auto one = r.checkStopwordRules("the", 1, {"the"}, "thea", 0.5f);
    EXPECT_TRUE(one.shouldSkip);
    EXPECT_TRUE(r.checkStopwordRules("went", 1, {"went"}, "wendt", 0.5f).shouldSkip);
    const auto plain = r.checkStopwordRules("kub", 1, {"kub"}, "kubelet", 0.5f);
    EXPECT_FALSE(plain.shouldSkip);
    EXPECT_EQ(plain.adjustedMinSimilarity, 0.5f);
    EXPECT_TRUE(r.checkStopwordRules("thought", 1, {"thought"}, "thorsen", 0.5f).shouldSkip);
    // The phrase is empty on purpose: for several words the rule reads the word list. One stopword
    // in it raises the demand to 0.85 but does not rule the span out.
    const auto two = r.checkStopwordRules("", 2, {"kub", "the"}, "kubethe", 0.6f);
    EXPECT_FALSE(two.shouldSkip);
    EXPECT_EQ(two.adjustedMinSimilarity, 0.85f);
    EXPECT_EQ(r.checkStopwordRules("", 2, {"kub", "went"}, "kubwent", 0.6f).adjustedMinSimilarity, 0.6f);  // verbs count alone only
    // 0.9 is already above 0.85 and stays.
    EXPECT_EQ(r.checkStopwordRules("", 3, {"in", "the", "go"}, "x", 0.9f).adjustedMinSimilarity, 0.9f);

    // The sizes pin both sets, so adding or removing a word must be matched here. As the smaller
    // set lies inside the larger, 122 - 83 = 39 words count only when they stand alone.
    EXPECT_EQ(VocabularyRescorer::stopwords().size(), 122u);
    EXPECT_EQ(VocabularyRescorer::multiWordStopwords().size(), 83u);
    for (const auto& word : VocabularyRescorer::multiWordStopwords()) EXPECT_TRUE(VocabularyRescorer::stopwords().contains(word)) << word;
    for (const char* word : {"go", "thought", "just", "last", "great"}) EXPECT_FALSE(VocabularyRescorer::multiWordStopwords().contains(word));
}

}  // namespace RescorerEvaluationTests
