/*
 * Drives the pipeline from model files to finished text: loading and unloading, downloading a
 * variant, batches of audio, cutting at silences, language detection and one real recording. Most
 * tests generate a model folder whose decoder follows a script, then build a pipeline over it, so
 * text and times are known in advance and any difference comes from the pipeline. Tests of the
 * loading steps switch off loading in the constructor, because the state callback can only be
 * attached once the object exists. Failures are expected either as thrown WhisperError values or,
 * for batches, as failed outcomes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "TarrowindTestSupport.hpp"
#include "WhisperModelsTestSupport.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Signal/Float16.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace whisperPipelineTests {

namespace {

namespace fs = std::filesystem;
namespace tk = tarrowind::testing::tokens;
using orvanta::testing::TempDir;
using pellomar::ModelState;
using tarrowind::DecodingOptions;
using tarrowind::Tarrowind;
using tarrowind::TarrowindConfig;
using tarrowind::WhisperError;

// One window's answers, seven tokens in all: three for the prompt, the two words, the timestamp
// for 1 s (50364 + 1 / 0.02 = 50414) and end of text.
std::vector<int> spokenWindow() {
    return tarrowind::testing::promptThen({tk::hello, tk::world, tk::at(1), tk::endOfText});
}

// A sine of about 178 Hz at 16 kHz. It is never silent for long, so the only pauses in a test are
// those it writes itself.
std::vector<float> tone(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) audio[i] = 0.2F * std::sin(static_cast<float>(i) * 0.07F);
    return audio;
}

TEST(WhisperPipeline, ModelStatesThroughLoadPrewarmAndUnload) {
    TempDir dir;
    const auto folder = tarrowind::testing::makeWhisperModels(dir / "variant", {spokenWindow()});
    TarrowindConfig config;
    config.modelFolder = folder.string();
    config.tokenizerFolder = dir / "hub";
    config.verbose = false;
    config.load = false;
    Tarrowind pipeline(config);
    EXPECT_EQ(pipeline.modelState(), ModelState::unloaded);
    std::vector<ModelState> states;
    pipeline.modelStateCallback = [&](std::optional<ModelState>, ModelState state) { states.push_back(state); };

    pipeline.prewarmModels();
    // Prewarming ends in its own state and not in loaded; the tokenizer is still absent, so the
    // pipeline cannot be taken as ready yet.
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::prewarming, ModelState::prewarmed}));
    EXPECT_FALSE(pipeline.tokenizer());
    EXPECT_GT(pipeline.currentTimings().prewarmLoadTime, 0);

    pipeline.loadModels();
    EXPECT_EQ(pipeline.modelState(), ModelState::loaded);
    ASSERT_TRUE(pipeline.tokenizer());
    // The same number as tokens::at(0); the scripted timestamps would mean other times if the two
    // differed.
    EXPECT_EQ(pipeline.tokenizer()->specialTokens().timeTokenBegin, 50364);
    EXPECT_TRUE(pipeline.textDecoder->isModelMultilingual());
    EXPECT_GT(pipeline.currentTimings().modelLoading, 0);

    // Drops the states of the prewarm and load above, so that only those of unloading are
    // compared.
    states.clear();
    pipeline.unloadModels();
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::unloading, ModelState::unloaded}));
    EXPECT_FALSE(pipeline.textDecoder->logitsSize());
}

TEST(WhisperPipeline, AFailedLoadLeavesTheModelsUnloaded) {
    TempDir dir;
    const auto folder = tarrowind::testing::makeWhisperModels(dir / "variant", {spokenWindow()});
    // The other models stay in place, so the message must name the encoder's path.
    fs::remove_all(folder / "AudioEncoder.mlmodelc");
    TarrowindConfig config;
    config.modelFolder = folder.string();
    config.verbose = false;
    config.load = false;
    Tarrowind pipeline(config);
    std::vector<ModelState> states;
    pipeline.modelStateCallback = [&](std::optional<ModelState>, ModelState state) { states.push_back(state); };
    try {
        pipeline.loadModels();
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::modelsUnavailable);
        EXPECT_EQ(error.message(), "Model file not found at " + (folder / "AudioEncoder.mlmodelc").string());
    }
    // A failed load must go back to unloaded; left at loading, the object would seem busy for
    // good.
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::loading, ModelState::unloaded}));

    TarrowindConfig noFolder;
    noFolder.verbose = false;
    noFolder.download = false;
    Tarrowind empty(noFolder);
    try {
        empty.loadModels();
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Model folder is not set.");
    }
    EXPECT_EQ(empty.modelState(), ModelState::unloaded);
    // Constructing with a folder loads at once and passes the error on.
    config.load.reset();
    // With load unset, the constructor decides from the configured folder, and the encoder is
    // still missing there.
    EXPECT_THROW(Tarrowind{config}, WhisperError);
}

TEST(WhisperPipeline, DownloadsTheOneFolderOfAVariant) {
    pellomar::testing::FakeHub hub;
    // These overrides keep the settings of the machine running the test from affecting the
    // requests to the fake hub.
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    orvanta::testing::ScopedEnv modelToken{"MODEL_HUB_TOKEN", std::nullopt};
    orvanta::testing::ScopedEnv offline{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
    const std::string repo = "models/pellomarinc/tarrowind-coreml";
    // Two of the folders end in large-v3, so that name alone is ambiguous. The pattern quoted in
    // the error below also asks for openai, which leaves a single folder.
    for (const auto* folder : {"openai_whisper-large-v3", "distil-whisper_distil-large-v3", "openai_whisper-base"}) {
        hub.put(repo, std::string(folder) + "/TextDecoder.mlmodelc/model.onnx", std::string("model of ") + folder);
    }
    TempDir base;
    const auto large = Tarrowind::download("large-v3", base.path(), false, "pellomarinc/tarrowind-coreml", std::nullopt,
                                           hub.endpoint());
    EXPECT_EQ(large.filename(), "openai_whisper-large-v3");
    EXPECT_TRUE(fs::exists(large / "TextDecoder.mlmodelc/model.onnx"));
    // Only the chosen variant may reach the disk, not its near namesake.
    EXPECT_FALSE(fs::exists(large.parent_path() / "distil-whisper_distil-large-v3"));
    try {
        Tarrowind::download("tiny", base.path(), false, "pellomarinc/tarrowind-coreml", std::nullopt, hub.endpoint());
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "No models found matching \"*openai*tiny/*\" in pellomarinc/tarrowind-coreml");
    }
    // Set-up without a folder downloads the named variant.
    TarrowindConfig config;
    config.model = "base";
    config.downloadBase = base.path();
    config.modelEndpoint = hub.endpoint();
    config.verbose = false;
    const Tarrowind pipeline(config);
    // The folder found by the download becomes the pipeline's model folder, under the repository's
    // path within the base.
    EXPECT_EQ(pipeline.modelFolder(), base.path() / repo / "openai_whisper-base");
    // Downloading does not imply loading: neither load nor a model folder was set, so the models
    // stay unloaded.
    EXPECT_EQ(pipeline.modelState(), ModelState::unloaded);
    // No folder for this name was put on the hub, so the failed search must come out of the
    // constructor.
    config.model = "medium";
    EXPECT_THROW(Tarrowind{config}, WhisperError);
}

TEST(WhisperPipeline, SeveralAudiosGiveOneOutcomeEachInOrder) {
    TempDir dir;
    auto pipeline = tarrowind::testing::loadedPipeline(tarrowind::testing::makeWhisperModels(dir / "variant", {spokenWindow()}));
    DecodingOptions twoAtATime;
    twoAtATime.concurrentWorkerCount = 2;
    DecodingOptions neverEnding = twoAtATime;
    // This setting makes the third audio fail, while the others in the same batch must still
    // succeed.
    neverEnding.maxWindowSeek = -1;
    const auto outcomes = pipeline->transcribeWithOptions({tone(45 * 16000), {}, tone(10 * 16000), tone(20 * 16000)},
                                                          {twoAtATime, twoAtATime, neverEnding, twoAtATime});
    ASSERT_EQ(outcomes.size(), 4u);
    // Each 30 s window gives one segment: 45 s spans two windows and 20 s one. The empty audio
    // succeeds with one result that has no segments. The third value is not compared, because that
    // audio fails.
    const std::vector<std::size_t> segments{2, 0, 0, 1};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (i == 2) {
            EXPECT_FALSE(tarrowind::succeeded(outcomes[i]));
            continue;
        }
        ASSERT_TRUE(tarrowind::succeeded(outcomes[i])) << i;
        // at(0) also checks that a result exists, since it throws on an empty vector; the empty
        // audio needs one too.
        EXPECT_EQ(std::get<0>(outcomes[i]).at(0)->segments().size(), segments[i]) << i;
    }
    // Two audios with one options entry cannot be paired up, which is reported through failed
    // outcomes and not thrown.
    const auto mismatched = pipeline->transcribeWithOptions({tone(100), tone(100)}, {std::nullopt});
    for (const auto& outcome : mismatched) EXPECT_FALSE(tarrowind::succeeded(outcome));
}

TEST(WhisperPipeline, LongAudioCutAtSilencesIsTranscribedPieceByPiece) {
    TempDir dir;
    auto pipeline = tarrowind::testing::loadedPipeline(tarrowind::testing::makeWhisperModels(dir / "variant", {spokenWindow()}));
    // 40 s of sound with half a second of silence at 20 s.
    auto audio = tone(40 * 16000);
    // Clears samples 320000 to 327999, which is 20.0 s up to 20.5 s.
    std::fill(audio.begin() + 20 * 16000, audio.begin() + 20 * 16000 + 8000, 0.0F);
    DecodingOptions options;
    options.chunkingStrategy = tarrowind::ChunkingStrategy::vad;
    const auto results = pipeline->transcribe(audio, options);
    // The pieces are merged back into one result, so callers do not see where the audio was cut.
    ASSERT_EQ(results.size(), 1u);
    const auto segments = results[0]->segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_FLOAT_EQ(segments[0].start, 0.0F);
    // The second piece starts inside the silence and keeps its place on the
    // whole timeline.
    EXPECT_GT(segments[1].start, 20.0F);
    EXPECT_LT(segments[1].start, 20.5F);
    // Ids run on across pieces; numbered per piece, this one would be 0 again.
    EXPECT_EQ(segments[1].id, 1);
}

TEST(WhisperPipeline, DetectsTheLanguageOfAnAudio) {
    TempDir dir;
    // The first scripted token is the language, so French stands where the usual prompt has
    // English.
    auto pipeline = tarrowind::testing::loadedPipeline(
        tarrowind::testing::makeWhisperModels(dir / "variant", {{tk::french, tk::transcribe, tk::at(0), tk::endOfText}}));
    const auto [language, probabilities] = pipeline->detectLangauge(tone(16000));
    EXPECT_EQ(language, "fr");
    EXPECT_TRUE(probabilities.contains("fr"));
    // The file overload must agree with the one for samples, since the script answers French
    // whatever the sound.
    EXPECT_EQ(pipeline->detectLanguage(orvanta::testing::pocketsphinxRecordings()[0]).first, "fr");
    EXPECT_THROW(pipeline->detectLanguage(dir / "missing.wav"), WhisperError);
}

TEST(WhisperPipeline, DetectionOfAnAudioTakesTheMostLikelyLanguage) {
    // French leads English, the test vocabulary's other language, by 0.01
    // only: drawn at a temperature above 0 it would lose about every other
    // time; at 0 it wins every time, with its log-probability among the
    // languages alone.
    TempDir dir;
    auto pipeline = tarrowind::testing::loadedPipeline(tarrowind::testing::makeWhisperModels(
        dir / "variant", {.script = {tk::french, tk::transcribe, tk::at(0), tk::endOfText}, .margins = {0.01F}}));
    // A random draw would pick French with a chance of about 0.5025 per call, so sixteen wins in a
    // row by luck happen roughly once in 60,000 runs.
    for (int call = 0; call < 16; ++call) {
        const auto [language, probabilities] = pipeline->detectLangauge(tone(16000));
        ASSERT_EQ(language, "fr") << "call " << call;
        const auto others = static_cast<double>(pipeline->tokenizer()->allLanguageTokens().size() - 1);
        const double lead = static_cast<float>(orvanta::platform::signal::Float16(0.01F));  // the logits are half precision
        // Softmax over the languages, with the others level and French ahead by lead: p = 1 / (1 +
        // others * exp(-lead)). For one other language and a lead of 0.01 the logarithm is about
        // -0.688.
        EXPECT_NEAR(probabilities.at("fr"), -std::log(1.0 + others * std::exp(-lead)), 1e-4);
    }
}

// The frames match the script step by step: the three prompt tokens point at frame 0, the two
// words at 10 and 40, and the closing timestamp and end of text at 50.
TEST(WhisperPipeline, RealRecordingEndToEnd) {
    TempDir dir;
    // A real log-mel front end; the decoder speaks two timed words.
    const auto folder = tarrowind::testing::makeWhisperModels(
        dir / "variant", {.script = spokenWindow(), .frames = {0, 0, 0, 10, 40, 50, 50}, .alignment = true, .realMel = true});
    auto pipeline = tarrowind::testing::loadedPipeline(folder);
    std::vector<tarrowind::TranscriptionState> states;
    pipeline->transcriptionStateCallback = [&](tarrowind::TranscriptionState state) { states.push_back(state); };
    const auto recording = orvanta::testing::pocketsphinxRecordings()[1];
    // The recording's own length, at 16000 samples per second, is the upper bound for the times
    // checked below.
    const auto seconds =
        static_cast<float>(tarrowind::AudioProcessor::loadAudioAsFloatArray(recording).size()) / 16000.0F;
    DecodingOptions options;
    // Needed for the alignment run and for the words in each segment that are checked below.
    options.wordTimestamps = true;
    const auto results = pipeline->transcribe(recording, options);
    ASSERT_EQ(results.size(), 1u);
    const auto& result = *results[0];
    EXPECT_EQ(states, (std::vector<tarrowind::TranscriptionState>{tarrowind::TranscriptionState::convertingAudio,
                                                                  tarrowind::TranscriptionState::transcribing,
                                                                  tarrowind::TranscriptionState::finished}));
    const auto timings = result.timings();
    EXPECT_GT(timings.audioLoading, 0);
    EXPECT_GE(timings.totalLogmelRuns, 1);
    EXPECT_GE(timings.totalEncodingRuns, 1);
    EXPECT_GT(timings.totalDecodingLoops, 0);
    EXPECT_GE(timings.totalTimestampAlignmentRuns, 1);
    EXPECT_EQ(result.text(), "Hello world");
    ASSERT_FALSE(result.segments().empty());
    for (const auto& segment : result.segments()) {
        EXPECT_GE(segment.start, 0.0F);
        EXPECT_LE(segment.end, seconds);
        ASSERT_TRUE(segment.words);
        for (const auto& word : *segment.words) {
            EXPECT_GE(word.start, segment.start);
            // A word's end is held against the length of the recording, not against the end of its
            // segment.
            EXPECT_LE(word.end, seconds);
        }
    }
}

}  // namespace

}  // namespace whisperPipelineTests
