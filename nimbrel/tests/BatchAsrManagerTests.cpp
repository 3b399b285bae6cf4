/*
 * Runs five speech recognisers through one shared interface and checks that they answer alike in
 * form. A table pairs a maker for each recogniser with two synthetic recordings, their texts, and
 * the optional results it gives. The recordings are coded so that small generated models can turn
 * them into known words. The tests walk the table with samples and then with files, compare the
 * interface with two recognisers' own results, and check that bad settings are refused first.
 * Model folders are generated on first use and shared within the process.
 */
#include "nimbrel/ASR/Canary/CanaryConfig.hpp"
#include "nimbrel/ASR/Canary/CanaryManager.hpp"
#include "nimbrel/ASR/Cohere/CohereAsrManager.hpp"
#include "nimbrel/ASR/Paraformer/ParaformerManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"
#include "nimbrel/tests/support/CanaryFixtures.hpp"
#include "nimbrel/tests/support/ParaformerFixtures.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "nimbrel/tests/support/SenseVoiceFixtures.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace BatchAsrManagerTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;

// A 16 kHz mono float WAV, which the converter reads as it is.
fs::path writeWav(const fs::path& path, const std::vector<float>& samples) {
    // The header is written by copying integers from memory, which gives WAV's little-endian order
    // on a little-endian host. The stream closes when the function returns, so the caller can open
    // a complete file.
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size counts what follows it: 36 header bytes plus the data. Three samples make 12
    // data bytes and a size of 48.
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    // Format 3 is IEEE float. The fields after it must agree with one another: 1 channel of 32
    // bits is 4 bytes a frame, and 16000 frames make 64000 bytes a second.
    put16(3);
    put16(1);
    put32(16000);
    put32(64000);
    put16(4);
    put16(32);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
    return path;
}

// Parakeet: the generated joint reads a token code at the start of each 80 ms frame.
std::vector<float> parakeetAudio(const std::vector<std::int64_t>& tokens) {
    // Token i sits in frame 1 + 2i, so a default frame separates neighbours, and at least eight
    // follow the last token. Three tokens fill frames 1, 3 and 5 of 14.
    std::vector<nimbrel::testing::FrameCode> frames(2 * tokens.size() + 8, nimbrel::testing::FrameCode{});
    for (std::size_t i = 0; i < tokens.size(); ++i) frames[1 + 2 * i] = {tokens[i], 1, 0.75f};
    return nimbrel::testing::codedAudio(frames);
}

// Paraformer: 60 ms frames of steady amplitude; 0.5 gives token 20 a frame.
std::vector<float> paraformerAudio(int loudFrames) {
    // Eight silent frames on each side keep the loud part away from the edges. Three loud frames
    // make 19 * 960 = 18240 samples, or 1.14 s.
    std::vector<float> audio(8 * 960, 0.0f);
    audio.insert(audio.end(), static_cast<std::size_t>(loudFrames) * 960, 0.5f);
    audio.insert(audio.end(), 8 * 960, 0.0f);
    return audio;
}

// Encodes U+4E00 + id as three UTF-8 bytes, the form for code points from U+0800 to U+FFFF. Id 20
// is U+4E14: 4 goes into the first byte, 0x38 and 0x14 into the others, giving E4 B8 94.
std::string paraformerCharacter(int id) {
    const int code = 0x4E00 + id;
    return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
}

// Cohere: a tone at the peak of mel band 20 makes one word per run of 80 ms frames.
std::shared_ptr<const CohereMelSpectrogram> cohereFrontEnd() {
    return std::make_shared<const CohereMelSpectrogram>(
        CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f});
}

