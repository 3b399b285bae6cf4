/*
 * Checks how StreamingUnifiedAsrManager hands decoded text and audio to a VocabularyBoosting and
 * puts the answer back into the transcript. RecordingBoosting stands in for the rescorer: it
 * stores a copy of each request and replies through a function the test sets. While boosting is
 * on, the manager keeps audio from a global start sample and collects tokens. Once 15 s are kept
 * it rescores all but the last word, and finish rescores the rest. Token times in a request count
 * from the start of the audio sent with it.
 */
#include <gtest/gtest.h>

#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/tests/support/UnifiedStreamingFakes.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/VocabularyBoosting.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

namespace UnifiedStreamingVocabularyTests {

namespace {

using namespace nimbrel;
using namespace testsupport::unified_streaming;
using testsupport::unified_streaming::Script;  // not the language script type
using orvanta::testing::TempDir;

// Records what it is asked to rescore and answers with `answer` (absent: no result).
class RecordingBoosting final : public VocabularyBoosting {
public:
    // The arguments arrive as references, so they are copied to outlive the call.
    struct Call {
        std::string text;
        std::vector<TokenTiming> timings;
        std::vector<float> audio;
    };
    std::function<std::optional<std::string>(const std::string&)> answer = [](const std::string&) { return std::nullopt; };
    // Mutable because rescore is const yet has to record.
    mutable std::vector<Call> calls;

    std::size_t termCount() const override { return 2; }
    std::optional<VocabularyRescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                   const std::vector<float>& audioSamples) const override {
        // Recorded before the answer is known, so a request that ends with no result is counted
        // too.
        calls.push_back({text, tokenTimings, audioSamples});
        const auto replaced = answer(text);
        if (!replaced) return std::nullopt;
        return VocabularyRescoreOutput{*replaced, {}, true, {}};
    }
};

// A negative end means one 80 ms frame after the start: timing(" cat", 0.08) ends at 0.16.
TokenTiming timing(const std::string& token, double start, double end = -1) {
    return {token, 1, start, end < 0 ? start + 0.08 : end, 0.5f};
}

std::vector<float> slice(const std::vector<float>& audio, std::size_t from, std::size_t to) {
    return {audio.begin() + static_cast<std::ptrdiff_t>(from), audio.begin() + static_cast<std::ptrdiff_t>(to)};
}

class UnifiedStreamingVocabulary : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Models models = Models::make(script);
    std::shared_ptr<RecordingBoosting> boosting = std::make_shared<RecordingBoosting>();
    std::vector<std::string> partials;

    void SetUp() override { writeModelFolder(dir.path()); }

    // The partials list is shared by the managers made here and is not emptied, so a test with
    // several managers clears it itself.
    std::unique_ptr<StreamingUnifiedAsrManager> loaded() {
        auto manager = loadedManager(dir.path());
        manager->setPartialTranscriptCallback([this](const std::string& text) { partials.push_back(text); });
        return manager;
    }

    // Reads from script->audio, so the script must first have been restarted with at least `to`
    // samples.
    void append(StreamingUnifiedAsrManager& manager, std::size_t from, std::size_t to) {
        manager.appendAudio(monoBuffer(script->audio.data() + from, to - from));
    }
};

}  // namespace

TEST(UnifiedStreamingVocabularyCut, CutsBeforeTheLastWordUnlessForced) {
    const std::vector<TokenTiming> theCatsSat{timing(" the", 0), timing(" cat", 0.08), timing("s", 0.16), timing(" sat", 0.24)};
    const std::vector<TokenTiming> cats{timing(" cat", 0), timing("s", 0.08)};
    const std::vector<TokenTiming> tailThenWord{timing("s", 0), timing(" sat", 0.08)};
    const std::vector<TokenTiming> noWordStart{timing("s", 0), timing("at", 0.08)};
    struct Case {
        const char* name;
        std::vector<TokenTiming> timings;
        std::optional<std::size_t> unforced;
        std::optional<std::size_t> forced;
    };
    // The result is how many leading tokens to rescore. In " the", " cat", "s", " sat" the last
    // word starts at index 3, so 3 tokens are cut and " sat" waits; forcing takes all 4. " cat",
    // "s" has nothing before its last word, so there is no cut unless forced. An empty list gives
    // none either way.
    for (const auto& c : {Case{"the cats sat", theCatsSat, 3, 4}, Case{"cats", cats, std::nullopt, 2},
                          Case{"tail then word", tailThenWord, 1, 2}, Case{"no word start", noWordStart, std::nullopt, 2},
                          Case{"empty", {}, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(c.timings, false), c.unforced);
        EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(c.timings, true), c.forced);
    }
}

