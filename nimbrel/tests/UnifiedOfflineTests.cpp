/*
 * Tests the offline manager against fake models whose output shows how it drives them. The encoder
 * labels each frame with its position in the recording, the decoder counts the tokens fed to it,
 * and the joint compares that count with the labels, so the expected text follows from the sample
 * count alone. Each test registers the fakes, writes a matching model folder, loads it, and then
 * transcribes directly or appends audio and calls finish. The fakes share one set of counters,
 * through which a test sees encoder calls and injects failures.
 */
#include <gtest/gtest.h>

#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "nimbrel/ModelNames.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace UnifiedOfflineTests {

namespace {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace audio = orvanta::platform::audio;
namespace names = ModelNames::ParakeetUnified;
using testsupport::errorText;

// Has to agree with the fakes below: 1280 samples per encoder frame, 128 mel bins as in the
// encoder's shape check, and 1024 as the id the joint returns when it has no token to give.
const UnifiedConfig kConfig{70, 13, 13, 16000, 1280, 128, 2, 4, 1024, 10};
// 162 encoder frames from one window start to the next. A full window covers 187 frames, so
// neighbouring windows share 25 and their tokens have to be merged.
constexpr std::int64_t kStrideFrames = 207360 / 1280;
constexpr std::int64_t kFullWindowMelFrames = 239360 / 160;

// Token of global encoder frame g: one every 7 frames, each its own word.
bool emitsAt(std::int64_t g) { return g % 7 == 3; }
// Frames 3, 10 and 17 give tokens 10, 11 and 12. For an emitting frame this inverts to g = (id -
// 10) * 7 + 3, which the timing check uses.
std::int64_t tokenAt(std::int64_t g) { return 10 + g / 7; }

// Fake unified models. The encoder cannot see the window's position, so it
// counts the windows of a recording (a window shorter than a full one is
// the last) and writes each valid frame's global index and its window's
// first frame. The joint emits tokenAt(g) once at every emitting frame,
// telling "already emitted" from the tokens the decoder consumed since its
// reset; so a window decoded on a stale decoder, a window left out or a
// token merged twice all change the text.
struct Models {
    struct Seen {
        int windowIndex = 0;
        int encoderCalls = 0;
        int failEncoderCalls = 0;  // the next n encoder calls throw
    };
    // Shared, because the encoder closures hold it as well: the test and both encoder precisions
    // see the same counters, even after Models has been moved.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    // Held here so that the registrations live as long as the test's own Models variable, even
    // where the test never reads it.
    std::vector<ml::FakeModelBackend::Registration> registrations;
};

ml::FakeModel fakeEncoder(std::shared_ptr<Models::Seen> seen) {
    ml::FakeModel encoder;
    encoder.predict = [seen](const ml::MLFeatureProvider& input, ml::MLState*) {
        // Counted before the failure branch, so failed calls are included.
        ++seen->encoderCalls;
        if (seen->failEncoderCalls > 0) {
            --seen->failEncoderCalls;
            // A failed call ends the recording as far as the fake is concerned: the retry starts
            // again at the first window and must be labelled from frame 0.
            seen->windowIndex = 0;
            throw std::runtime_error("encoder exploded");
        }
        const auto mel = *input.featureValue("mel")->multiArrayValue();
        if (mel.shape() != std::vector<std::int64_t>{1, 128, 1501}) throw std::runtime_error("mel shape");
        const auto melFrames = static_cast<std::int64_t>(input.featureValue("mel_length")->multiArrayValue()->value(0));
        const std::int64_t first = seen->windowIndex * kStrideFrames;
        // Only a shorter window brings the index back to 0, so a test recording must not end on a
        // full window, or the next one would be labelled as its continuation. For 470000 samples
        // the third window holds 55280, that is 345 mel frames, below 1496, and the count
        // restarts.
        seen->windowIndex = melFrames >= kFullWindowMelFrames ? seen->windowIndex + 1 : 0;
        ml::MLMultiArray encoded({1, 2, 188}, ml::MLMultiArrayDataType::float32);
        // Fills all 188 frames, also those past encoder_length, so reading too far yields extra
        // tokens instead of blanks. With 470000 samples the first frame past the end is 367, which
        // would emit token 62.
        for (std::int64_t t = 0; t < 188; ++t) {
            encoded.setValue(std::vector<std::int64_t>{0, 0, t}, static_cast<double>(first + t));
            encoded.setValue(std::vector<std::int64_t>{0, 1, t}, static_cast<double>(first));
        }
        ml::MLMultiArray encodedLength({1}, ml::MLMultiArrayDataType::int32);
        // Eight hops of 160 samples make one encoder frame: 1496 mel frames give 187, and 345 give
        // 43.
        encodedLength.setValue(0, static_cast<double>(melFrames / 8));
        ml::MLDictionaryFeatureProvider out;
        out.set("encoder", ml::MLFeatureValue(encoded));
        out.set("encoder_length", ml::MLFeatureValue(encodedLength));
        return out;
    };
    return encoder;
}

Models registerModels(bool int8Fails = false) {
    Models models;
    auto seen = models.seen;
    ml::FakeModel decoder;
    decoder.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto h = *input.featureValue("h_in")->multiArrayValue();
        ml::MLMultiArray hOut({2, 1, 4}, ml::MLMultiArrayDataType::float32);
        // The first state value serves as a counter. It works only if the manager passes h_out
        // back as the next h_in and starts each window from a zero state.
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
        const auto step = *input.featureValue("encoder_step")->multiArrayValue();
        const auto g = static_cast<std::int64_t>(step.value(0));
        const auto first = static_cast<std::int64_t>(step.value(1));
        const auto consumed = static_cast<std::int64_t>(input.featureValue("decoder_step")->multiArrayValue()->value(0));
        std::int64_t expected = 0;
        // Counts the emitting frames of this window before g, which is how many tokens a decoder
        // reset at the window start should have consumed by now. At frame 10 of the first window
        // that is 1, for frame 3.
        for (std::int64_t x = first; x < g; ++x) expected += emitsAt(x) ? 1 : 0;
        ml::MLMultiArray tokenId({1}, ml::MLMultiArrayDataType::int32);
        // At frame 3 the counts are 0 and 0, so token 10 comes out; once the decoder has consumed
        // it the counts are 1 and 0, and the same frame gives 1024. If a token is lost, the counts
        // stay apart and the rest of the window is blank.
        tokenId.setValue(0, static_cast<double>(emitsAt(g) && consumed == expected ? tokenAt(g) : 1024));
        ml::MLMultiArray prob({1}, ml::MLMultiArrayDataType::float32);
        // Exactly representable as a float, so it reaches the timings' confidence without
        // rounding.
        prob.setValue(0, 0.75);
        ml::MLDictionaryFeatureProvider result;
        result.set("token_id", ml::MLFeatureValue(tokenId));
        result.set("token_prob", ml::MLFeatureValue(prob));
        return result;
    };
    auto& r = models.registrations;
    // Only the int8 encoder fails to load; the fp16 one and the other two models are registered
    // either way.
    if (int8Fails) r.push_back(ml::FakeModelBackend::registerLoadFailure(std::string(names::offlineEncoderInt8File), "no plan"));
    else r.push_back(ml::FakeModelBackend::registerModel(std::string(names::offlineEncoderInt8File), fakeEncoder(seen)));
    r.push_back(ml::FakeModelBackend::registerModel(std::string(names::offlineEncoderFp16File), fakeEncoder(seen)));
    r.push_back(ml::FakeModelBackend::registerModel(std::string(names::decoderFile), std::move(decoder)));
    r.push_back(ml::FakeModelBackend::registerModel(std::string(names::jointDecisionFile), std::move(joint)));
    return models;
}

