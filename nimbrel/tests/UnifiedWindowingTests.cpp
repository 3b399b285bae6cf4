/*
 * Checks the offline path, in which a whole recording is cut into long overlapping windows, each
 * window is decoded by itself, and the tokens are merged and given times. The layout tests use
 * plain numbers and a callback in place of decoding. The last test runs a real mel extractor and
 * decoder over fake encoder, decoder and joint models, whose outputs are simple counts, so each
 * expected token follows from its frame number. Those fakes share one `Seen` record with the test,
 * which reads the inputs from it and can switch off an output.
 */
#include <gtest/gtest.h>

#include "nimbrel/tests/support/TestHelpers.hpp"

#include <memory>
#include <stdexcept>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace unifiedWindowingTests {

namespace {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;

// The state size is 4 here, which keeps the fake decoder's state arrays at {2, 1, 4}. The 1024 is
// also the id the fake joint returns when it has nothing to emit.
const UnifiedConfig kConfig{70, 13, 13, 16000, 1280, 128, 2, 4, 1024, 10};
const UnifiedBatchLayout kLayout{kConfig};

using Span = std::pair<std::int64_t, std::int64_t>;

ChunkToken tok(std::int64_t id, std::int64_t frame, float confidence = 0.5f) { return {id, frame, confidence, 0}; }

using testsupport::errorText;

// Fake unified models: the encoder turns mel_length L into L / 8 valid
// frames (of 188), each carrying its own index; the joint emits token
// 500 + frame once per frame, telling "already emitted" from the count of
// tokens the decoder consumed, so a decoder not reset between windows stays silent.
struct OfflineModels {
    struct Seen {
        std::vector<std::int64_t> melLengths;
        std::vector<double> melFirstValue;
        // Read on each encoder call, so a test can flip it after the model has been loaded.
        bool dropEncoderLength = false;
    };
    // Shared with the encoder's predict function, which keeps its own pointer; what it records
    // stays visible here after the fake has been moved into the backend.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    // Held beside the models instead of being dropped at the end of offlineModels(). Being
    // declared first, the registrations are destroyed after the loaded models.
    std::vector<ml::FakeModelBackend::Registration> registrations;
    std::optional<ml::MLModel> encoder, decoder, joint;
};

OfflineModels offlineModels() {
    auto seen = std::make_shared<OfflineModels::Seen>();
    ml::FakeModel encoder;
    encoder.predict = [seen](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto mel = *input.featureValue("mel")->multiArrayValue();
        // The mel input has one fixed size whatever the window's length: 240000 samples at 160 per
        // mel frame, plus one, make 1501. Only mel_length tells how much of it is real audio.
        if (mel.shape() != std::vector<std::int64_t>{1, 128, 1501}) throw std::runtime_error("mel shape");
        const auto length = static_cast<std::int64_t>(input.featureValue("mel_length")->multiArrayValue()->value(0));
        seen->melLengths.push_back(length);
        seen->melFirstValue.push_back(mel.value(0));
        ml::MLMultiArray encoded({1, 2, 188}, ml::MLMultiArrayDataType::float32);
        // Writes the frame number into the first channel, which is the value the joint reads back
        // as `frame`.
        for (std::int64_t t = 0; t < 188; ++t) encoded.setValue(std::vector<std::int64_t>{0, 0, t}, static_cast<double>(t));
        ml::MLMultiArray encodedLength({1}, ml::MLMultiArrayDataType::int32);
        // Integer division drops a started frame: 100 mel frames give 12 encoder frames, not 12.5.
        encodedLength.setValue(0, static_cast<double>(length / 8));
        ml::MLDictionaryFeatureProvider out;
        out.set("encoder", ml::MLFeatureValue(encoded));
        if (!seen->dropEncoderLength) out.set("encoder_length", ml::MLFeatureValue(encodedLength));
        return out;
    };
    ml::FakeModel decoder;
    decoder.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto h = *input.featureValue("h_in")->multiArrayValue();
        ml::MLMultiArray hOut({2, 1, 4}, ml::MLMultiArrayDataType::float32);
        // The first state value works as a counter. Every decoder call hands it on one higher and
        // reports the value it received, so the call made from the zero state reports 0, the one
        // after the first token reports 1, and so on. A caller that failed to pass h_out back as
        // h_in would keep getting the same count.
        hOut.setValue(0, h.value(0) + 1);
        ml::MLMultiArray out({1, 1, 1}, ml::MLMultiArrayDataType::float32);
        out.setValue(0, h.value(0));  // tokens consumed before this one
        ml::MLDictionaryFeatureProvider result;
        result.set("decoder", ml::MLFeatureValue(out));
        result.set("h_out", ml::MLFeatureValue(hOut));
        result.set("c_out", ml::MLFeatureValue(ml::MLMultiArray({2, 1, 4}, ml::MLMultiArrayDataType::float32)));
        return result;
    };
    ml::FakeModel joint;
    joint.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto frame = input.featureValue("encoder_step")->multiArrayValue()->value(0);
        const auto consumed = input.featureValue("decoder_step")->multiArrayValue()->value(0);
        ml::MLMultiArray tokenId({1}, ml::MLMultiArrayDataType::int32);
        // At frame 0 with count 0 this gives 500. The decoder then reports 1, which no longer
        // equals the frame, so the joint returns 1024 and decoding moves on to frame 1, where 501
        // follows. Each frame thus yields one token, provided the count starts at 0.
        tokenId.setValue(0, consumed == frame ? 500 + frame : 1024);
        ml::MLDictionaryFeatureProvider result;
        result.set("token_id", ml::MLFeatureValue(tokenId));
        return result;
    };
    OfflineModels models;
    models.seen = seen;
    models.registrations.push_back(ml::FakeModelBackend::registerModel("UnifiedWindowEncoder.mlmodelc", std::move(encoder)));
    models.registrations.push_back(ml::FakeModelBackend::registerModel("UnifiedWindowDecoder.mlmodelc", std::move(decoder)));
    models.registrations.push_back(ml::FakeModelBackend::registerModel("UnifiedWindowJoint.mlmodelc", std::move(joint)));
    models.encoder = ml::MLModel::load("UnifiedWindowEncoder.mlmodelc");
    models.decoder = ml::MLModel::load("UnifiedWindowDecoder.mlmodelc");
    models.joint = ml::MLModel::load("UnifiedWindowJoint.mlmodelc");
    return models;
}

}  // namespace

