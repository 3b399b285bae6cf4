#include <gtest/gtest.h>

#include "nimbrel/ASR/Canary/CanaryKeywordBooster.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"

#include <string>
#include <vector>

namespace CanaryKeywordBoosterTests {

namespace {

using namespace nimbrel;
using namespace nimbrel::testsupport;

// The fixture's CTC models and tokenizer: the audio spells a chosen token path.
CanaryKeywordBooster booster(float minScore = -1.0f, float minSimilarity = 0.5f, bool insertOnMiss = true,
                             float insertScoreFloor = -1.0f) {
    const auto folder = ctcModelBundle();
    return CanaryKeywordBooster{CtcKeywordSpotter(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), kCtcBlankId),
                                CtcTokenizer::load(folder),
                                minScore,
                                minSimilarity,
                                0.97f,
                                insertOnMiss,
                                insertScoreFloor};
}

CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms) {
    CustomVocabularyContext context;
    context.terms = std::move(terms);
    return context;
}

// Audio of `leadingBlanks` blank frames, then the words spelled one after the other.
std::vector<float> spoken(const std::vector<std::string>& words, int leadingBlanks, std::size_t totalSamples = 0) {
    const auto tokenizer = CtcTokenizer::load(ctcModelBundle());
    std::vector<std::int64_t> tokens;
    for (const auto& word : words) {
        const auto ids = tokenizer.encode(word);
        tokens.insert(tokens.end(), ids.begin(), ids.end());
    }
    const auto path = ctcPath(tokens, leadingBlanks);
    return ctcAudio(path, totalSamples);
}

}  // namespace

CustomVocabularyTerm term(const std::string& text, const std::string& spokenAs) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, CtcTokenizer::load(ctcModelBundle()).encode(spokenAs));
}

// 10 s of audio (D = 10 s) with "orvanta" from frame `frame` on (about 0.0794 s a frame).
std::vector<float> orvantaAt(int frame) { return spoken({"orvanta"}, frame, 160000); }

TEST(CanaryKeywordBooster, WithoutADetectionTheTranscriptComesBackByteForByte) {
    const std::string transcript = "  the  call\twith orvanda ";
    const auto vocab = vocabulary({term("orvanta", "orvanta")});
    // Silence, no audio, and a detection below the minimum score.
    EXPECT_EQ(booster().boost(transcript, std::vector<float>(160000, 0.0f), vocab), (CanaryKeywordBooster::Result{transcript, {}, {}}));
    EXPECT_EQ(booster().boost(transcript, {}, vocab), (CanaryKeywordBooster::Result{transcript, {}, {}}));
    EXPECT_EQ(booster(0.0f).boost(transcript, orvantaAt(30), vocab), (CanaryKeywordBooster::Result{transcript, {}, {}}));
}

TEST(CanaryKeywordBooster, ReplacesTheMostSimilarWordsWithTheVocabularySpelling) {
    // "kessel" carries no CTC ids: the booster spells it with the tokenizer.
    const auto vocab = vocabulary({term("Orvanta", "orvanta"), CustomVocabularyTerm("kessel")});
    const auto result = booster().boost("  orvanda met   kesel today ", spoken({"orvanta", "kessel"}, 30, 160000), vocab);
    EXPECT_EQ(result.text, "Orvanta met kessel today");
    EXPECT_EQ(result.detected, (std::vector<std::string>{"Orvanta", "kessel"}));
    // Equal word counts: the higher score ("kessel") goes first.
    EXPECT_EQ(result.applied, (std::vector<std::string>{"kessel", "Orvanta"}));
}

TEST(CanaryKeywordBooster, ATermAlreadyWrittenIsOnlyDetected) {
    const auto vocab = vocabulary({term("orvanta", "orvanta")});
    // Also inside a longer word; the text is still rebuilt from its words.
    const auto result = booster().boost("  the  orvantas call ", orvantaAt(30), vocab);
    EXPECT_EQ(result, (CanaryKeywordBooster::Result{"the orvantas call", {"orvanta"}, {}}));
}

TEST(CanaryKeywordBooster, TermsDifferingInCaseShareOneEntry) {
    const auto vocab = vocabulary({term("Kessel", "kessel"), term("kessel", "kessel")});
    const auto result = booster().boost("met kesel", spoken({"kessel"}, 30, 160000), vocab);
    // Equal scores: the first detection's spelling stays.
    EXPECT_EQ(result, (CanaryKeywordBooster::Result{"met Kessel", {"Kessel"}, {"Kessel"}}));
}

TEST(CanaryKeywordBooster, AMissedTermIsInsertedWhereItWasHeard) {
    struct Case {
        int frame;
        std::string expected;
    };
    // Four words, D = 10 s: the position is round(4 x start / D).
    const std::vector<Case> cases{{0, "orvanta one two three four"},        // 0 s
                                  {30, "one orvanta two three four"},       // 2.38 s: 0.95
                                  {110, "one two three orvanta four"},      // 8.73 s: 3.49
                                  {115, "one two three four orvanta"}};     // 9.13 s: 3.65
    const auto vocab = vocabulary({term("orvanta", "orvanta")});
    for (const auto& c : cases) {
        const auto result = booster().boost("one two three four", orvantaAt(c.frame), vocab);
        EXPECT_EQ(result, (CanaryKeywordBooster::Result{c.expected, {"orvanta"}, {"orvanta"}})) << c.frame;
    }
    // Insertion off, or a score under its floor: the words stay as they are.
    EXPECT_EQ(booster(-1.0f, 0.5f, false).boost("one  two", orvantaAt(30), vocab).text, "one two");
    EXPECT_EQ(booster(-1.0f, 0.5f, true, 0.0f).boost("one  two", orvantaAt(30), vocab).applied, std::vector<std::string>{});
}

TEST(CanaryKeywordBooster, AWindowAsGoodAsTheTermIsNotReplacedButTheTermInserted) {
    // Without its hyphen the word is the term (similarity 1): no replacement, an insertion at 2.38 s of 10 s.
    const auto result = booster().boost("call orvan-ta today", orvantaAt(30), vocabulary({term("orvanta", "orvanta")}));
    EXPECT_EQ(result.text, "call orvanta orvan-ta today");
    EXPECT_EQ(result.applied, std::vector<std::string>{"orvanta"});
}

TEST(CanaryKeywordBooster, ShortTranscripts) {
    const auto vocab = vocabulary({term("the team", "the team")});
    const auto audio = spoken({"the", "team"}, 30, 160000);
    // A two-word term against one word: no window, only an insertion.
    EXPECT_EQ(booster().boost("hello", audio, vocab), (CanaryKeywordBooster::Result{"the team hello", {"the team"}, {"the team"}}));
    EXPECT_EQ(booster(-1.0f, 0.0f, false).boost("hello", audio, vocab).text, "hello");
    // Nothing to replace or insert into.
    EXPECT_EQ(booster().boost("   ", audio, vocab), (CanaryKeywordBooster::Result{"", {"the team"}, {}}));
}

TEST(CanaryKeywordBooster, NormalizingLowerCasesAndDropsPunctuationOnly) {
    EXPECT_EQ(CanaryKeywordBooster::normalize("Orvan-ta, «Café»! 3+4 $"), "orvanta café 3+4 $");
}

}  // namespace CanaryKeywordBoosterTests