// A model folder: the model folders (their contents come from the fakes)
// and a vocabulary of words "▁w10" ... "▁w199".
void writeModelFolder(const std::filesystem::path& dir, std::string_view encoderFile = names::offlineEncoderInt8File, bool withVocab = true) {
    // The folders stay empty: they only have to exist, under the names the fakes are registered
    // for.
    std::filesystem::create_directories(dir / std::string(encoderFile));
    std::filesystem::create_directories(dir / std::string(names::decoderFile));
    std::filesystem::create_directories(dir / std::string(names::jointDecisionFile));
    if (!withVocab) return;
    std::ofstream vocab(dir / "vocab.json");
    vocab << "{";
    // The comma goes before every entry but the first, as JSON allows none at the end. Ids up to
    // 199 are plenty, since the longest recording here ends with token 61.
    for (int id = 10; id < 200; ++id) vocab << (id > 10 ? "," : "") << "\"" << id << "\":\"\u2581w" << id << "\"";
    vocab << "}";
}

std::vector<float> recording(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    // The waveform has no effect on the text, because the fake encoder reads only the shape and
    // the length of the mel. The sample count decides everything.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.05));
    return samples;
}

// Frames the recording fully covers.
std::vector<std::int64_t> expectedTokens(std::int64_t samples) {
    std::vector<std::int64_t> tokens;
    // The division drops a frame that is only partly covered. 470000 samples give 367 frames, the
    // last emitting one is 360, and the result is tokens 10 to 61.
    for (std::int64_t g = 0; g < samples / 1280; ++g)
        if (emitsAt(g)) tokens.push_back(tokenAt(g));
    return tokens;
}