TEST(UnifiedBatchLayout, PlansFrameAlignedOverlappingWindows) {
    // 239360 samples are 187 whole frames of 1280, the most that fit into the extractor's 240000.
    // Taking off the overlap of 32000 samples (25 frames) leaves a stride of 162 frames, so each
    // window start falls on a frame.
    EXPECT_EQ(kLayout.windowSamples(), 239360);
    EXPECT_EQ(kLayout.overlapSamples(), 32000);
    EXPECT_EQ(kLayout.strideSamples(), 207360);
    // A further window appears only when the earlier ones leave audio uncovered. The second ends
    // at 207360 + 239360 = 446720, so that total needs two windows and one sample more needs a
    // third.
    const std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> cases{
        {-5, {}},
        {0, {}},
        {1, {0}},
        {100000, {0}},
        {239360, {0}},
        {239361, {0, 207360}},
        {446720, {0, 207360}},
        {446721, {0, 207360, 414720}},
        {600000, {0, 207360, 414720}},
    };
    for (const auto& [total, starts] : cases) {
        EXPECT_EQ(kLayout.chunkStarts(total), starts) << total;
        // Every window but the first brings audio past its predecessor's end.
        for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_LT(starts[i - 1] + kLayout.windowSamples(), total);
    }
}

TEST(UnifiedBatchLayout, DecodesEachWindowAndMergesTheOverlapOnce) {
    const Vocabulary vocabulary{{5, "▁one"}, {6, "▁two"}, {7, "▁three"}, {8, "▁four"}, {9, "▁five"}, {10, "▁six"}};
    // The tokens come from the callback, so the expected results depend on the number of samples
    // and not on their values.
    const std::vector<float> samples(600000, 0.0f);
    // The frames in the table below count from the start of the recording, not of the window: the
    // second window begins at frame 207360 / 1280 = 162, and its first token has frame 170.
    std::vector<Span> asked;
    // Both windows decode "three" at frame 170, inside their 2 s overlap (frames 162 to 187).
    const std::map<std::int64_t, std::vector<ChunkToken>> perWindow{
        {0, {tok(5, 10), tok(6, 100), tok(7, 170)}},
        {207360, {tok(7, 170), tok(8, 200), tok(9, 330)}},
        {414720, {tok(10, 400)}},
    };
    const auto merged = unifiedDecodedTokens(samples, vocabulary, kLayout, [&](std::int64_t start, std::int64_t end) {
        asked.emplace_back(start, end);
        // `at` throws for a start that is not in the table, so an unplanned window fails the test
        // instead of passing as an empty one.
        return perWindow.at(start);
    });
    EXPECT_EQ(asked, (std::vector<Span>{{0, 239360}, {207360, 446720}, {414720, 600000}}));
    std::vector<std::int64_t> ids, frames;
    for (const auto& token : merged) {
        ids.push_back(token.token);
        frames.push_back(token.timestamp);
    }
    // Id 7 was returned by two windows for the same frame and must remain once.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));

    // No windows for an empty recording; the first failing window ends the call.
    int calls = 0;
    EXPECT_TRUE(unifiedDecodedTokens({}, vocabulary, kLayout, [&](std::int64_t, std::int64_t) {
                    ++calls;
                    return std::vector<ChunkToken>{};
                }).empty());
    EXPECT_EQ(calls, 0);
    EXPECT_THROW((void)unifiedDecodedTokens(samples, vocabulary, kLayout,
                                            [&](std::int64_t start, std::int64_t) -> std::vector<ChunkToken> {
                                                // The first window succeeds, yet the caller gets no
                                                // partial result: the exception passes straight
                                                // through.
                                                if (start > 0) throw ASRError::processingFailed("window");
                                                return perWindow.at(start);
                                            }),
                 ASRError);
}

