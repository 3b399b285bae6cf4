/*
 * Runs speech transcription against generated model bundles and audio that spells out, frame by
 * frame, which tokens the models should emit. The single-window tests load a bundle, turn
 * FrameCode entries into samples and pass them with a TdtDecoderState through transcribe, then
 * compare text, timings and state. That state belongs to the caller, so reusing it carries context
 * from one call into the next. The remaining tests call the timing, confidence and recovery rules
 * directly, and check which model folders and vocabulary files are accepted.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace asrManagerTests {

using nimbrel::ASRConfig;
using nimbrel::ASRError;
using nimbrel::AsrManager;
using nimbrel::AsrModels;
using nimbrel::AsrModelVersion;
using nimbrel::TdtDecoderState;
using nimbrel::testing::FrameCode;

// Vocabulary entries as id:piece pairs. The U+2581 mark opens a word and comes out as a space, so
// id 5 becomes the token " hel" and id 6 continues the same word.
const std::vector<std::string> kPieces{"pieces=5:\u2581hel,6:lo,7:!,11:\u2581world"};

AsrModels v3Models(const std::vector<std::string>& options = kPieces) {
    return AsrModels::loadLocal(nimbrel::testing::parakeetBundle(options), AsrModelVersion::v3);
}

// Three tokens on otherwise default frames: id, duration in frames, probability. The indexes are
// written unchecked, so frameCount must be at least 6.
std::vector<FrameCode> helloFrames(std::size_t frameCount = 10) {
    std::vector<FrameCode> frames(frameCount, FrameCode{});
    frames[1] = {5, 1, 0.75f};
    frames[3] = {6, 2, 0.5f};
    frames[5] = {7, 1, 0.875f};
    return frames;
}

TEST(AsrManagerSingleWindow, TranscribesTextTimingsAndConfidence) {
    AsrManager manager(ASRConfig::defaultConfig(), v3Models());
    ASSERT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    // The state is sized from the manager, because bundles differ in their number of decoder
    // layers.
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const auto samples = nimbrel::testing::codedAudio(helloFrames());
    const auto result = manager.transcribe(samples, state);
    EXPECT_EQ(result.text, "hello!");
    // The overall confidence is the mean of the token probabilities: 2.125 / 3, about 0.708.
    EXPECT_NEAR(result.confidence, (0.75f + 0.5f + 0.875f) / 3, 1e-6);
    // Ten frames of 1280 samples make 12800 samples, or 0.8 s at 16 kHz.
    EXPECT_DOUBLE_EQ(result.duration, 12800.0 / 16000.0);
    EXPECT_GE(result.processingTime, 0.0);
    ASSERT_TRUE(result.tokenTimings.has_value());
    // A frame lasts 0.08 s and starts are moved one frame earlier. "lo" sits in frame 3 with
    // duration 2, so it starts at (3 - 1) * 0.08 = 0.16 and ends two frames later at 0.32.
    const std::vector<nimbrel::TokenTiming> expected{
        {" hel", 5, 0.0, 0.08, 0.75f}, {"lo", 6, 0.16, 0.32, 0.5f}, {"!", 7, 0.32, 0.40, 0.875f}};
    ASSERT_EQ(result.tokenTimings->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*result.tokenTimings)[i].token, expected[i].token);
        EXPECT_EQ((*result.tokenTimings)[i].tokenId, expected[i].tokenId);
        EXPECT_NEAR((*result.tokenTimings)[i].startTime, expected[i].startTime, 1e-9);
        EXPECT_NEAR((*result.tokenTimings)[i].endTime, expected[i].endTime, 1e-9);
    }
    EXPECT_FALSE(result.performanceMetrics.has_value());
    // Neither "lo" nor "!" begins with a space, so both join the word that " hel" opened.
    const auto words = nimbrel::buildWordTimings(*result.tokenTimings);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, "hello!");
}

TEST(AsrManagerSingleWindow, ChecksAvailabilityAndLength) {
    AsrManager unloaded;
    auto state = TdtDecoderState::make(2);
    const std::vector<float> second(16000, 0.0f);
    EXPECT_FALSE(unloaded.isAvailable());
    try {
        unloaded.transcribe(second, state);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
    AsrManager manager(ASRConfig::defaultConfig(), v3Models());
    // The shortest accepted input is 4800 samples, 0.3 s at 16 kHz; one sample fewer throws.
    // Silence of exactly that length is a valid input with an empty transcript.
    const std::vector<float> tooShort(4799, 0.0f);
    EXPECT_THROW(manager.transcribe(tooShort, state), ASRError);
    const std::vector<float> shortest(4800, 0.0f);
    EXPECT_EQ(manager.transcribe(shortest, state).text, "");
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_THROW(manager.transcribe(second, state), ASRError);
    // The vocabulary outlives cleanup.
    EXPECT_EQ(manager.convertTokensToText({5, 6, 999999, 11}), "hello world");
}

TEST(AsrManagerSingleWindow, ShortAudioIsAlignedToWholeFramesBeforePadding) {
    AsrManager manager(ASRConfig::defaultConfig(), v3Models());
    // 5000 samples: four frames (5120 aligned); a token in the fourth frame is heard, one past it is not.
    std::vector<FrameCode> frames(5, FrameCode{});
    // Frame 3 covers samples 3840 to 5119. Cutting the audio at 5000 leaves that frame partly
    // filled, so the token is heard only if the length is rounded up to 5120 and not down to 3840.
    frames[3] = {11, 0, 0.75f};
    auto samples = nimbrel::testing::codedAudio(frames);
    samples.resize(5000);
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(samples, state);
    EXPECT_EQ(result.text, "world");
    // The reported duration comes from the 5000 samples passed in, not from the aligned length.
    EXPECT_DOUBLE_EQ(result.duration, 5000.0 / 16000.0);

    // One partial frame grows to 1280 samples, and the added tail is zeros although the input is
    // all ones.
    const std::vector<float> thousand(1000, 1.0f);
    const auto aligned = AsrManager::frameAlignedAudio(thousand, true);
    EXPECT_EQ(aligned.samples.size(), 1280u);
    EXPECT_EQ(aligned.frameAlignedLength, 1280);
    EXPECT_EQ(aligned.samples[1279], 0.0f);
    // These lengths stay as they are. 2560 is already two whole frames; 239500 would round up to
    // 188 frames, or 240640 samples, which is more than the 240000 that is itself left alone.
    for (std::size_t count : {2560u, 239500u, 240000u}) {
        const std::vector<float> input(count, 0.5f);
        EXPECT_EQ(AsrManager::frameAlignedAudio(input, true).frameAlignedLength, static_cast<std::int64_t>(count));
    }
    // With the flag off, a partial frame is passed through unpadded.
    EXPECT_EQ(AsrManager::frameAlignedAudio(thousand, false).samples.size(), 1000u);
}

TEST(AsrManagerSingleWindow, DecoderStateCarriesContextOnlyWhenReused) {
    AsrManager manager(ASRConfig::defaultConfig(), v3Models());
    std::vector<FrameCode> startsWithBang(10, FrameCode{});
    // The second clip opens with token 7, the same one that ends helloFrames, so what the decoder
    // remembers decides whether it is emitted.
    startsWithBang[1] = {7, 1, 0.75f};
    const auto first = nimbrel::testing::codedAudio(helloFrames());
    const auto second = nimbrel::testing::codedAudio(startsWithBang);

    auto carried = TdtDecoderState::make(2);
    manager.transcribe(first, carried);
    // A single-window call leaves no time jump behind in the state.
    EXPECT_FALSE(carried.timeJump.has_value());
    // The generated joint will not repeat the token the decoder was last fed.
    EXPECT_EQ(manager.transcribe(second, carried).text, "");

    auto fresh = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(second, fresh).text, "!");
}

// When loud audio decodes to nothing, v3 models try again with full lengths. The full_only bundle
// produces tokens only on such a retry, so any text here proves that it took place.
TEST(AsrManagerSingleWindow, EmptyDecodeOfLoudAudioIsRetriedUnderFullLengths) {
    const std::vector<std::string> failingEncoder{"full_only=1", kPieces[0]};
    // Forty frames are 51200 samples, long enough for the retry rule; the ten-frame clips used
    // elsewhere would be too short for it.
    std::vector<FrameCode> frames(40, FrameCode{});
    frames[4] = {5, 1, 0.75f};
    frames[9] = {6, 1, 0.875f};
    const auto credible = nimbrel::testing::codedAudio(frames);

    AsrManager manager(ASRConfig::defaultConfig(), v3Models(failingEncoder));
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(credible, state).text, "hello");
    // An accepted retry also updates the caller's state, so the next call continues from token 6.
    EXPECT_EQ(state.lastToken, 6);

    // Recovered tokens of low confidence are not trusted: the empty first result stands.
    frames[4].probability = 0.5f;
    frames[9].probability = 0.5f;
    auto doubtful = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(nimbrel::testing::codedAudio(frames), doubtful).text, "");
    // A rejected retry must leave no trace: if its tokens stayed in the state, they would colour
    // the next call although the caller was given no text.
    EXPECT_FALSE(doubtful.lastToken.has_value());

    // Models outside the v3 family never retry.
    const auto v2Folder = nimbrel::testing::parakeetBundle({"full_only=1", "blank=1024", "joint=JointDecision.mlmodelc", kPieces[0]});
    AsrManager v2(ASRConfig::defaultConfig(), AsrModels::loadLocal(v2Folder, AsrModelVersion::v2));
    auto v2State = TdtDecoderState::make(2);
    EXPECT_EQ(v2.transcribe(credible, v2State).text, "");
}

TEST(AsrManagerSingleWindow, FusedAndJapaneseBundles) {
    // Id 900 is not among kPieces; the generated vocabulary supplies its piece, which reads as
    // "t900" in the transcript.
    std::vector<FrameCode> frames(10, FrameCode{});
    frames[2] = {5, 1, 0.75f};
    frames[6] = {900, 1, 0.75f};
    const auto samples = nimbrel::testing::codedAudio(frames);

    const auto fused = nimbrel::testing::parakeetBundle({"fused=1", "hidden=512", "layers=1", "blank=1024", "joint=JointDecision.mlmodelc", kPieces[0]});
    const auto models = AsrModels::loadLocal(fused, AsrModelVersion::tdtCtc110m);
    // A fused bundle has no separate encoder, so a missing encoder must not make the manager
    // unavailable.
    EXPECT_FALSE(models.encoder.has_value());
    AsrManager small(ASRConfig::defaultConfig(), models);
    EXPECT_TRUE(small.isAvailable());
    EXPECT_EQ(small.decoderLayerCount(), 1);
    auto state = TdtDecoderState::make(small.decoderLayerCount());
    EXPECT_EQ(small.transcribe(samples, state).text, "hel t900");

    const auto ja = nimbrel::testing::parakeetBundle(
        {"blank=3072", "decoder=Decoderv2.mlmodelc", "joint=Jointerv2.mlmodelc", "vocab=vocab.json", "layout=th", kPieces[0]});
    AsrManager japanese(ASRConfig::defaultConfig(), AsrModels::loadLocal(ja, AsrModelVersion::tdtJa));
    auto jaState = TdtDecoderState::make(2);
    // The language argument leaves the transcript unchanged: the same audio gives the same text as
    // in the fused bundle.
    EXPECT_EQ(japanese.transcribe(samples, jaState, nimbrel::Language::french).text, "hel t900");
}

// The start is (frame - delay) * 0.08 s, never below zero, with a delay of one frame unless the
// environment variable gives another number. The end is the start plus the token's duration;
// without a positive duration it is the next token's start, or one frame on for the last token.
TEST(AsrManagerTokenTimings, FollowFramesDurationsAndTheEmissionDelay) {
    AsrManager manager(ASRConfig::defaultConfig(), v3Models({"pieces=5:\u2581hi,6:!"}));
    struct Case {
        std::optional<std::string> delay;
        std::vector<std::int64_t> ids, frames, durations;
        std::vector<std::pair<double, double>> spans;
    };
    // In the first row, frame 10 starts at 9 * 0.08 = 0.72 and ends where frame 12 starts, 0.88.
    // With duration 3, frame 12 ends at 0.88 + 0.24 = 1.12. Two tokens at frame 0 still get one
    // frame each, so no span is empty. A delay of "abc" falls back to one frame, and "-2" moves
    // the start later, to 12 * 0.08 = 0.96.
    const std::vector<Case> cases{
        {std::nullopt, {5, 6}, {10, 12}, {}, {{0.72, 0.88}, {0.88, 0.96}}},
        {std::nullopt, {5, 6}, {10, 12}, {1, 3}, {{0.72, 0.80}, {0.88, 1.12}}},
        {std::nullopt, {5, 6}, {10, 12}, {0, 3}, {{0.72, 0.88}, {0.88, 1.12}}},
        {std::nullopt, {5, 6}, {0, 0}, {}, {{0.0, 0.08}, {0.0, 0.08}}},
        {std::nullopt, {6, 5}, {12, 10}, {}, {{0.72, 0.88}, {0.88, 0.96}}},
        {"0", {5}, {10}, {}, {{0.80, 0.88}}},
        {"abc", {5}, {10}, {}, {{0.72, 0.80}}},
        {"", {5}, {10}, {}, {{0.72, 0.80}}},
        {"-2", {5}, {10}, {}, {{0.96, 1.04}}},
    };
    for (const auto& c : cases) {
        // The manager was built before the variable is set, so the cases pass only because the
        // delay is read at the call and not at construction.
        orvanta::testing::ScopedEnv env("TDT_EMISSION_DELAY_FRAMES", c.delay);
        const std::vector<float> confidences(c.ids.size(), 0.9f);
        const auto timings = manager.createTokenTimings(c.ids, c.frames, confidences, c.durations);
        ASSERT_EQ(timings.size(), c.spans.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_NEAR(timings[i].startTime, c.spans[i].first, 1e-9) << "delay " << c.delay.value_or("unset") << " token " << i;
            EXPECT_NEAR(timings[i].endTime, c.spans[i].second, 1e-9) << "delay " << c.delay.value_or("unset") << " token " << i;
        }
    }
    // Tokens come back in frame order, whatever order they were passed in, and text moves together
    // with its time.
    const auto first = manager.createTokenTimings({5, 6}, {12, 10}, {0.9f, 0.8f}, {});
    EXPECT_EQ(first[0].token, "!");
    EXPECT_EQ(first[1].token, " hi");
    // An id without a vocabulary entry keeps a placeholder name, so its timing is not lost.
    EXPECT_EQ(manager.createTokenTimings({42000}, {3}, {0.5f}, {})[0].token, "token_42000");
    // Three ids against two frames cannot be paired, and the answer is an empty list rather than a
    // partial one.
    EXPECT_TRUE(manager.createTokenTimings({1, 2, 3}, {4, 5}, {0.1f, 0.2f, 0.3f}, {}).empty());
}

TEST(AsrManagerTokenTimings, OverallConfidence) {
    AsrManager manager;
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, true, {0.9f, 0.9f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {0.9f, 0.9f}), 0.5f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.05f, 0.05f}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.9f, 1.3f}), 1.0f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.6f, 0.8f}), 0.7f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(1, false, {std::nanf("")}), 0.1f);
}

TEST(AsrManagerPipeline, RecoveryRulesAndPolicyNames) {
    using Policy = AsrManager::InferenceLengthPolicy;
    EXPECT_EQ(AsrManager::description(Policy::actual), "actual");
    EXPECT_EQ(AsrManager::description(Policy::encoderFull), "encoderFull");
    EXPECT_EQ(AsrManager::description(Policy::preprocessorFull), "preprocessorFull");
    EXPECT_EQ(AsrManager::description(Policy::trimmedTail), "trimmedTail");
    EXPECT_EQ(AsrManager::description(Policy::encoderFullTrimmedTail), "encoderFull+trimmedTail");
    EXPECT_EQ(AsrManager::description(Policy::preprocessorFullTrimmedTail), "preprocessorFull+trimmedTail");

    // Recovery needs enough audio and enough signal. 31999 samples, just under two seconds, are
    // too few; a level of 0.002 is too quiet where 0.01 passes; and a second argument of 20000
    // refuses even when the buffer itself holds 40000.
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(31999, 0.5f), 31999));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.002f), 40000));
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.01f), 40000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(std::vector<float>(40000, 0.01f), 20000));

    nimbrel::TdtHypothesis hypothesis;
    // A lone token is refused even at full confidence. With two tokens the pass mark lies between
    // the pairs 0.6, 0.7 and 0.7, 0.8.
    hypothesis.ySequence = {1};
    hypothesis.tokenConfidences = {1.0f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis));
    hypothesis.ySequence = {1, 2};
    hypothesis.tokenConfidences = {0.6f, 0.7f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis));
    hypothesis.tokenConfidences = {0.7f, 0.8f};
    EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesis));
}

TEST(AsrModelsLocal, RefusesIncompleteFolders) {
    orvanta::testing::TempDir dir;
    const auto source = nimbrel::testing::parakeetBundle({"blank=1024", "joint=JointDecision.mlmodelc"});
    const auto folder = dir / "parakeet-tdt-0.6b-v2";
    // The test deletes and overwrites model files, so it works on a copy, which is first shown to
    // load as it stands.
    std::filesystem::copy(source, folder, std::filesystem::copy_options::recursive);
    EXPECT_NO_THROW(AsrModels::loadLocal(folder, AsrModelVersion::v2));

    std::filesystem::remove_all(folder / "JointDecision.mlmodelc");
    try {
        AsrModels::loadLocal(folder, AsrModelVersion::v2);
        FAIL();
    } catch (const nimbrel::AsrModelsError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR model 'JointDecision.mlmodelc' not found at: " + (folder / "JointDecision.mlmodelc").string());
    }
    // The joint model is still absent here, yet the vocabulary is what gets reported, so the
    // vocabulary is checked first. Two entries fall far short of the 1024 ids below the blank.
    orvanta::testing::writeFile(folder / "parakeet_vocab.json", R"({"0": "a", "1": "b"})");
    try {
        AsrModels::loadLocal(folder, AsrModelVersion::v2);
        FAIL();
    } catch (const nimbrel::AsrModelsError& error) {
        EXPECT_STREQ(error.what(), "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
    }
}

// An array gives ids by position; an object gives them by key. Keys that are not whole integers,
// or that overflow, are dropped one by one, while a value that is not a string refuses the whole
// file, as does any other top-level type.
TEST(AsrModelsLocal, VocabularyShapes) {
    orvanta::testing::TempDir dir;
    struct Case {
        std::string json;
        std::optional<std::map<int, std::string>> pieces;  // nothing: refused
    };
    const std::vector<Case> cases{
        {R"(["a", "b"])", std::map<int, std::string>{{0, "a"}, {1, "b"}}},
        {R"({"0": "a", "+5": "b", "-1": "c", "x": "d", "": "e", "1.5": "f", "99999999999999999999": "g"})",
         std::map<int, std::string>{{0, "a"}, {5, "b"}, {-1, "c"}}},
        {"[]", std::map<int, std::string>{}},
        {R"(["a", 1])", std::nullopt},
        {R"({"0": 1})", std::nullopt},
        {R"("a")", std::nullopt},
        {"{broken", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto file = dir / "vocab.json";
        orvanta::testing::writeFile(file, c.json);
        if (!c.pieces) {
            EXPECT_THROW(AsrModels::parseVocabulary(file), nimbrel::AsrModelsError) << c.json;
            continue;
        }
        const auto vocabulary = AsrModels::parseVocabulary(file);
        // Copied into a sorted map so that the comparison does not depend on the order in which
        // the vocabulary is iterated.
        const std::map<int, std::string> sorted(vocabulary.begin(), vocabulary.end());
        EXPECT_EQ(sorted, *c.pieces) << c.json;
    }
    try {
        AsrModels::parseVocabulary(dir / "missing.json");
        FAIL();
    } catch (const nimbrel::AsrModelsError& error) {
        // A missing file has its own error kind, which callers can tell apart from a file that
        // does not parse.
        EXPECT_TRUE(std::holds_alternative<nimbrel::AsrModelsError::ModelNotFound>(error.kind()));
    }
}

}  // namespace asrManagerTests