std::string expectedText(std::int64_t samples) {
    std::string text;
    // For 30000 samples, which cover 23 frames, this gives "w10 w11 w12".
    for (const auto id : expectedTokens(samples)) text += (text.empty() ? "w" : " w") + std::to_string(id);
    return text;
}

// Copies the samples, so the source only has to stay valid during the call. The frame length is
// set separately from the capacity passed to make.
audio::PcmBuffer pcm(const float* samples, std::size_t count) {
    auto buffer = audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(count));
    std::memcpy(buffer->floatChannelData(0), samples, count * sizeof(float));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    return std::move(*buffer);
}

bool isNotInitialized(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        // An ASRError of another kind counts as false, as does an action that does not throw.
        // Exceptions of other types pass through and fail the test.
        return std::holds_alternative<ASRError::NotInitialized>(error.kind());
    }
    return false;
}

class FixedBoost : public VocabularyBoosting {
public:
    std::size_t termCount() const override { return 1; }
    std::optional<VocabularyRescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>&,
                                                   const std::vector<float>&) const override {
        // The prefix makes a rescoring pass visible in the text, even when the text is empty.
        return VocabularyRescoreOutput{"boosted " + text, {}, true, {}};
    }
};

}  // namespace

TEST(UnifiedAsrManager, LongRecordingGivesEveryTokenOnceWithTimingsInsideTheAudio) {
    auto models = registerModels();
    orvanta::testing::TempDir dir;
    writeModelFolder(dir.path());
    UnifiedAsrManager manager(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    manager.loadModels(dir.path());

    // Three windows (starts 0, 207360, 414720), the last one partial.
    const std::int64_t total = 470000;
    const auto samples = recording(total);
    const auto result = manager.transcribeWithTimings(samples);
    // One call per window, so a window decoded twice shows here even if merging hid it from the
    // text.
    EXPECT_EQ(models.seen->encoderCalls, 3);
    EXPECT_EQ(result.text, expectedText(total));
    std::vector<std::int64_t> ids;
    for (const auto& timing : result.tokenTimings) {
        ids.push_back(timing.tokenId);
        // Recovers the frame from the token id, so the start time is checked against the recording
        // and not against the window the token came from.
        const std::int64_t g = (timing.tokenId - 10) * 7 + 3;
        EXPECT_NEAR(timing.startTime, static_cast<double>(g) * 0.08, 1e-9);
        EXPECT_LE(timing.startTime, timing.endTime);
        EXPECT_LE(timing.endTime, static_cast<double>(total) / 16000.0 + 1e-9);
        EXPECT_FLOAT_EQ(timing.confidence, 0.75f);
    }
    EXPECT_EQ(ids, expectedTokens(total));
    // A second run on the same manager must start from fresh decoder state and from the first
    // window again.
    EXPECT_EQ(manager.transcribe(samples), expectedText(total));

    // The batch face gives the same text and timings.
    const auto batch = static_cast<BatchAsrManager&>(manager).transcribeBatch(samples);
    EXPECT_EQ(batch.text, result.text);
    EXPECT_EQ(batch.tokenTimings, std::optional(result.tokenTimings));
    EXPECT_FALSE(batch.confidence) << "the windows give no overall score";
    EXPECT_DOUBLE_EQ(batch.duration, static_cast<double>(total) / 16000.0);
}

TEST(UnifiedAsrManager, StreamingInAnyBlockSizeEqualsOneTranscription) {
    auto models = registerModels();
    orvanta::testing::TempDir dir;
    writeModelFolder(dir.path());
    UnifiedAsrManager manager(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    manager.loadModels(dir.path());
    std::vector<std::string> callbacks;
    manager.setPartialTranscriptCallback([&](const std::string& text) { callbacks.push_back(text); });

    const std::int64_t total = 300000;  // two windows
    const auto samples = recording(total);
    const std::string whole = manager.transcribe(samples);
    ASSERT_EQ(whole, expectedText(total));
    // One sample per call is the extreme case, and the last entry hands over the whole recording
    // at once. With 160000 the second block is shorter, at 140000 samples.
    for (const std::size_t block : {std::size_t{1}, std::size_t{160}, std::size_t{160000}, samples.size()}) {
        for (std::size_t at = 0; at < samples.size(); at += block)
            manager.appendAudio(pcm(samples.data() + at, std::min(block, samples.size() - at)));
        // For this manager processing publishes no text: the partial transcript stays empty until
        // finish decodes the buffer.
        manager.processBufferedAudio();
        EXPECT_EQ(manager.getPartialTranscript(), "") << block;
        EXPECT_EQ(manager.finish(), whole) << block;
        EXPECT_EQ(manager.getPartialTranscript(), whole) << block;
        // finish emptied the buffer: a second one has nothing to decode.
        callbacks.clear();
        EXPECT_EQ(manager.finish(), "") << block;
        EXPECT_EQ(callbacks, std::vector<std::string>{""}) << block;
        manager.reset();
        EXPECT_EQ(manager.getPartialTranscript(), "") << block;
    }
}

TEST(UnifiedAsrManager, FailedFinishKeepsTheBufferAndTheLastTranscript) {
    auto models = registerModels();
    orvanta::testing::TempDir dir;
    writeModelFolder(dir.path());
    UnifiedAsrManager manager(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    const auto samples = recording(100000);
    // Audio may be appended before the models are loaded. These 60000 samples alone would give
    // only w10 to w16.
    manager.appendAudio(pcm(samples.data(), 60000));

    // Before a load: not initialised, the samples stay.
    EXPECT_TRUE(isNotInitialized([&] { (void)manager.finish(); }));
    manager.loadModels(dir.path());
    // The two parts make 100000 samples, or 78 frames, giving w10 to w20. That text can only come
    // out if the failed finish kept the first part.
    manager.appendAudio(pcm(samples.data() + 60000, 40000));
    const int callsBefore = models.seen->encoderCalls;
    EXPECT_EQ(manager.finish(), expectedText(100000));
    EXPECT_EQ(models.seen->encoderCalls, callsBefore + 1);

    // A failing encoder: the error passes on, the audio and transcript stay.
    manager.reset();
    manager.appendAudio(pcm(samples.data(), samples.size()));
    // Just one failure, so the second finish below succeeds with the audio already in the buffer
    // and nothing appended again.
    models.seen->failEncoderCalls = 1;
    EXPECT_EQ(errorText([&] { (void)manager.finish(); }), "encoder exploded");
    // The reset had emptied the transcript, and the failed finish must not put any text in its
    // place.
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.finish(), expectedText(100000));
}

TEST(UnifiedAsrManager, CleanupUnloadsButKeepsTheVocabularySession) {
    auto models = registerModels();
    orvanta::testing::TempDir dir;
    writeModelFolder(dir.path());
    UnifiedAsrManager manager(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    const auto samples = recording(50000);
    EXPECT_TRUE(isNotInitialized([&] { (void)manager.transcribe(samples); }));
    manager.loadModels(dir.path());
    EXPECT_THROW(manager.configureVocabularyBoosting(nullptr), std::invalid_argument);
    manager.configureVocabularyBoosting(std::make_shared<FixedBoost>());
    const auto boosted = manager.transcribeWithTimings(samples);
    EXPECT_EQ(boosted.text, "boosted " + expectedText(50000));
    // FixedBoost returns no timings of its own, yet the six from decoding are still there (50000
    // samples cover 39 frames, emitting at 3, 10, 17, 24, 31 and 38).
    EXPECT_EQ(boosted.tokenTimings.size(), expectedTokens(50000).size());

    // Appended only so that cleanup has something to drop, which the last finish confirms.
    manager.appendAudio(pcm(samples.data(), samples.size()));
    manager.cleanup();
    EXPECT_TRUE(isNotInitialized([&] { (void)manager.transcribe(samples); }));
    EXPECT_TRUE(isNotInitialized([&] { (void)manager.finish(); }));
    // Boosting is not configured again after the reload, so the prefix in the next result shows
    // that it outlived cleanup.
    manager.loadModels(dir.path());
    EXPECT_EQ(manager.transcribe(samples), "boosted " + expectedText(50000));
    // cleanup emptied the buffer: nothing is decoded, only rescored.
    const int calls = models.seen->encoderCalls;
    EXPECT_EQ(manager.finish(), "boosted ");
    EXPECT_EQ(models.seen->encoderCalls, calls);
}

TEST(UnifiedAsrManager, LoadsTheEncoderOfItsPrecisionAndKeepsTheEarlierSetOnFailure) {
    auto log = std::make_shared<testsupport::CapturedLog>();
    // The log sink is shared by the whole process, so it is put back at the end of the test. The
    // two inner scopes make the first set of registrations go away before the same model names are
    // registered again.
    AppLogger::setSystemLog(log);
    {
        auto models = registerModels();
        orvanta::testing::TempDir fp16Dir, int8Dir, noVocab;
        writeModelFolder(fp16Dir.path(), names::offlineEncoderFp16File);
        writeModelFolder(int8Dir.path());
        writeModelFolder(noVocab.path(), names::offlineEncoderInt8File, false);

        UnifiedAsrManager fp16(std::nullopt, kConfig, UnifiedEncoderPrecision::fp16);
        fp16.loadModels(fp16Dir.path());
        EXPECT_EQ(fp16.transcribe(recording(30000)), expectedText(30000));
        // The folder holds only the int8 encoder. The error names the fp16 file, so the manager
        // does not fall back to the other precision.
        EXPECT_EQ(errorText([&] { fp16.loadModels(int8Dir.path()); }),
                  "ASR processing failed: Missing model file: " + (int8Dir.path() / std::string(names::offlineEncoderFp16File)).string());

        UnifiedAsrManager int8(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
        EXPECT_NE(errorText([&] { int8.loadModels(fp16Dir.path()); }).find(std::string(names::offlineEncoderInt8File)), std::string::npos);
        int8.loadModels(int8Dir.path());
        // This folder has all three model folders and lacks only the vocabulary, so loading gets
        // past the file checks for the models before it fails.
        EXPECT_EQ(errorText([&] { int8.loadModels(noVocab.path()); }),
                  "ASR processing failed: Missing model file: " + (noVocab.path() / "vocab.json").string());
        // The failed reload left the earlier, complete set in place.
        EXPECT_EQ(int8.transcribe(recording(30000)), expectedText(30000));
        EXPECT_EQ(int8.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    }
    {
        auto models = registerModels(/*int8Fails=*/true);
        orvanta::testing::TempDir dir;
        writeModelFolder(dir.path());
        UnifiedAsrManager int8(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
        // Drops what the first scope logged, so the count below belongs to this one load.
        log->clear();
        EXPECT_NE(errorText([&] { int8.loadModels(dir.path()); }).find("no plan"), std::string::npos);
        EXPECT_EQ(log->count("int8 unified encoder failed to load."), 1u);
        // No earlier load succeeded here, so there is no set to fall back on and the manager stays
        // uninitialised.
        EXPECT_TRUE(isNotInitialized([&] { (void)int8.transcribe(recording(30000)); }));
    }
    AppLogger::setSystemLog(nullptr);
}

}  // namespace UnifiedOfflineTests
