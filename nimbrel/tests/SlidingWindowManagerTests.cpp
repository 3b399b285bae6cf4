#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace slidingWindowManagerTests {

using nimbrel::SlidingWindowAsrConfig;
using nimbrel::SlidingWindowAsrError;
using nimbrel::SlidingWindowAsrManager;
using nimbrel::SlidingWindowTranscriptionUpdate;
using nimbrel::testing::FrameCode;

// Windows that fall on encoder frames: centre 32 frames, 16 on each side.
SlidingWindowAsrConfig frameAlignedWindows(double minContext = 0.0, double threshold = 0.5) {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = 2.56;
    config.leftContextSeconds = 1.28;
    config.rightContextSeconds = 1.28;
    config.minContextForConfirmation = minContext;
    config.confirmationThreshold = threshold;
    return config;
}

nimbrel::PcmBuffer monoBuffer(const std::vector<float>& samples) {
    auto buffer = nimbrel::PcmBuffer::make(orvanta::platform::audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(samples.size()));
    std::memcpy(buffer->floatChannelData(0), samples.data(), samples.size() * sizeof(float));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return std::move(*buffer);
}

// `frames` blank frames with the given tokens (duration class 1) at their frames.
std::vector<float> utterance(std::size_t frames, const std::vector<std::pair<std::size_t, std::int64_t>>& tokens) {
    std::vector<FrameCode> codes(frames, FrameCode{0, 1, 0.5f});
    for (const auto& [frame, token] : tokens) codes[frame] = FrameCode{token, 1, 0.75f};
    return nimbrel::testing::codedAudio(codes);
}

std::unique_ptr<SlidingWindowAsrManager> startedManager(const SlidingWindowAsrConfig& config, const std::vector<std::string>& options = {}) {
    auto manager = std::make_unique<SlidingWindowAsrManager>(config);
    manager->loadModels(nimbrel::AsrModels::loadLocal(nimbrel::testing::parakeetBundle(options), nimbrel::AsrModelVersion::v3));
    manager->startStreaming(nimbrel::AudioSource::system);
    return manager;
}

std::vector<SlidingWindowTranscriptionUpdate> drain(SlidingWindowAsrManager::UpdateStream& stream) {
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    while (auto update = stream.tryPop()) updates.push_back(std::move(*update));
    return updates;
}

std::vector<std::int64_t> tokensOf(const std::vector<SlidingWindowTranscriptionUpdate>& updates) {
    std::vector<std::int64_t> tokens;
    for (const auto& update : updates) tokens.insert(tokens.end(), update.tokenIds.begin(), update.tokenIds.end());
    return tokens;
}

// 120 frames with tokens at 5, 40, 70, 100 and 110. Windows (frames):
// [0,48) once 48 have arrived, [16,80), [48,112), then the flush [72,120)
// reaching back a full centre and left context. Tokens in a right context
// come again in the next centre and are kept once.
TEST(SlidingWindowManager, WindowsAcrossTheStream) {
    auto manager = startedManager(frameAlignedWindows());
    auto updates = manager->transcriptionUpdates();
    const auto audio = utterance(120, {{5, 20}, {40, 21}, {70, 22}, {100, 23}, {110, 24}});
    // Fed in uneven pieces, as capture delivers them.
    for (std::size_t at = 0; at < audio.size(); at += 7000) {
        const auto end = std::min(audio.size(), at + 7000);
        ASSERT_TRUE(manager->streamAudio(monoBuffer(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                                      audio.begin() + static_cast<std::ptrdiff_t>(end)))));
    }
    EXPECT_EQ(manager->finish(), "t20 t21 t22 t23 t24");
    const auto got = drain(*updates);
    ASSERT_EQ(got.size(), 4u);
    const std::vector<std::vector<std::int64_t>> windowTokens{{20, 21}, {22}, {23, 24}, {}};
    for (std::size_t w = 0; w < got.size(); ++w) {
        EXPECT_EQ(got[w].tokenIds, windowTokens[w]) << "window " << w;
        EXPECT_FALSE(got[w].missingAudio.has_value());
    }
    // Stream times: the frame (global across windows) less the emission delay of one frame.
    ASSERT_EQ(got[2].tokenTimings.size(), 2u);
    EXPECT_NEAR(got[2].tokenTimings[0].startTime, 99 * 0.08, 1e-6);
    EXPECT_NEAR(got[2].tokenTimings[1].startTime, 109 * 0.08, 1e-6);
    // Confident windows are confirmed; the empty flush (confidence 0.1) is not.
    EXPECT_TRUE(got[0].isConfirmed && got[1].isConfirmed && got[2].isConfirmed);
    EXPECT_FALSE(got[3].isConfirmed);
    // The confirmed text grows one window behind: the newest confirmed window stays volatile.
    EXPECT_EQ(manager->confirmedTranscript(), "t20 t21 t22");
    EXPECT_EQ(manager->volatileTranscript(), "t23 t24");
    EXPECT_EQ(manager->processedChunks(), 4);
    // A second finish gives the same text.
    EXPECT_EQ(manager->finish(), "t20 t21 t22 t23 t24");
}