TEST(UnifiedBatchLayout, TokenTimingsStayInOrderAndInsideTheAudio) {
    const Vocabulary vocabulary{{5, "▁Hel"}, {6, "lo"}, {7, "▁wo▁rld"}, {8, "."}};
    struct Case {
        const char* label;
        std::vector<ChunkToken> tokens;
        std::optional<double> clip;
        std::vector<TokenTiming> expected;
    };
    // A frame lasts 1280 / 16000 = 0.08 s. A token ends one frame after its start, or sooner if
    // the next token starts or the clip falls before that, but not before its own start. For a
    // token at frame 12 that means 0.96 to 1.04; a clip of 1.0 cuts the end to 1.0, and a clip of
    // 0.5 leaves it at 0.96.
    const std::vector<Case> cases{
        {"one frame each, marks to blanks",
         {tok(5, 0), tok(6, 2), tok(7, 3)},
         std::nullopt,
         {{" Hel", 5, 0.0, 0.08, 0.5f}, {"lo", 6, 0.16, 0.24, 0.5f}, {" wo rld", 7, 0.24, 0.32, 0.5f}}},
        {"unknown id left out", {tok(5, 0), tok(99, 1), tok(6, 4)}, std::nullopt, {{" Hel", 5, 0.0, 0.08, 0.5f}, {"lo", 6, 0.32, 0.4, 0.5f}}},
        {"same frame: the first lasts nothing", {tok(5, 3), tok(6, 3)}, std::nullopt, {{" Hel", 5, 0.24, 0.24, 0.5f}, {"lo", 6, 0.24, 0.32, 0.5f}}},
        {"an earlier next start never inverts", {tok(5, 4), tok(6, 2)}, std::nullopt, {{" Hel", 5, 0.32, 0.32, 0.5f}, {"lo", 6, 0.16, 0.24, 0.5f}}},
        {"last token clipped to the recording", {tok(5, 0), tok(8, 12)}, 1.0, {{" Hel", 5, 0.0, 0.08, 0.5f}, {".", 8, 0.96, 1.0, 0.5f}}},
        {"clip before the last start leaves it no length", {tok(8, 12)}, 0.5, {{".", 8, 0.96, 0.96, 0.5f}}},
        {"clip past the end changes nothing", {tok(8, 12)}, 2.0, {{".", 8, 0.96, 1.04, 0.5f}}},
        {"empty", {}, 1.0, {}},
    };
    for (const auto& c : cases) {
        const auto timings = unifiedTokenTimings(c.tokens, 0.08, vocabulary, c.clip);
        // An ASSERT, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(timings.size(), c.expected.size()) << c.label;
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_EQ(timings[i].token, c.expected[i].token) << c.label;
            EXPECT_EQ(timings[i].tokenId, c.expected[i].tokenId) << c.label;
            // 0.08 has no exact binary form, so times computed from it are compared with a
            // tolerance.
            EXPECT_NEAR(timings[i].startTime, c.expected[i].startTime, 1e-9) << c.label << " " << i;
            EXPECT_NEAR(timings[i].endTime, c.expected[i].endTime, 1e-9) << c.label << " " << i;
            EXPECT_EQ(timings[i].confidence, c.expected[i].confidence) << c.label;
        }
    }
    // With an empty vocabulary each id is unknown, so no timing is left.
    EXPECT_TRUE(unifiedTokenTimings({tok(5, 0)}, 0.08, {}, std::nullopt).empty());
}