// Each pair is a start and a length in frames of 1280 samples, and the length decides the word:
// {5, 3} fills samples 6400 to 10239 and reads as "three". Runs past the end of the recording are
// cut off.
std::vector<float> cohereAudio(long long seconds, const std::vector<std::pair<long long, int>>& words) {
    const auto front = cohereFrontEnd();
    // The tone is placed on the strongest bin of the front end's own filter, so it follows the
    // filterbank if that changes. Bin k of the 512-point transform lies at k * 31.25 Hz.
    const auto& row = front->melFilter()[20];
    const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
    const double step = 2 * M_PI * (16000.0 * static_cast<double>(peak) / 512.0) / 16000.0;
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (const auto& [start, length] : words)
        for (long long i = start * 1280; i < (start + length) * 1280 && i < static_cast<long long>(audio.size()); ++i)
            audio[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
    return audio;
}

// Generated model folders, made once for the suite.
const fs::path& modelRoot() {
    // The static folder lives until the program ends, so the model paths handed out stay valid
    // across tests.
    static TempDir root;
    return root.path();
}

CoherePipeline::LoadedModels cohereModels() {
    // The script runs on the first call only; the models themselves are loaded anew on each call,
    // so recognisers do not share them through this function.
    static const fs::path folder = testsupport::runFixtureScript("cohere_fixtures.py", "models", modelRoot() / "cohere", {});
    return CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2, ml::MLComputeUnits::cpuOnly);
}

// One row of the table the shared tests walk. The expected texts belong to the generated models,
// so recordings and texts must change together.
struct Recogniser {
    const char* name;
    // Makes a new recogniser on each call, so a test can compare a used one with a fresh one.
    std::function<std::unique_ptr<BatchAsrManager>()> make;
    // Two recordings and the text of each: transcribed in turn by one recogniser.
    std::vector<float> first;
    std::string firstText;
    std::vector<float> second;
    std::string secondText;
    bool timed;        // gives token timings
    bool scored;       // gives a confidence
    // The language the result must report, or none if the recogniser reports none.
    std::optional<std::string> language;
};

// Builds the rows, recordings included, on each call, but creates no recogniser until a row's make
// is called. The static folders inside the makers keep repeated calls from generating the models
// again.
std::vector<Recogniser> recognisers() {
    // U+2581 marks the start of a word in the pieces, so tokens 5, 6 and 7 join to "hello!"
    // without a space. The maker copies this list because it outlives the function's locals.
    const std::vector<std::string> pieces{"pieces=5:\u2581hel,6:lo,7:!,11:\u2581world"};
    return {
        {"Parakeet TDT",
         [pieces] {
             return std::make_unique<AsrManager>(ASRConfig::defaultConfig(),
                                                 AsrModels::loadLocal(nimbrel::testing::parakeetBundle(pieces), AsrModelVersion::v3));
         },
         // A decoder state carried over would read the second "!" (the token last fed) as blank.
         parakeetAudio({5, 6, 7}), "hello!", parakeetAudio({7}), "!", true, true, std::nullopt},
        {"Canary",
         [] {
             // Static inside the lambda, so later calls reuse the folder while still loading a
             // separate set of models.
             static const fs::path folder = testsupport::makeCanaryModels(modelRoot() / "canary", {"precision=fp16"});
             const auto& prompt = CanaryConfig::promptEnTranscribePnc;
             return std::make_unique<CanaryManager>(CanaryModels::load(folder, CanaryPrecision::fp16),
                                                    std::vector<std::int32_t>(prompt.begin(), prompt.end()));
         },
         testsupport::canaryWords({100, 2047, 16}), "w100 w2047 w16", testsupport::canaryWords({523}), "w523", false, false, std::nullopt},
        {"Paraformer",
         [] {
             static const fs::path folder = testsupport::makeParaformerModels(modelRoot() / "paraformer");
             return std::make_unique<ParaformerManager>(ParaformerModels::load(folder, ParaformerPrecision::fp16));
         },
         paraformerAudio(3), paraformerCharacter(20) + paraformerCharacter(20) + paraformerCharacter(20), paraformerAudio(1),
         paraformerCharacter(20), true, false, std::nullopt},
        {"SenseVoice",
         [] { return std::make_unique<SenseVoiceManager>(SenseVoiceModels::load(testsupport::senseVoiceFolder(), SenseVoiceEncoderPrecision::fp16), 0, 15); },
         testsupport::senseVoiceAudioForCodes({12, 0, 13}), "hello world", testsupport::senseVoiceAudioForCodes({14, 0, 15}), "good day", false,
         false, "en"},
        {"Cohere",
         [] {
             CohereAsrManager::Settings settings;
             settings.language = CohereAsrConfig::Language::french;  // the prompt the generated decoder checks
             return std::make_unique<CohereAsrManager>(cohereFrontEnd(), cohereModels(), settings);
         },
         cohereAudio(3, {{5, 3}, {12, 1}, {20, 5}}), "three one five", cohereAudio(2, {{4, 2}}), "two", false, false, std::nullopt},
    };
}

}  // namespace