TEST(SlidingWindowManager, ShortStreamAndConfirmationRule) {
    struct Case {
        const char* name;
        double minContext;
        double threshold;
        bool confirmed;
    };
    // 30 frames (2.4 s) are less than one centre: the flush decodes all of it as the last window.
    for (const Case& c : {Case{"enough context, confidence at threshold", 2.4, 0.75, true}, Case{"too little context", 2.5, 0.5, false},
                          Case{"confidence below threshold", 0.0, 0.76, false}}) {
        auto manager = startedManager(frameAlignedWindows(c.minContext, c.threshold));
        auto updates = manager->transcriptionUpdates();
        manager->streamAudio(monoBuffer(utterance(30, {{3, 20}, {25, 21}})));
        EXPECT_EQ(manager->finish(), "t20 t21") << c.name;
        const auto got = drain(*updates);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].isConfirmed, c.confirmed) << c.name;
        EXPECT_EQ(got[0].tokenIds, (std::vector<std::int64_t>{20, 21})) << c.name;
        // Nothing was volatile before the first window, so nothing is confirmed yet.
        EXPECT_EQ(manager->confirmedTranscript(), "") << c.name;
        EXPECT_EQ(manager->volatileTranscript(), "t20 t21") << c.name;
    }
}

// Every window fails (the decoder expects one layer, the state has two):
// the first and flush windows are counted, each is retried from a fresh
// state, callers see where audio has no text, and finish reports the error.
TEST(SlidingWindowManager, FailedWindowsAreCountedAndMarked) {
    auto manager = startedManager(frameAlignedWindows(), {"layers=1"});
    auto updates = manager->transcriptionUpdates();
    manager->streamAudio(monoBuffer(utterance(60, {{5, 20}})));
    try {
        manager->finish();
        FAIL() << "finish must report the window error";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_TRUE(std::holds_alternative<SlidingWindowAsrError::ModelProcessingFailed>(error.kind()));
    }
    EXPECT_EQ(manager->failedWindowCount(), 2);
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->volatileTranscript(), "");
    const auto got = drain(*updates);
    ASSERT_EQ(got.size(), 2u);
    // Windows [0,48) and the flush [12,60) in frames.
    EXPECT_EQ(got[0].missingAudio, (SlidingWindowTranscriptionUpdate::MissingAudio{0, 48 * 1280}));
    EXPECT_EQ(got[1].missingAudio, (SlidingWindowTranscriptionUpdate::MissingAudio{12 * 1280, 60 * 1280}));
    EXPECT_TRUE(got[1].text.empty());
}

// A reset while a window of the earlier utterance is being decoded: that
// window's state and text must not leak into the new utterance.
TEST(SlidingWindowManager, ResetDuringADecodeStartsClean) {
    for (int round = 0; round < 5; ++round) {
        auto manager = startedManager(frameAlignedWindows());
        auto updates = manager->transcriptionUpdates();
        // Several windows in one buffer: after the first update the next decode starts at once.
        manager->streamAudio(monoBuffer(utterance(200, {{5, 30}, {40, 31}, {70, 32}, {100, 33}, {140, 34}, {170, 35}})));
        ASSERT_TRUE(updates->pop().has_value());
        manager->reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
        manager->reset();
        manager->streamAudio(monoBuffer(utterance(40, {{3, 20}, {30, 21}})));
        EXPECT_EQ(manager->finish(), "t20 t21") << "round " << round;
        EXPECT_EQ(manager->volatileTranscript(), "t20 t21") << "round " << round;
        EXPECT_EQ(manager->confirmedTranscript(), "") << "round " << round;
    }
}