TEST(UnifiedBatchLayout, TranscribesOneZeroPaddedWindowFromAFreshDecoder) {
    auto models = offlineModels();
    // The 128 bins and 240000 samples have to agree with the {1, 128, 1501} shape that the fake
    // encoder insists on.
    const UnifiedMelExtractor extractor(UnifiedMelExtractor::makeMelSpectrogram(kConfig), 128, 240000);
    UnifiedRnntDecoder decoder(*models.decoder, *models.joint, kConfig);
    std::vector<float> samples(260000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.05) * 0.3);

    // 1 s: mel_length 100, 12 encoder frames, tokens from frame 0.
    const auto first = transcribeUnifiedWindow(samples, 0, 16000, kConfig, &extractor, &*models.encoder, &decoder);
    ASSERT_EQ(models.seen->melLengths, (std::vector<std::int64_t>{100}));
    ASSERT_EQ(first.size(), 12u);
    // The fake joint supplies no probability, and the tokens come out with confidence 0.
    for (std::int64_t t = 0; t < 12; ++t) EXPECT_EQ(first[static_cast<std::size_t>(t)], (ChunkToken{500 + t, t, 0, 0}));

    // A window starting at 207360 is stamped from global frame 162, decoded
    // from the blank start state although the decoder was used before.
    const auto second = transcribeUnifiedWindow(samples, 207360, 260000, kConfig, &extractor, &*models.encoder, &decoder);
    // 52640 samples give 329 mel frames and, after division by 8, 41 encoder frames. The
    // timestamps therefore run from 162 to 202, while the token ids start again at 500.
    EXPECT_EQ(models.seen->melLengths.back(), (260000 - 207360) / 160);
    ASSERT_EQ(second.size(), static_cast<std::size_t>((260000 - 207360) / 160 / 8));
    EXPECT_EQ(second.front(), (ChunkToken{500, 162, 0, 0}));
    EXPECT_EQ(second.back().timestamp, 162 + static_cast<std::int64_t>(second.size()) - 1);

    // What is missing is named.
    EXPECT_EQ(errorText([&] { (void)transcribeUnifiedWindow(samples, 0, 16000, kConfig, nullptr, &*models.encoder, &decoder); }),
              ASRError(ASRError::NotInitialized{}).what());
    EXPECT_EQ(errorText([&] { (void)transcribeUnifiedWindow(samples, 0, 16000, kConfig, &extractor, nullptr, &decoder); }),
              ASRError(ASRError::NotInitialized{}).what());
    models.seen->dropEncoderLength = true;
    EXPECT_EQ(errorText([&] { (void)transcribeUnifiedWindow(samples, 0, 16000, kConfig, &extractor, &*models.encoder, &decoder); }),
              "ASR processing failed: Unified encoder failed to produce output");
    // Switched back first, so that the error expected next cannot come from the missing length.
    // That window ends at 270000, past the 260000 samples available.
    models.seen->dropEncoderLength = false;
    EXPECT_THROW((void)transcribeUnifiedWindow(samples, 250000, 270000, kConfig, &extractor, &*models.encoder, &decoder), ASRError);
}

}  // namespace unifiedWindowingTests