TEST(UnifiedStreamingVocabularyCut, LocalTimingsDropWhatStartedBeforeTheSegment) {
    const std::vector<TokenTiming> timings{{" a", 3, 0.5, 1.25, 0.25f}, {" b", 4, 1.0, 1.0, 0.5f}, {"c", 5, 1.5, 2.0, 0.75f}};
    // " a" starts at 0.5 and is dropped although it lasts until 1.25; " b" starts exactly at the
    // segment start and stays, at 0. Ends are shifted like starts.
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(timings, 1.0);
    EXPECT_EQ(local, (std::vector<TokenTiming>{{" b", 4, 0.0, 0.0, 0.5f}, {"c", 5, 0.5, 1.0, 0.75f}}));
    EXPECT_EQ(StreamingUnifiedAsrManager::segmentLocalTimings(timings, 0.0), timings);
}

TEST_F(UnifiedStreamingVocabulary, ShortStreamIsRescoredOnceAtFinish) {
    // The first window (33280 samples) decodes "hello" before boosting is on;
    // the rest is decoded with it and waits, under 15 s, for finish.
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> steps;
        std::optional<std::string> answer;
        std::string segmentText;  // what the rescorer gets; empty: not called
        std::string transcript;
        bool changed;
    };
    // Boosting is set after 33280 samples, which is frame 26, so the tokens from frame 30 on fall
    // to it. The second list splits "hello" there, and its segment begins in the middle of a word.
    const std::vector<std::pair<std::int64_t, std::int64_t>> helloWorldAgain{{0, 5}, {0, 6}, {30, 7}, {31, 8}, {40, 9}};
    const std::vector<std::pair<std::int64_t, std::int64_t>> heThenLlo{{0, 5}, {30, 6}, {31, 7}};
    // The answer may lack the leading space that the segment had: "wörld AGAIN" for " world again"
    // must get it back, while "LLO WOR" for "llo wor" must join "he" directly.
    for (const auto& c : {
             Case{"changed, leading space", helloWorldAgain, "wörld AGAIN", " world again", "hello wörld AGAIN", true},
             Case{"changed, no leading space", heThenLlo, "LLO WOR", "llo wor", "heLLO WOR", true},
             Case{"no result", helloWorldAgain, std::nullopt, " world again", "hello world again", false},
             Case{"same text", helloWorldAgain, "world again", " world again", "hello world again", false},
             // Frame 20 is look-ahead of the first window: decoded after
             // configuring, but its audio came before, so nothing is rescored.
             Case{"token before the kept audio", {{0, 5}, {0, 6}, {20, 7}, {30, 8}}, "x", "", "hello world", false},
         }) {
        SCOPED_TRACE(c.name);
        partials.clear();
        boosting->calls.clear();
        boosting->answer = [&c](const std::string&) { return c.answer; };
        script->steps = c.steps;
        restartScript(*script, 60000);
        auto manager = loaded();

        append(*manager, 0, 33280);
        manager->processBufferedAudio();
        const std::string before = manager->getPartialTranscript();
        EXPECT_THROW(manager->configureVocabularyBoosting(nullptr), std::invalid_argument);
        manager->configureVocabularyBoosting(boosting);
        EXPECT_EQ(manager->getPartialTranscript(), before);
        // The 33280 samples fed so far are not kept for boosting; what comes next is.
        EXPECT_EQ(manager->vocabAudioGlobalStart(), 33280);

        // 50000 samples complete the second window, which ends at 49920. The third would need
        // 66560, so the 60000 fed in all leave the tokens from frame 30 on to finish.
        append(*manager, 33280, 50000);
        manager->processBufferedAudio();
        append(*manager, 50000, 60000);
        manager->processBufferedAudio();
        EXPECT_TRUE(boosting->calls.empty());

        EXPECT_EQ(manager->finish(), c.transcript);
        EXPECT_EQ(manager->finish(), c.transcript);
        if (c.segmentText.empty()) {
            EXPECT_TRUE(boosting->calls.empty());
            continue;
        }
        ASSERT_EQ(boosting->calls.size(), 1u);
        const auto& call = boosting->calls.front();
        EXPECT_EQ(call.text, c.segmentText);
        EXPECT_EQ(call.audio, slice(script->audio, 33280, 60000));
        ASSERT_EQ(call.timings.size(), c.steps.size() - (c.steps == heThenLlo ? 1u : 2u));
        // The kept audio starts at 33280 / 16000 = 2.08 s, so frame 30 at 2.4 s becomes 0.32 s.
        // The index picks the last steps, as many as there are timings.
        for (std::size_t i = 0; i < call.timings.size(); ++i)
            EXPECT_NEAR(call.timings[i].startTime, 0.08 * static_cast<double>(c.steps[c.steps.size() - call.timings.size() + i].first) - 2.08,
                        1e-9);
        // The last window's partial shows the raw text; only a changed
        // rescoring adds one more, with the whole transcript.
        ASSERT_GE(partials.size(), 2u);
        EXPECT_EQ(partials.back(), c.transcript);
        EXPECT_EQ(std::count(partials.begin(), partials.end(), c.transcript), 1);
        if (!c.changed) {
            // The second window commits no token in these cases and so sends no partial; the one
            // before the last is still the text of the first window.
            EXPECT_EQ(partials[partials.size() - 2], before);
        }
    }
}