TEST(SlidingWindowManager, LifecycleAndChecks) {
    // No recogniser yet.
    SlidingWindowAsrManager bare(frameAlignedWindows());
    EXPECT_THROW(bare.startStreaming(nimbrel::AudioSource::microphone), nimbrel::ASRError);

    // A centre of zero would never advance.
    auto zero = frameAlignedWindows();
    zero.chunkSeconds = 0;
    SlidingWindowAsrManager stuck(zero);
    stuck.loadModels(nimbrel::AsrModels::loadLocal(nimbrel::testing::parakeetBundle(), nimbrel::AsrModelVersion::v3));
    EXPECT_THROW(stuck.startStreaming(nimbrel::AudioSource::microphone), SlidingWindowAsrError);

    // One consumer per queue: a second start is refused; no audio gives no text.
    auto manager = startedManager(frameAlignedWindows());
    EXPECT_EQ(manager->source(), nimbrel::AudioSource::system);
    EXPECT_THROW(manager->startStreaming(nimbrel::AudioSource::microphone), SlidingWindowAsrError);
    EXPECT_EQ(manager->finish(), "");
    EXPECT_FALSE(manager->streamAudio(monoBuffer(utterance(4, {}))));

    // Only the stream read last gets updates; an earlier one is ended.
    auto other = startedManager(frameAlignedWindows());
    auto first = other->transcriptionUpdates();
    auto second = other->transcriptionUpdates();
    other->streamAudio(monoBuffer(utterance(30, {{3, 20}})));
    other->finish();
    EXPECT_TRUE(first->isClosed());
    EXPECT_FALSE(first->tryPop().has_value());
    EXPECT_EQ(drain(*second).size(), 1u);
    other->cancel();
    EXPECT_TRUE(second->isClosed());
}

TEST(SlidingWindowManager, QueueIsBounded) {
    // Not started: nothing consumes, so the third buffer is refused and counted.
    SlidingWindowAsrManager manager(frameAlignedWindows(), 2);
    EXPECT_TRUE(manager.streamAudio(monoBuffer(utterance(1, {}))));
    EXPECT_TRUE(manager.streamAudio(monoBuffer(utterance(1, {}))));
    EXPECT_FALSE(manager.streamAudio(monoBuffer(utterance(1, {}))));
    EXPECT_EQ(manager.droppedBufferCount(), 1u);
}

TEST(SlidingWindowManager, TextHelpers) {
    struct Offset {
        std::int64_t start;
        std::int64_t added;
    };
    for (const auto& [start, added] : {Offset{0, 0}, Offset{1279, 0}, Offset{1280, 1}, Offset{144000, 112}})
        EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 7}, start), (std::vector<std::int64_t>{added, 7 + added})) << start;
    EXPECT_TRUE(SlidingWindowAsrManager::applyGlobalFrameOffset({}, 1280).empty());

    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", ""), "");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", ""), "a");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", "b"), "b");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a b", "c"), "a b c");

    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("see the zeta plan", "see the Zetta  plan"), "plan");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("", "words here"), std::nullopt);
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("raw", "   "), std::nullopt);
}

