/*
 * Runs the boosting session against generated CTC models and checks what rescoring returns for
 * matching, unchanged, unrelated, empty and failing input. Helpers build a transcript, its token
 * timings and audio from the same list of pieces, so a test can make the audio spell something
 * other than the written text. Other tests cover construction: tokenising terms, picking
 * thresholds by vocabulary size, and the log lines written on the way. The tests share one model
 * folder on disk, so whoever moves a file there must put it back.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"
#include "nimbrel/tests/support/RescorerTestSupport.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace VocabularyBoostingSessionTests {

namespace fs = std::filesystem;
namespace ts = nimbrel::testsupport;
namespace ml = orvanta::platform::ml;
using nimbrel::CtcKeywordSpotter;
using nimbrel::CtcModels;
using nimbrel::CtcModelVariant;
using nimbrel::CustomVocabularyContext;
using nimbrel::CustomVocabularyTerm;
using nimbrel::TokenTiming;
using nimbrel::VocabularyBoostingSession;

// The session reads the tokenizer from the variant's default folder: the
// generated model directory is put there (the tests run under a private HOME).
CtcModels installedModels() {
    // Written once per process by the static initialiser; later calls only reload it, so changes a
    // test makes to the folder last until undone.
    static const fs::path directory = [] {
        const auto target = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        fs::remove_all(target);
        return ts::writeCtcModelDirectory(target);
    }();
    return CtcModels::loadDirect(directory, CtcModelVariant::ctc110m);
}

// Installs a capturing log sink for the lifetime of the object. The member is initialised before
// the constructor body runs, although it is declared last, so the sink exists when it is
// installed. Destruction sets the sink to null and does not restore an earlier one, so these
// objects should not be nested.
struct Capture {
    Capture() { nimbrel::AppLogger::setSystemLog(log); }
    ~Capture() { nimbrel::AppLogger::setSystemLog(nullptr); }
    std::shared_ptr<ts::CapturedLog> log = std::make_shared<ts::CapturedLog>();
};

using ts::Heard;

struct Stretch {
    std::string text;
    std::vector<TokenTiming> tokens;
    std::vector<float> audio;
};

// In each piece the first string is what the audio spells and the second is what the transcript
// says: {"halvena", "halvina"} is a term spoken correctly but written wrongly.
Stretch stretch(const std::vector<Heard>& pieces) {
    const auto heard = ts::heardStretch(pieces);
    return {heard.transcript, heard.tokens, ts::ctcAudio(heard.path)};
}

// The terms get text only and no CTC ids, which leaves the tokenising to the session.
CustomVocabularyContext vocabularyOf(std::vector<std::string> texts) {
    CustomVocabularyContext vocabulary;
    for (auto& text : texts) vocabulary.terms.emplace_back(std::move(text));
    return vocabulary;
}

TEST(VocabularyBoostingSession, ReplacesAMisheardTermOnlyWhenTheAudioSpellsIt) {
    // Kessel is in the vocabulary but in none of the audio below, so it must not show up among the
    // detected terms.
    const VocabularyBoostingSession session(vocabularyOf({"Halvena", "Kessel"}), installedModels());
    // Terms without CTC ids were tokenised with the word boundary.
    ASSERT_EQ(session.vocabulary().terms.size(), 2u);
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, ts::encoded("Halvena"));
    EXPECT_EQ(session.rescorer().spotter.blankId(), ts::kCtcBlankId);

    // The written "halvina" is close to the term and the audio spells "halvena", so the word is
    // replaced, and the replacement takes the vocabulary's capital H.
    const auto heard = stretch({{"the call with", "the call with"}, {"halvena", "halvina"}, {"today", "today"}});
    const auto output = session.rescore(heard.text, heard.tokens, heard.audio);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->text, "the call with Halvena today");
    EXPECT_TRUE(output->wasModified);
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "halvina");
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Halvena"});

    // The same words where the audio says what was written: left alone.
    const auto asWritten = stretch({{"the call with", "the call with"}, {"halvina", "halvina"}, {"today", "today"}});
    const auto kept = session.rescore(asWritten.text, asWritten.tokens, asWritten.audio);
    // Both outcomes are accepted: no result because nothing was spotted, or a result that leaves
    // the text alone. What must not happen is a replacement based on similar spelling alone.
    if (kept) {
        EXPECT_FALSE(kept->wasModified) << kept->text;
        EXPECT_EQ(kept->text, asWritten.text);
        EXPECT_TRUE(kept->replacements.empty());
    }
    // Audio with none of the terms in it: nothing spotted, nothing returned.
    const auto unrelated = stretch({{"the team and", "the team and"}, {"today", "today"}});
    EXPECT_EQ(session.rescore(unrelated.text, unrelated.tokens, unrelated.audio), std::nullopt);
}

TEST(VocabularyBoostingSession, SpottedTermsAreReportedEvenWhenNothingIsReplaced) {
    const VocabularyBoostingSession session(vocabularyOf({"Kessel"}), installedModels());
    // The recogniser already wrote the term, with two spaces the rebuilt text would lose.
    const auto heard = stretch({{"meeting", "meeting"}, {"kessel", "Kessel"}});
    // The text is passed by hand with its double space, while timings and audio come from the
    // helper. Getting it back exactly shows that the original string is returned when nothing is
    // replaced.
    const auto output = session.rescore("meeting  Kessel", heard.tokens, heard.audio);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->text, "meeting  Kessel");
    EXPECT_FALSE(output->wasModified);
    EXPECT_TRUE(output->replacements.empty());
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Kessel"});
}

TEST(VocabularyBoostingSession, EmptyInputsReturnNothingWithoutRunningTheModels) {
    Capture capture;
    const VocabularyBoostingSession session(vocabularyOf({"Kessel"}), installedModels());
    // Building the session logs a tokenising line, so the log is emptied here to leave only what
    // rescoring writes.
    capture.log->clear();
    const auto heard = stretch({{"kessel", "kessel"}});
    EXPECT_EQ(session.rescore(heard.text, {}, heard.audio), std::nullopt);
    EXPECT_EQ(session.rescore(heard.text, heard.tokens, {}), std::nullopt);
    EXPECT_TRUE(capture.log->lines().empty());
}

TEST(VocabularyBoostingSession, TierAndThresholdFollowThePreparedVocabulary) {
    std::vector<std::string> texts;
    // The index at the end keeps the 150 texts distinct although the letter repeats after 26: i =
    // 0 gives "terma0" and i = 26 gives "terma26".
    for (int i = 0; i < 150; ++i) texts.push_back("term" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
    const VocabularyBoostingSession large(vocabularyOf(texts), installedModels());
    // The similarity floor rises with the size of the vocabulary: 0.6 for these 150 terms against
    // 0.5 for a single one.
    EXPECT_EQ(large.vocabSizeConfig().minSimilarity, 0.6f);
    EXPECT_EQ(large.vocabSizeConfig().cbw, 4.5f);
    const VocabularyBoostingSession small(vocabularyOf({"Kessel"}), installedModels());
    EXPECT_EQ(small.vocabSizeConfig().minSimilarity, 0.5f);
}

TEST(VocabularyBoostingSession, LogsAndTokenizerRequirement) {
    Capture capture;
    // Terms already tokenised: no "Tokenized" line, but the tokenizer is still needed.
    auto tokenised = vocabularyOf({"Kessel"});
    tokenised.terms[0].ctcTokenIds = ts::encoded("Kessel");
    { const VocabularyBoostingSession session(tokenised, installedModels()); }
    // Counting matches the start of a line, so this rules out the message for whatever number of
    // terms, whereas the check below needs the whole line to be equal.
    EXPECT_EQ(capture.log->count("Tokenized "), 0u);
    { const VocabularyBoostingSession session(vocabularyOf({"Kessel", "Halvena"}), installedModels()); }
    EXPECT_TRUE(capture.log->has("Tokenized 2 vocabulary term(s) with the CTC tokenizer"));

    capture.log->clear();
    { const VocabularyBoostingSession session(CustomVocabularyContext{}, installedModels()); }
    EXPECT_EQ(capture.log->count("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"), 1u);

    // The models are loaded while the folder is still complete, so the exception can only come
    // from building the session.
    const auto models = installedModels();
    const auto tokenizerFile = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json";
    const auto saved = tokenizerFile.string() + ".saved";
    fs::rename(tokenizerFile, saved);
    EXPECT_THROW(VocabularyBoostingSession(tokenised, models), nimbrel::CtcTokenizer::Error);
    // Later tests reuse this folder without rewriting it and would fail to build a session if the
    // file stayed away.
    fs::rename(saved, tokenizerFile);
}

TEST(VocabularyBoostingSession, AFailingSpotterLeavesTheTextAsItWas) {
    Capture capture;
    auto models = installedModels();
    ml::FakeModel failing;
    // The model fails on prediction, not on loading, so the session can still be built and the
    // error first appears during rescoring.
    failing.predict = [](const ml::MLFeatureProvider&, ml::MLState*) -> ml::MLDictionaryFeatureProvider {
        throw std::runtime_error("front end exploded");
    };
    const auto registration = ml::FakeModelBackend::registerModel("FailingMel.mlmodelc", failing);
    // Only the mel front end is swapped; the name must be registered before it is loaded.
    models.melSpectrogram = ml::MLModel::load("FailingMel.mlmodelc");
    const VocabularyBoostingSession session(vocabularyOf({"Kessel"}), models);
    const auto heard = stretch({{"kessel", "kessel"}});
    // The exception must not reach the caller: it becomes an empty result, and its message ends up
    // in the log.
    EXPECT_EQ(session.rescore(heard.text, heard.tokens, heard.audio), std::nullopt);
    EXPECT_TRUE(capture.log->has("Vocabulary rescoring failed: front end exploded"));
}

TEST(VocabularyBoostingSession, DetectedTermsOnceEachInOrderOfFirstAppearance) {
    const auto detection = [](std::string text, double start) {
        CtcKeywordSpotter::KeywordDetection d;
        d.term = CustomVocabularyTerm(std::move(text));
        d.startTime = start;
        return d;
    };
    using Texts = std::vector<std::string>;
    // The detection at 1.0 comes first in time though second in the list. The two texts differ
    // only in case and count as one term, so the earlier spelling, "kubernetes", is the one kept.
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts({detection("Kubernetes", 2.0), detection("kubernetes", 1.0)}),
              Texts{"kubernetes"});
    // Equal start times keep the spotter's order.
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                  {detection("Zed", 3.0), detection("Alpha", 0.5), detection("Beta", 0.5), detection("ALPHA", 4.0)}),
              (Texts{"Alpha", "Beta", "Zed"}));
    EXPECT_TRUE(VocabularyBoostingSession::detectedTermTexts({}).empty());
}

TEST(VocabularyBoostingSession, ItnDefaultsFixTheRescueFloors) {
    // The variable asks for 0.9 throughout the test, yet the floors below must still read 0.3 and
    // 0.5: these defaults do not follow the environment.
    orvanta::testing::ScopedEnv floor("NIMB_SPOTTER_MIN_SIM", "0.9");
    const auto& config = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_EQ(config.spotterRescueMinSimilarity, 0.3f);
    EXPECT_EQ(config.spotterRescueMultiWordMinSimilarity, 0.5f);
    EXPECT_TRUE(config.useAdaptiveThresholds);
    EXPECT_EQ(config.referenceTokenCount, 3);
}

}  // namespace VocabularyBoostingSessionTests