TEST(BatchAsrManager, EveryRecogniserAnswersThroughTheOneFace) {
    for (const auto& row : recognisers()) {
        // Adds the recogniser's name to failures further down, which would otherwise not say which
        // row was running.
        SCOPED_TRACE(row.name);
        const std::unique_ptr<BatchAsrManager> recogniser = row.make();
        const auto first = recogniser->transcribeBatch(row.first);
        EXPECT_EQ(first.text, row.firstText);
        // The duration has to come from the sample count at 16 kHz, not from the last recognised
        // token.
        EXPECT_DOUBLE_EQ(first.duration, static_cast<double>(row.first.size()) / 16000.0);
        EXPECT_GT(first.processingTime, 0.0);
        EXPECT_EQ(first.confidence.has_value(), row.scored);
        if (first.confidence) {
            EXPECT_GT(*first.confidence, 0.0f);
            EXPECT_LE(*first.confidence, 1.0f);
        }
        EXPECT_EQ(first.language, row.language);
        // An ASSERT because the timings are dereferenced below. Presence must match the table in
        // both directions.
        ASSERT_EQ(first.tokenTimings.has_value(), row.timed);
        if (first.tokenTimings) {
            ASSERT_FALSE(first.tokenTimings->empty());
            double previous = 0;
            for (const auto& timing : *first.tokenTimings) {
                // Starts may repeat but not go back, and a token may have zero length. The small
                // margin in the end check allows for rounding when frame times are turned into
                // seconds.
                EXPECT_GE(timing.startTime, previous) << timing.token;
                EXPECT_LE(timing.startTime, timing.endTime) << timing.token;
                EXPECT_LE(timing.endTime, first.duration + 1e-9) << timing.token;
                previous = timing.startTime;
            }
        }

        // Nothing of the first recording reaches the second.
        EXPECT_EQ(recogniser->transcribeBatch(row.second).text, row.secondText);
        // A fresh recogniser must give the same text, which shows that the expected answer does
        // not depend on the earlier recording.
        EXPECT_EQ(row.make()->transcribeBatch(row.second).text, row.secondText);
    }
}

// The path overload has to decode the file and arrive at the same text as the samples. The files
// are already 16 kHz mono, so no resampling blurs the coded audio.
TEST(BatchAsrManager, AFileGivesWhatItsSamplesGive) {
    TempDir dir;
    for (const auto& row : recognisers()) {
        SCOPED_TRACE(row.name);
        const auto recogniser = row.make();
        const auto path = writeWav(dir.path() / (std::string(row.name) + ".wav"), row.first);
        const auto fromFile = recogniser->transcribeBatch(path);
        EXPECT_EQ(fromFile.text, row.firstText);
        EXPECT_NEAR(fromFile.duration, static_cast<double>(row.first.size()) / 16000.0, 1e-6);
        // The recognisers have different error types, so only the common base class is asked for.
        EXPECT_THROW(recogniser->transcribeBatch(dir.path() / "missing.wav"), std::exception);
    }
}

