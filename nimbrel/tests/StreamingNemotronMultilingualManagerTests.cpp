/*
 * Tests how the streaming manager cuts an audio stream into fixed chunks, turns their tokens into
 * text and timings, and keeps its state right across errors, resets and language changes. A
 * fixture loads fake models, installs them through a friend-like access struct and swaps the chunk
 * decoder for a script, so the results depend on buffering and bookkeeping rather than on real
 * inference. Audio goes in through `process`, complete chunks reach the script, and `finish` pads
 * what remains and returns the text. The fake decoder model serves the language seeding path,
 * where the tests look at the token it was given and the state it gave back. Table tests at the
 * end cover the static text and switch helpers.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/MultilingualTestConfig.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace nimbrel {

// Puts a small model set in place as the loaders would, and reads private state.
struct StreamingNemotronMultilingualAsrManagerTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    // Stands in for loading, so it must leave what a load would: config, mel extractor, models,
    // tokenizer and prompt id. `resetStates` comes last because it builds the decoder state and
    // caches from the config just stored.
    static void install(Manager& m, const NemotronMultilingualStreamingConfig& config, std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                        std::optional<orvanta::platform::ml::MLModel> encoder, std::optional<orvanta::platform::ml::MLModel> decoder,
                        std::optional<orvanta::platform::ml::MLModel> joint) {
        m.models_.config = config;
        m.frontEnd_.melExtractor.emplace(config.melFeatures);
        m.models_.encoder = std::move(encoder);
        m.models_.decoder = std::move(decoder);
        m.models_.joint = std::move(joint);
        m.models_.tokenizer = std::move(tokenizer);
        m.language_.promptId = static_cast<std::int32_t>(config.defaultPromptId);
        m.resetStates();
    }
    // Swaps the config alone. State already allocated keeps its old shapes until the next `reset`,
    // which is what lets a test make a later reset fail.
    static void setConfig(Manager& m, const NemotronMultilingualStreamingConfig& config) { m.models_.config = config; }
    static std::size_t offset(const Manager& m) { return m.frontEnd_.audioBufferOffset; }
    static std::size_t buffered(const Manager& m) { return m.frontEnd_.audioBuffer.size(); }
    static std::int64_t processedChunks(const Manager& m) { return m.transcript_.processedChunks; }
    static std::int32_t lastToken(const Manager& m) { return m.decoderState_.lastToken; }
    // Dereferences the state without a check, so call it only while the decoder state exists;
    // `hasStates` tells.
    static std::vector<float> hState(const Manager& m) { return flat(*m.decoderState_.hState); }
    static bool hasStates(const Manager& m) { return m.decoderState_.hState && m.decoderState_.cState && m.caches_.cacheChannel; }
    // Returns a reference, as do the next two, so a test can plant a value and then see whether a
    // reset or finish clears it.
    static std::int64_t& vadLow(Manager& m) { return m.gate_.lowRun; }
    static bool& spanOpen(Manager& m) { return m.rescue_.spanOpen; }
    static std::int64_t& rescueCursor(Manager& m) { return m.rescue_.frameCursor; }
    // Walks the array by linear index, so the result is flat whatever the shape is.
    static std::vector<float> flat(const orvanta::platform::ml::MLMultiArray& a) {
        std::vector<float> out;
        for (std::int64_t i = 0; i < a.count(); ++i) out.push_back(static_cast<float>(a.value(i)));
        return out;
    }
};

}  // namespace nimbrel

namespace StreamingNemotronMultilingualManagerTests {

using nimbrel::ASRError;
using Access = nimbrel::StreamingNemotronMultilingualAsrManagerTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;
namespace ml = orvanta::platform::ml;

// One chunk in samples: 2560 / 16 gives 160 samples per mel frame, and 2560 / 2 gives 1280 per
// encoder frame, which is 0.08 s at 16 kHz. Chunk k therefore starts at encoder frame 2k, and the
// expected timings and start frames below rest on that.
constexpr std::int64_t N = 2560;  // 16 mel frames: two encoder frames

// The vocabulary written in `SetUp` uses ids 0 to 4, so 5 is no word or tag. Tests expect the last
// token to be 5 when no language tag has been seeded.
nimbrel::NemotronMultilingualStreamingConfig smallConfig() { return nimbrel::testsupport::smallMultilingualConfig(5); }

// Holds copies, because the spans handed to the chunk processor are views into audio that the
// manager may drop later.
struct Chunk {
    std::vector<float> samples;
    // Empty when the manager passed no following chunk, which differs from passing one of zeros.
    std::optional<std::vector<float>> next;
};

// Gives each sample its stream position plus one, so a lost, repeated or moved sample shows up.
// `ramp(2560, 3)` is 2561, 2562, 2563. No value is zero for a position from 0 up, so padding can't
// be mistaken for audio, and the values used here are small enough for a float to hold exactly.
std::vector<float> ramp(std::int64_t from, std::int64_t count) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(static_cast<float>(from + i + 1));
    return out;
}

// A manager with a model set and a scripted chunk pipeline that records each
// chunk and emits token `chunk index % 3`.
class MultilingualManager : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The inner block closes the stream, so the text is flushed to disk before the
            // tokenizer opens the file.
            std::ofstream vocab(dir / "vocab.json");
            vocab << R"({"0":"▁hello","1":"▁world","2":"▁again","3":"<fr>","4":"<en>"})";
        }
        // Ids 3 and 4 are marked as language tags; the seeding test relies on `<fr>` being 3.
        tokenizer = std::make_shared<nimbrel::NemotronMultilingualTokenizer>(dir / "vocab.json", std::set<std::int64_t>{3, 4});
        ml::FakeModel plain;
        // Encoder and joint only have to be present. The scripted chunk processor takes the place
        // of decoding, so an empty output is enough.
        plain.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
        registrations.push_back(ml::FakeModelBackend::registerModel("mlmgr_encoder.mlmodelc", plain));
        registrations.push_back(ml::FakeModelBackend::registerModel("mlmgr_joint.mlmodelc", plain));
        ml::FakeModel decoder;
        decoder.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            // Throws before recording, so a failed call leaves `seededTokens` as it was. A call
            // that merely returns no state is still recorded.
            if (decoderFails) throw std::runtime_error("decoder broke");
            seededTokens.push_back(static_cast<std::int64_t>(in.featureValue("token")->multiArrayValue()->value(std::int64_t{0})));
            ml::MLDictionaryFeatureProvider out;
            if (decoderGivesState) {
                ml::MLMultiArray h({1, 1, 2}, ml::MLMultiArrayDataType::float32);
                // A marker value: finding 7 in the manager's hidden state proves that the decoder
                // output was taken over.
                h.setValue(std::int64_t{0}, 7.0);
                out.set("h_out", ml::MLFeatureValue(h));
                out.set("c_out", ml::MLFeatureValue(h));
            }
            return out;
        };
        registrations.push_back(ml::FakeModelBackend::registerModel("mlmgr_decoder.mlmodelc", decoder));
        Access::install(manager, smallConfig(), tokenizer, ml::MLModel::load("mlmgr_encoder.mlmodelc"),
                        ml::MLModel::load("mlmgr_decoder.mlmodelc"), ml::MLModel::load("mlmgr_joint.mlmodelc"));
        manager.setChunkProcessorForTesting([this](std::span<const float> chunk, std::optional<std::span<const float>> next) {
            // `calls` goes up only while `failAtCall` is set, because the left side
            // short-circuits. The throw comes before the chunk is recorded, and the count moves
            // past the target, so exactly one call fails and a retry succeeds.
            if (failAtCall && ++calls == *failAtCall) throw std::runtime_error("chunk failed");
            Chunk c{{chunk.begin(), chunk.end()}, std::nullopt};
            if (next) c.next.emplace(next->begin(), next->end());
            chunks.push_back(std::move(c));
            // The chunk is already in the list, hence the minus one. Chunks 0, 1, 2, 3 give tokens
            // 0, 1, 2, 0, read as hello, world, again, hello.
            return std::vector<std::int64_t>{static_cast<std::int64_t>((chunks.size() - 1) % 3)};
        });
    }

    // Sends the audio in pieces of `block` samples; the last piece may be shorter. `block` must be
    // above zero or the loop would not advance.
    void feed(const std::vector<float>& audio, std::size_t block) {
        for (std::size_t at = 0; at < audio.size(); at += block) {
            const std::size_t count = std::min(block, audio.size() - at);
            manager.process(std::span<const float>(audio.data() + at, count));
        }
    }

    orvanta::testing::TempDir dir;
    std::shared_ptr<const nimbrel::NemotronMultilingualTokenizer> tokenizer;
    // Declared before `manager`, so destroyed after it: members go in reverse order, and the
    // registrations outlast the models the manager holds.
    std::vector<ml::FakeModelBackend::Registration> registrations;
    Manager manager;
    std::vector<Chunk> chunks;
    std::optional<int> failAtCall;
    int calls = 0;
    bool decoderFails = false;
    bool decoderGivesState = true;
    std::vector<std::int64_t> seededTokens;
};

// Every chunk is exactly the next N samples of the stream, whatever the
// block size, and a next chunk, when handed along, is exactly the following N.
TEST_F(MultilingualManager, BlockSizesGiveTheSameChunkSequence) {
    // 160777 samples make 62 whole chunks (158720 samples) and a rest of 2057, which `finish` pads
    // with 503 zeros into chunk 63.
    const std::int64_t total = 160000 + 777;  // 10 s and a bit: compaction happens several times
    const std::vector<float> audio = ramp(0, total);
    for (std::size_t block : {std::size_t{1}, std::size_t{160}, static_cast<std::size_t>(N), audio.size()}) {
        SCOPED_TRACE(block);
        chunks.clear();
        manager.reset();
        feed(audio, block);
        manager.finish();
        const std::int64_t whole = total / N;
        ASSERT_EQ(chunks.size(), static_cast<std::size_t>(whole + 1));
        for (std::int64_t k = 0; k < whole; ++k) {
            ASSERT_EQ(chunks[k].samples, ramp(k * N, N)) << k;
            // A following chunk may be announced only if it is whole. The short rest is never
            // handed along as `next`, since it is not padded until `finish`.
            if (chunks[k].next) {
                ASSERT_LT(k + 1, whole);
                EXPECT_EQ(*chunks[k].next, ramp((k + 1) * N, N)) << k;
            }
            // Only the whole stream at once has every following chunk at hand.
            if (block == audio.size()) {
                EXPECT_EQ(chunks[k].next.has_value(), k + 1 < whole) << k;
            }
            // A block shorter than N completes a chunk with fewer than N samples left over, so
            // there can be no whole chunk to look ahead to.
            if (block < static_cast<std::size_t>(N)) {
                EXPECT_FALSE(chunks[k].next.has_value());
            }
        }
        std::vector<float> last = ramp(whole * N, total - whole * N);
        last.resize(N, 0.0f);
        EXPECT_EQ(chunks.back().samples, last);
        EXPECT_FALSE(chunks.back().next.has_value());
        EXPECT_EQ(Access::buffered(manager), 0u);
        EXPECT_EQ(Access::offset(manager), 0u);
    }
}

// Consumed audio stays in the buffer until the offset exceeds 16 N, which avoids moving samples
// after each chunk. At exactly 16 N (40960) nothing is dropped; the 17th chunk takes the offset to
// 43520, the front is erased, and the 5 unread samples move to the start with offset 0.
TEST_F(MultilingualManager, ConsumedSamplesAreDroppedOnlyPastSixteenChunks) {
    const std::vector<float> audio = ramp(0, 17 * N + 5);
    manager.process(std::span<const float>(audio.data(), 16 * N + 5));
    EXPECT_EQ(Access::offset(manager), static_cast<std::size_t>(16 * N));
    EXPECT_EQ(Access::buffered(manager), static_cast<std::size_t>(16 * N + 5));
    manager.process(std::span<const float>(audio.data() + 16 * N + 5, N));
    EXPECT_EQ(Access::offset(manager), 0u);
    EXPECT_EQ(Access::buffered(manager), 5u);
    ASSERT_EQ(chunks.size(), 17u);
    EXPECT_EQ(chunks[16].samples, ramp(16 * N, N));
    // Carries on where the stream stopped, so chunk 17 must join the 5 kept samples to the first N
    // - 5 new ones. A wrong offset after the drop would show here.
    const auto more = ramp(17 * N + 5, N);
    manager.process(more);
    ASSERT_EQ(chunks.size(), 18u);
    EXPECT_EQ(chunks[17].samples, ramp(17 * N, N));
}

// The offset may move only after a chunk has been decoded. The third call throws with the offset
// at 2 N, so the next `process` must offer samples 2 N to 3 N again, while the two tokens already
// emitted are neither lost nor repeated.
TEST_F(MultilingualManager, FailedChunkIsOfferedAgainWholeAndNothingDoubles) {
    failAtCall = 3;
    const std::vector<float> audio = ramp(0, 5 * N + 10);
    EXPECT_THROW(manager.process(std::span<const float>(audio.data(), 3 * N + 10)), std::runtime_error);
    EXPECT_EQ(chunks.size(), 2u);
    EXPECT_EQ(Access::offset(manager), static_cast<std::size_t>(2 * N));
    EXPECT_EQ(manager.getPartialTranscript(), "hello world");
    manager.process(std::span<const float>(audio.data() + 3 * N + 10, 2 * N));
    ASSERT_EQ(chunks.size(), 5u);
    for (std::int64_t k = 0; k < 5; ++k) EXPECT_EQ(chunks[k].samples, ramp(k * N, N)) << k;
    EXPECT_EQ(manager.finish(), "hello world again hello world again");
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 6);  // five chunks and the padded rest
}

// The reverse of a failed decode: here the chunk has been decoded and only the later bookkeeping
// throws. The chunk must still count as consumed and the frame cursor must still move by 2, or
// chunk 1 would run twice and the third start frame would be 2 instead of 4.
TEST_F(MultilingualManager, FailedRescueBookkeepingDoesNotRerunTheDecodedChunk) {
    // The expected hook calls depend on the rescue being active, so the test skips when it is
    // disabled or its threshold is zero or less.
    if (!Manager::blankRescueEnabled() || Manager::rescueRmsThreshold() <= 0) GTEST_SKIP() << "rescue switched off";
    std::vector<std::int64_t> startFrames;
    manager.setRescueBookkeepingForTesting([&](std::span<const float>, std::int64_t start) {
        startFrames.push_back(start);
        if (startFrames.size() == 2) throw std::runtime_error("bookkeeping failed");
    });
    const std::vector<float> audio = ramp(0, 3 * N);
    EXPECT_THROW(manager.process(std::span<const float>(audio.data(), 2 * N)), std::runtime_error);
    manager.process(std::span<const float>(audio.data() + 2 * N, N));
    ASSERT_EQ(chunks.size(), 3u);
    for (std::int64_t k = 0; k < 3; ++k) EXPECT_EQ(chunks[k].samples, ramp(k * N, N)) << k;
    EXPECT_EQ(startFrames, (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(Access::rescueCursor(manager), 6);
}

TEST_F(MultilingualManager, FinishRunsWholeChunksThenPadsOnlyTheRest) {
    const std::vector<float> audio = ramp(0, 2 * N + 1000);
    manager.process(std::span<const float>(audio.data(), 1000));
    EXPECT_TRUE(chunks.empty());
    // Planted by hand so that the check after `finish` shows the open span being closed.
    Access::spanOpen(manager) = true;
    // Buffered without processing, as appendAudio would leave it.
    {
        // The throw on the first chunk leaves all 2 N + 1000 samples buffered and undecoded, so
        // `finish` has two whole chunks to run before it pads the last 1000 samples with 1560
        // zeros.
        failAtCall = 1;
        EXPECT_THROW(manager.process(std::span<const float>(audio.data() + 1000, 2 * N)), std::runtime_error);
        failAtCall.reset();
    }
    const auto [text, timings] = manager.finishWithTokenTimings();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].samples, ramp(0, N));
    EXPECT_EQ(chunks[1].samples, ramp(N, N));
    std::vector<float> last = ramp(2 * N, 1000);
    last.resize(N, 0.0f);
    EXPECT_EQ(chunks[2].samples, last);
    EXPECT_FALSE(chunks[2].next.has_value());
    EXPECT_EQ(text, "hello world again");
    ASSERT_EQ(timings.size(), 3u);
    // The third token comes from chunk 2, which starts at encoder frame 4, so its time is 4 * 0.08
    // = 0.32 s.
    EXPECT_DOUBLE_EQ(timings[2].startTime, 4 * 0.08);
    EXPECT_FALSE(Access::spanOpen(manager));
    EXPECT_EQ(manager.lastDecodeStats(), (nimbrel::NemotronMultilingualDecodeStats{3, std::nullopt, 3}));
    // The stream goes on; a second finish has nothing new.
    EXPECT_EQ(manager.finish(), "");
    // The token count covers what came since the previous finish, while the chunk count runs on
    // through the stream, so the second finish reports 0 and 3.
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 0);
    EXPECT_EQ(manager.lastDecodeStats().processedChunks, 3);
}

// Padding must not stay in the buffer when the final decode throws. Otherwise the next chunk would
// be 1000 samples followed by zeros, instead of the 1000 joined to the 1560 that arrive
// afterwards.
TEST_F(MultilingualManager, FailedFinalChunkLeavesNoZerosInTheStream) {
    const std::vector<float> audio = ramp(0, N);
    manager.process(std::span<const float>(audio.data(), 1000));
    failAtCall = 1;
    EXPECT_THROW(manager.finish(), std::runtime_error);
    manager.process(std::span<const float>(audio.data() + 1000, N - 1000));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples, ramp(0, N));
}

// An empty transcript stays empty: the second `finish` must not return a lone full stop.
TEST_F(MultilingualManager, TerminalPunctuationAppliesToFinish) {
    manager.setAppendTerminalPunctuation(true);
    manager.process(ramp(0, N));
    EXPECT_EQ(manager.finish(), "Hello.");
    EXPECT_EQ(manager.finish(), "");
}

TEST(MultilingualManagerUnloaded, AudioIsRefusedWithoutModels) {
    Manager manager;
    const std::vector<float> audio(5000, 0.1f);
    // The unary plus turns both captureless lambdas into the same function pointer type; without
    // it their types differ and the loop's list could not be deduced.
    for (auto call : {+[](Manager& m, const std::vector<float>& a) { m.process(a); }, +[](Manager& m, const std::vector<float>&) { m.finish(); }}) {
        try {
            call(manager, audio);
            FAIL() << "no error";
        } catch (const ASRError& error) {
            EXPECT_TRUE(std::holds_alternative<ASRError::NotInitialized>(error.kind()));
        }
    }
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_FALSE(manager.appendTerminalPunctuation());
}

TEST_F(MultilingualManager, LanguageAndPromptSetters) {
    nimbrel::testsupport::LogCapture capture;
    struct Case {
        std::optional<std::string> language;
        std::int64_t prompt;
        std::string log;
    };
    // An unknown code and no language at all both end at prompt 1, and the missing language is
    // logged as `auto`.
    for (const Case& c : std::vector<Case>{{"fr", 3, "Prompt id set to 3 for language fr"},
                                            {"en-US", 2, "Prompt id set to 2 for language en-US"},
                                            {"xx", 1, "Prompt id set to 1 for language xx"},
                                            {std::nullopt, 1, "Prompt id set to 1 for language auto"}}) {
        manager.setLanguage(c.language);
        EXPECT_EQ(manager.promptId(), c.prompt) << c.log;
        EXPECT_TRUE(capture.log->has(c.log)) << c.log;
    }
    manager.setPromptId(7);
    EXPECT_EQ(manager.promptId(), 7);
    // 7 is accepted and 8 is not. The value 2^40 has zero in its low 32 bits, so a range check
    // made after narrowing to the stored 32-bit id would see 0. A refused id must leave the
    // current one in place.
    for (std::int64_t bad : {std::int64_t{8}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        EXPECT_THROW(manager.setPromptId(bad), ASRError) << bad;
        EXPECT_EQ(manager.promptId(), 7);
    }
}

// Seeding runs the decoder once on the language tag and keeps the state and token it yields. It
// happens when the option is turned on, on a language change and on a reset, so each setting can
// come first.
TEST_F(MultilingualManager, ForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    nimbrel::testsupport::LogCapture capture;
    manager.setLanguage("fr");
    EXPECT_TRUE(seededTokens.empty());  // not enabled yet
    manager.setForcedPrefix(true);
    EXPECT_EQ(seededTokens, std::vector<std::int64_t>{3});
    EXPECT_EQ(Access::lastToken(manager), 3);
    EXPECT_EQ(Access::hState(manager)[0], 7.0f);
    EXPECT_EQ(manager.detectedLanguage(), "fr");
    EXPECT_TRUE(capture.log->has("Forced prefix: seeded decoder with lang-tag token id 3 for fr"));

    // The reset seeds again and keeps the settings.
    manager.reset();
    EXPECT_EQ(seededTokens.size(), 2u);
    EXPECT_EQ(manager.promptId(), 3);

    manager.setLanguage("de");  // no tag for it
    EXPECT_TRUE(capture.log->has("Forced prefix: no lang-tag token for de; skipping seed"));
    EXPECT_EQ(seededTokens.size(), 2u);

    // The language is set while the decoder still returns state; the flag is cleared afterwards so
    // that the reset is what meets the missing outputs. The last token must then be the unseeded
    // 5, not the tag.
    manager.setLanguage("en");
    decoderGivesState = false;
    manager.reset();
    EXPECT_TRUE(capture.log->has("Forced prefix: decoder did not return h_out/c_out; skipping"));
    EXPECT_EQ(Access::lastToken(manager), 5);

    decoderFails = true;
    // `setLanguage` logs a failed seeding and carries on without it, whereas a direct call to
    // `applyForcedPrefixIfNeeded` lets the exception through.
    manager.setLanguage("fr");
    EXPECT_EQ(capture.log->count("Forced prefix seeding failed: "), 1u);
    EXPECT_EQ(Access::lastToken(manager), 5);
    EXPECT_THROW(manager.applyForcedPrefixIfNeeded(), std::runtime_error);
}

// Reset clears what belongs to the stream: transcript, timings, buffered audio, counters. Language
// and callback survive it. Cleanup also takes the models away, so audio is refused, yet the prompt
// id remains.
TEST_F(MultilingualManager, ResetKeepsSettingsAndCleanupDropsModels) {
    int calledBack = 0;
    manager.setPartialCallback([&](const std::string&) { ++calledBack; });
    manager.setLanguage("fr");
    // One chunk is decoded, which gives one callback, and 50 samples stay in the buffer for the
    // reset to discard.
    manager.process(ramp(0, N + 50));
    Access::vadLow(manager) = 4;
    EXPECT_EQ(calledBack, 1);
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.getTokenTimings().size(), 0u);
    EXPECT_EQ(Access::buffered(manager), 0u);
    EXPECT_EQ(Access::processedChunks(manager), 0);
    EXPECT_EQ(Access::vadLow(manager), 0);
    EXPECT_EQ(manager.promptId(), 3);
    manager.process(ramp(0, N));
    EXPECT_EQ(calledBack, 2);
    EXPECT_EQ(chunks.back().samples, ramp(0, N));  // the old 50 samples are gone

    manager.cleanup();
    EXPECT_THROW(manager.process(ramp(0, N)), ASRError);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.promptId(), 3);
}

TEST_F(MultilingualManager, FailedResetIsReportedAndRefusesAudio) {
    nimbrel::testsupport::LogCapture capture;
    auto broken = smallConfig();
    // A negative dimension makes building the caches throw in the middle of the reset.
    broken.cacheChannelShape = {1, -4};
    Access::setConfig(manager, broken);
    EXPECT_THROW(manager.reset(), std::invalid_argument);
    EXPECT_EQ(capture.log->count("Failed to reset states: "), 1u);
    // After a failed reset the old states must be gone too, so that `process` refuses audio
    // instead of decoding on leftovers. A later reset with a good config makes the manager usable
    // again.
    EXPECT_FALSE(Access::hasStates(manager));
    EXPECT_THROW(manager.process(ramp(0, N)), ASRError);
    EXPECT_TRUE(chunks.empty());
    Access::setConfig(manager, smallConfig());
    manager.reset();
    manager.process(ramp(0, N));
    EXPECT_EQ(chunks.size(), 1u);
}

// The callback runs while a decode is in progress, so calling `process` or `reset` from it must
// throw, while reading the transcript is allowed and already includes the new token. Two chunks
// give two callbacks, and the final count of 2 shows that the refused audio was not decoded.
TEST_F(MultilingualManager, DecodesNeverOverlap) {
    std::vector<std::string> seen;
    manager.setPartialCallback([&](const std::string& text) {
        seen.push_back(manager.getPartialTranscript() == text ? "same" : "differs");
        try {
            manager.process(ramp(0, N));
            seen.push_back("overlapped");
        } catch (const ASRError&) {
            seen.push_back("refused");
        }
        EXPECT_THROW(manager.reset(), ASRError);
    });
    manager.process(ramp(0, 2 * N));
    EXPECT_EQ(seen, (std::vector<std::string>{"same", "refused", "same", "refused"}));
    EXPECT_EQ(chunks.size(), 2u);
}

TEST(MultilingualTerminalPunctuation, Table) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"hello world", "en", "Hello world."},
             {"  hello world \n", std::nullopt, "Hello world."},
             {"ni hao", "zh-Hans", "Ni hao\u3002"},
             {"konnichiwa", "ja", "Konnichiwa\u3002"},
             {"what\uFF1F", "zh", "What\uFF1F"},
             {"done!", "en", "Done!"},
             {"wait\u2026", "fr", "Wait\u2026"},
             {"\u00DFtrasse", "de", "SStrasse."},
             {"\u00E9t\u00E9", "fr", "\u00C9t\u00E9."},
             {"   \n ", "en", "   \n "},
             {"", "en", ""},
         }) {
        EXPECT_EQ(Manager::tidyTerminalPunctuation(c.text, c.language), c.expected) << c.text;
    }
}

TEST(MultilingualRescueSwitches, Table) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    // The value is an off switch, so the sense is inverted: unset, `0`, `false` or `NO` keep the
    // rescue on, while `1` or `yes` disable it.
    for (const Case& c : std::vector<Case>{{std::nullopt, true}, {"0", true}, {"false", true}, {"NO", true},
                                            {"1", false}, {"yes", false}, {"", false}}) {
        EXPECT_EQ(Manager::blankRescueEnabled(c.value), c.enabled) << c.value.value_or("(unset)");
    }
    // The whole text must parse as a number, so `0.5x` falls back to 0.0025 just as `abc` does.
    // Zero and negative values are passed through rather than replaced.
    EXPECT_FLOAT_EQ(Manager::rescueRmsThreshold(std::nullopt), 0.0025f);
    EXPECT_FLOAT_EQ(Manager::rescueRmsThreshold("0.01"), 0.01f);
    EXPECT_FLOAT_EQ(Manager::rescueRmsThreshold("0"), 0.0f);
    EXPECT_FLOAT_EQ(Manager::rescueRmsThreshold("-1"), -1.0f);
    EXPECT_FLOAT_EQ(Manager::rescueRmsThreshold("abc"), 0.0025f);
    EXPECT_FLOAT_EQ(Manager::rescueRmsThreshold("0.5x"), 0.0025f);
}

}  // namespace StreamingNemotronMultilingualManagerTests