TEST_F(UnifiedStreamingVocabulary, LongStreamIsCutIntoSegmentsWithOneSecondOfPreRoll) {
    // 20 s fed second by second with boosting on from the start.
    script->steps = {{10, 5}, {11, 6}, {100, 7}, {101, 8}, {200, 9}, {230, 5}};
    restartScript(*script, 320000);
    auto manager = loaded();
    manager->configureVocabularyBoosting(boosting);
    boosting->answer = [](const std::string& text) -> std::optional<std::string> {
        if (text == " hello") return "hullo";
        return std::nullopt;
    };

    for (std::size_t second = 0; second < 15; ++second) {
        append(*manager, second * 16000, (second + 1) * 16000);
        manager->processBufferedAudio();
        // Index 14 is the fifteenth second: 240000 samples, the first time 15 s are kept.
        EXPECT_EQ(boosting->calls.size(), second < 14 ? 0u : 1u) << "after second " << second + 1;
    }
    // At 15 s of kept audio: "hello" is cut, "world" (the last word) waits;
    // the audio before one second ahead of "world" (8 s) is dropped.
    ASSERT_EQ(boosting->calls.size(), 1u);
    EXPECT_EQ(boosting->calls[0].text, " hello");
    // The whole 15 s go along, including the audio of "world", whose tokens are held back.
    EXPECT_EQ(boosting->calls[0].audio, slice(script->audio, 0, 240000));
    ASSERT_EQ(boosting->calls[0].timings.size(), 2u);
    EXPECT_DOUBLE_EQ(boosting->calls[0].timings[0].startTime, 0.08 * 10);
    // "world" starts on frame 100, at 8.0 s; one second earlier is 7.0 s, or sample 112000.
    EXPECT_EQ(manager->vocabAudioGlobalStart(), 112000);
    EXPECT_EQ(manager->vocabAudioCount(), 240000u - 112000u);
    EXPECT_EQ(manager->getPartialTranscript(), "hullo world");
    EXPECT_EQ(partials.back(), "hullo world");

    for (std::size_t second = 15; second < 20; ++second) {
        append(*manager, second * 16000, (second + 1) * 16000);
        manager->processBufferedAudio();
    }
    // From 7 s to 20 s is 13 s of kept audio, below the limit, so no second cut happens.
    EXPECT_EQ(boosting->calls.size(), 1u);
    EXPECT_EQ(manager->finish(), "hullo world again he");
    ASSERT_EQ(boosting->calls.size(), 2u);
    const auto& last = boosting->calls[1];
    EXPECT_EQ(last.text, " world again he");
    EXPECT_EQ(last.audio, slice(script->audio, 112000, 320000));
    ASSERT_EQ(last.timings.size(), 4u);
    // Times now count from 7.0 s: "world" at 8.0 s comes at 1.0 s, behind the second of pre-roll.
    // The i + 2 skips the two tokens of "hello".
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(last.timings[i].startTime, 0.08 * static_cast<double>(script->steps[i + 2].first) - 7.0, 1e-9);
    EXPECT_EQ(last.timings[3].tokenId, 5);
    EXPECT_EQ(manager->vocabAudioCount(), 0u);

    // Reset empties the boosting state but keeps the session.
    manager->reset();
    EXPECT_EQ(manager->vocabAudioCount(), 0u);
    EXPECT_EQ(manager->vocabAudioGlobalStart(), 0);
    EXPECT_EQ(manager->getPartialTranscript(), "");
    script->steps = {{0, 5}, {0, 6}};
    restartScript(*script, 20000);
    append(*manager, 0, 20000);
    // A lone word would be held back in mid-stream, but finish forces it out; "hullo" shows that
    // the rescorer outlived the reset.
    EXPECT_EQ(manager->finish(), "hullo");
    ASSERT_EQ(boosting->calls.size(), 3u);
    EXPECT_EQ(boosting->calls[2].audio, slice(script->audio, 0, 20000));
}

TEST_F(UnifiedStreamingVocabulary, SilenceKeepsAtMostOneWindowOfAudio) {
    script->steps = {};
    restartScript(*script, 320000);
    auto manager = loaded();
    manager->configureVocabularyBoosting(boosting);
    const auto window = static_cast<std::size_t>(kConfig.windowSamples());
    for (std::size_t second = 0; second < 20; ++second) {
        append(*manager, second * 16000, (second + 1) * 16000);
        manager->processBufferedAudio();
        // Without tokens there is no word to cut at, so old audio has to be trimmed or it would
        // grow with the stream.
        EXPECT_LE(manager->vocabAudioCount(), window);
    }
    EXPECT_EQ(manager->vocabAudioCount(), window);
    // Trimming moves the global start forward, so start plus count equals the 320000 samples fed.
    EXPECT_EQ(manager->vocabAudioGlobalStart(), static_cast<std::int64_t>(320000 - window));
    EXPECT_EQ(manager->finish(), "");
    // With no tokens there is nothing to rescore, even at finish.
    EXPECT_TRUE(boosting->calls.empty());
}

}  // namespace UnifiedStreamingVocabularyTests