TEST(BatchAsrManager, ParakeetTimingsAndConfidenceAreItsOwnResults) {
    AsrManager manager(ASRConfig::defaultConfig(),
                       AsrModels::loadLocal(nimbrel::testing::parakeetBundle({"pieces=5:\u2581hel,6:lo,7:!,11:\u2581world"}), AsrModelVersion::v3));
    const auto audio = parakeetAudio({5, 6, 7});
    // The direct call works on a decoder state owned by the caller and sized by the model's layer
    // count. The shared interface takes none, so equal results require it to start from an
    // equivalent fresh state.
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const auto own = manager.transcribe(audio, state);
    // The cast picks the base class's view of the manager, so the call goes through the interface
    // under test.
    const auto face = static_cast<BatchAsrManager&>(manager).transcribeBatch(audio);
    EXPECT_EQ(face.text, own.text);
    EXPECT_EQ(face.tokenTimings, own.tokenTimings);
    // Exact equality is meant: the interface should pass on the manager's values without computing
    // them again.
    EXPECT_EQ(face.confidence, own.confidence);
}

TEST(BatchAsrManager, ParaformerTimingsAreItsTimedSegments) {
    // Uses a folder of its own, apart from the one that the table's maker generates into.
    ParaformerManager manager(ParaformerModels::load(testsupport::makeParaformerModels(modelRoot() / "paraformer-own"), ParaformerPrecision::fp16));
    // Two runs of tokens with silence between them, so the segments differ in time.
    auto audio = paraformerAudio(3);
    const auto more = paraformerAudio(2);
    // The trailing silence of the first part and the leading silence of the second make 16 quiet
    // frames, or 0.96 s, between the runs.
    audio.insert(audio.end(), more.begin(), more.end());
    const auto face = static_cast<BatchAsrManager&>(manager).transcribeBatch(audio);
    EXPECT_EQ(face.text, manager.transcribe(audio));
    const auto segments = manager.transcribeWithTimestamps(audio);
    ASSERT_TRUE(face.tokenTimings);
    // Checks the sizes first, because the loop indexes both lists by the segments' count.
    ASSERT_EQ(face.tokenTimings->size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ((*face.tokenTimings)[i].token, segments[i].text) << i;
        EXPECT_DOUBLE_EQ((*face.tokenTimings)[i].startTime, segments[i].startTime) << i;
        EXPECT_DOUBLE_EQ((*face.tokenTimings)[i].endTime, segments[i].endTime) << i;
    }
}

TEST(BatchAsrManager, CohereSettingsAreCheckedBeforeTheModelsAreUsed) {
    struct Case {
        const char* what;
        CohereAsrManager::Settings settings;
    };
    // Applies one change to otherwise default settings, so a refusal can only come from the field
    // that the case names.
    const auto with = [](auto change) {
        CohereAsrManager::Settings settings;
        change(settings);
        return settings;
    };
    const std::vector<Case> cases{
        {"negative token count", with([](auto& s) { s.maxNewTokens = -1; })},
        {"zero penalty", with([](auto& s) { s.repetitionPenalty = 0.0f; })},
        {"NaN penalty", with([](auto& s) { s.repetitionPenalty = std::nanf(""); })},
        {"infinite penalty", with([](auto& s) { s.repetitionPenalty = INFINITY; })},
        {"negative n-gram", with([](auto& s) { s.noRepeatNgram = -2; })},
    };
    for (const auto& c : cases) {
        try {
            c.settings.validate();
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const CohereAsrError& error) {
            EXPECT_TRUE(std::holds_alternative<CohereAsrError::InvalidInput>(error.kind())) << c.what;
        }
        // Refused before the front end is looked at (a missing one is std::invalid_argument).
        EXPECT_THROW(CohereAsrManager(nullptr, cohereModels(), c.settings), CohereAsrError) << c.what;
    }
    // The defaults must pass, otherwise the refusals above would say nothing about the changed
    // fields.
    EXPECT_NO_THROW(CohereAsrManager::Settings{}.validate());
}

}  // namespace BatchAsrManagerTests
