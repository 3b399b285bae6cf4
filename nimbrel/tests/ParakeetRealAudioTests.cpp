/*
 * Sends recorded and synthesised speech through the whole recogniser, built on generated models,
 * and checks the form of the result, not its words. expectSaneResult holds the shared rules for
 * duration, confidence and token timings, and the tests feed it a short file, longer joined
 * recordings and a synthesised file. Each transcription gets a newly made decoder state, so
 * nothing carries over from an earlier one.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace parakeetRealAudioTests {

using nimbrel::AsrManager;
using nimbrel::AsrModels;
using nimbrel::AsrModelVersion;
using nimbrel::TdtDecoderState;

// Real speech through a generated bundle: the text means nothing, but every
// stage must run and every timing must stay inside the audio.
void expectSaneResult(const nimbrel::ASRResult& result, double seconds) {
    EXPECT_NEAR(result.duration, seconds, 0.01);
    EXPECT_FALSE(result.text.empty());
    EXPECT_GE(result.confidence, 0.1f);
    EXPECT_LE(result.confidence, 1.0f);
    // Asserted because the loop below reads through the optional. A failed assertion leaves this
    // helper, while the calling test carries on.
    ASSERT_TRUE(result.tokenTimings.has_value());
    ASSERT_FALSE(result.tokenTimings->empty());
    double previous = 0;
    for (const auto& timing : *result.tokenTimings) {
        // Starts may repeat but not go backwards, also where two windows meet.
        EXPECT_GE(timing.startTime, previous);
        EXPECT_LE(timing.endTime, seconds + 0.4);  // the last token's span may pass the end by its frame duration
        EXPECT_LT(timing.startTime, seconds);
        previous = timing.startTime;
    }
}

// Joins five recordings per round, each followed by 24000 zero samples, which is 1.5 s at 16000
// samples per second. Two rounds give ten pieces and 15 s of added silence.
std::vector<float> librivoxWithPauses(int rounds) {
    const nimbrel::AudioConverter converter;
    std::vector<float> samples;
    for (int round = 0; round < rounds; ++round) {
        for (const char* name : {"0870", "0880", "0890", "0920", "0930"}) {
            const auto piece = converter.resampleAudioFile(std::string("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-") +
                                                           name + ".wav");
            samples.insert(samples.end(), piece.begin(), piece.end());
            samples.insert(samples.end(), 24000, 0.0f);
        }
    }
    return samples;
}

TEST(ParakeetRealAudio, RecordingsOfSeveralLengthsRunEveryStage) {
    const auto bundle = nimbrel::testing::parakeetBundle({"gain=20000"});
    AsrManager manager(nimbrel::ASRConfig::defaultConfig(), AsrModels::loadLocal(bundle, AsrModelVersion::v3));

    // Under one window, straight from the file.
    const auto file = orvanta::testing::pocketsphinxRecordings().back();
    auto state = TdtDecoderState::make(2);
    expectSaneResult(manager.transcribe(file, state), 7.1);

    // Several windows, with pauses where the chunks meet.
    for (int rounds : {1, 2}) {
        const auto recording = librivoxWithPauses(rounds);
        auto fresh = TdtDecoderState::make(2);
        expectSaneResult(manager.transcribe(recording, fresh), static_cast<double>(recording.size()) / 16000.0);
    }
}

TEST(ParakeetRealAudio, SynthesisedSpeechIsResampledFirst) {
    orvanta::testing::TempDir dir;
    const auto wav = orvanta::testing::speak(dir / "speech.wav", "fr",
                                             "Bonjour, je vous appelle au sujet de votre commande. Pouvez-vous me rappeler demain matin ?");
    const auto bundle = nimbrel::testing::parakeetBundle({"gain=20000", "blank=1024", "joint=JointDecision.mlmodelc"});
    // The v2 models are loaded from a bundle generated with blank 1024 and its own joint name,
    // unlike the v3 bundle above.
    AsrManager manager(nimbrel::ASRConfig::defaultConfig(), AsrModels::loadLocal(bundle, AsrModelVersion::v2));
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(wav, state);
    // The expected length comes from resampling the same file separately, so it follows whatever
    // length the synthesiser produced.
    const auto samples = nimbrel::AudioConverter().resampleAudioFile(wav);
    expectSaneResult(result, static_cast<double>(samples.size()) / 16000.0);
}

}  // namespace parakeetRealAudioTests