TEST(SlidingWindowManager, RenderedLastWordFollowsAcceptedReplacements) {
    using Replacement = nimbrel::VocabularyRescoringResult;
    const Replacement zetta{"Zeta.", 0.2f, "Zetta", 0.9f, true, "ctc"};
    const Replacement refused{"zeta", 0.2f, "Zora", 0.3f, false, "low score"};
    const Replacement emptyWord{"zeta", 0.2f, "", 0.9f, true, "ctc"};
    const Replacement other{"open", 0.2f, "Opal", 0.9f, true, "ctc"};
    struct Case {
        const char* raw;
        const char* rendered;
        std::vector<Replacement> replacements;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"open zeta", "open Zetta", {zetta}, "Zetta"},
        // Compared lower-cased, without punctuation at the ends, on either side.
        {"open ZETA!", "open Zetta!", {zetta}, "Zetta"},
        // The last accepted match decides.
        {"open zeta", "open Zora", {zetta, Replacement{"zeta", 0.1f, "Zora", 0.8f, true, "ctc"}}, "Zora"},
        {"open zeta", "open zeta", {refused}, "zeta"},
        {"open zeta", "open zeta.", {emptyWord}, "zeta."},
        {"open zeta", "Opal zeta", {other}, "zeta"},
        {"", "Zetta", {zetta}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord(c.raw, c.rendered, c.replacements), c.expected) << c.raw << " / " << c.rendered;
}

// Replaces the word "t21" with "Zed" wherever it is decoded.
class ZedBoosting : public nimbrel::VocabularyBoosting {
public:
    std::size_t termCount() const override { return terms; }
    std::optional<nimbrel::VocabularyRescoreOutput> rescore(const std::string& text, const std::vector<nimbrel::TokenTiming>& timings,
                                                          const std::vector<float>& audio) const override {
        std::lock_guard lock(mutex);
        calls.push_back({text, timings.size(), audio.size()});
        const auto at = text.find("t21");
        if (at == std::string::npos) return std::nullopt;
        nimbrel::VocabularyRescoreOutput output;
        output.text = text.substr(0, at) + "Zed" + text.substr(at + 3);
        output.replacements = {{"t21", 0.1f, "Zed", 0.9f, true, "ctc"}, {"t20", 0.1f, "Zap", 0.2f, false, "low"}};
        output.wasModified = true;
        output.detectedTerms = {"Zed"};
        return output;
    }
    struct Call {
        std::string text;
        std::size_t timings;
        std::size_t samples;
    };
    std::size_t terms = 12;
    mutable std::mutex mutex;
    mutable std::vector<Call> calls;
};

TEST(SlidingWindowManager, VocabularyBoostingRescoresEachWindow) {
    auto manager = std::make_unique<SlidingWindowAsrManager>(frameAlignedWindows());
    EXPECT_THROW(manager->configureVocabularyBoosting(nullptr), std::invalid_argument);
    auto boosting = std::make_shared<ZedBoosting>();
    manager->configureVocabularyBoosting(boosting);
    manager->loadModels(nimbrel::AsrModels::loadLocal(nimbrel::testing::parakeetBundle(), nimbrel::AsrModelVersion::v3));
    manager->startStreaming(nimbrel::AudioSource::system);
    auto updates = manager->transcriptionUpdates();
    ASSERT_TRUE(manager->streamAudio(monoBuffer(utterance(120, {{5, 20}, {40, 21}, {70, 22}, {100, 23}, {110, 24}}))));

    // With rescoring the transcript is the rendered text, not the tokens' text.
    EXPECT_EQ(manager->finish(), "t20 Zed t22 t23 t24");
    const auto got = drain(*updates);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, "t20 Zed");
    EXPECT_EQ(got[0].tokenIds, (std::vector<std::int64_t>{20, 21}));
    EXPECT_EQ(got[0].ctcDetectedTerms, std::vector<std::string>{"Zed"});
    EXPECT_EQ(got[0].ctcAppliedTerms, std::vector<std::string>{"Zed"}) << "refused replacements are not applied";
    // No output: the raw text stays, an empty list of detected terms, no applied ones.
    EXPECT_EQ(got[1].text, "t22");
    EXPECT_EQ(got[1].ctcDetectedTerms, std::vector<std::string>{});
    EXPECT_EQ(got[1].ctcAppliedTerms, std::nullopt);

    std::lock_guard lock(boosting->mutex);
    ASSERT_EQ(boosting->calls.size(), 4u);
    EXPECT_EQ(boosting->calls[0].text, "t20 t21");
    EXPECT_EQ(boosting->calls[0].timings, 2u);
    EXPECT_EQ(boosting->calls[0].samples, 48u * 1280u);
}

}  // namespace slidingWindowManagerTests
