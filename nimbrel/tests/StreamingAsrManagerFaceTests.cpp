/*
 * Checks that different streaming recognisers behave alike behind the common StreamingAsrManager
 * interface. For each family, one recogniser is driven by the family's own calls to obtain the
 * expected text, and a second is driven through the interface with the same audio in small pieces.
 * The second also goes through its life cycle: refusal without models, load, stream, reset and
 * cleanup. A separate test serves generated multilingual models from a fake hub to see which
 * folder the argument-free loadModels() requests.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/MultilingualOnnxFixtures.hpp"
#include "nimbrel/tests/support/StreamingFixtures.hpp"
#include "nimbrel/tests/support/UnifiedFixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace streamingAsrManagerFaceTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
using nimbrel::testsupport::monoPcm;
using nimbrel::testsupport::noiseOverFrames;

// A 1 kHz tone over the given runs of 1280-sample frames: what the unified
// fixture models hear as speech.
std::vector<float> toneOverFrames(std::size_t frames, const std::vector<std::pair<int, int>>& runs) {
    // Samples outside the runs stay zero, which is silence. One cycle takes 16 samples, so at 16
    // kHz the tone is 16000 / 16 = 1000 Hz.
    std::vector<float> samples(frames * 1280, 0.0f);
    // Runs are half-open in frames: {5, 9} fills samples 6400 to 11519. A run reaching past the
    // end is cut at the buffer size.
    for (const auto& [first, end] : runs)
        for (std::size_t n = static_cast<std::size_t>(first) * 1280; n < static_cast<std::size_t>(end) * 1280 && n < samples.size(); ++n)
            samples[n] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n % 16) / 16.0));
    return samples;
}

// The models are generated once, on the first call, and shared by later ones. The directory is
// declared before the path so that it is destroyed after it, and being static it outlives each
// test that loads from it.
const fs::path& unifiedModels() {
    static const orvanta::testing::TempDir dir;
    static const fs::path folder = nimbrel::testsupport::makeUnifiedModels(dir.path() / "unified", {"precision=both"});
    return folder;
}

// The multilingual fixture: French tag then "hello" at frame 1, more words after.
const std::vector<std::string> multilingualOptions{"layout=b1", "batched=0", "script=1:42.4,2:5.6,3:12,6:13"};

// One streaming recogniser family: how it is made and loaded with generated
// models, audio it transcribes, and the text its own calls give for that audio.
struct Rig {
    std::string name;
    // Must give a new recogniser on each call, since the test compares two independent ones.
    std::function<std::unique_ptr<StreamingAsrManager>()> make;
    // The loaders cast the reference down with dynamic_cast, so pairing a loader with another
    // family's recogniser throws std::bad_cast.
    std::function<void(StreamingAsrManager&)> load;
    // A function rather than a vector, so the samples are built only when a test asks for them.
    std::function<std::vector<float>()> audio;
    // The family's own calls on a loaded recogniser: the stream's final text.
    std::function<std::string(StreamingAsrManager&, const std::vector<float>&)> ownStream;
};

// Evaluated while gtest registers the tests, before any of them runs. It therefore only stores
// callables, and models and audio are made inside the test.
std::vector<Rig> rigs() {
    return {
        {"eou", [] { return std::make_unique<StreamingEouAsrManager>(orvanta::platform::ml::MLModelConfiguration{}, StreamingChunkSize::ms160, 320); },
         [](StreamingAsrManager& m) { dynamic_cast<StreamingEouAsrManager&>(m).loadModelsFrom(testsupport::streamingModelFolder("eou")); },
         [] { return noiseOverFrames(60 * 640, 640, {{4, 20}, {30, 40}}); },
         [](StreamingAsrManager& m, const std::vector<float>& samples) {
             auto& eou = dynamic_cast<StreamingEouAsrManager&>(m);
             eou.process(monoPcm(samples));
             return eou.finish();
         }},
        {"nemotron", [] { return std::make_unique<StreamingNemotronAsrManager>(); },
         [](StreamingAsrManager& m) { dynamic_cast<StreamingNemotronAsrManager&>(m).loadModels(testsupport::streamingModelFolder("nemotron")); },
         [] { return noiseOverFrames(40 * 1280, 1280, {{3, 20}, {25, 33}}); },
         [](StreamingAsrManager& m, const std::vector<float>& samples) {
             auto& nemotron = dynamic_cast<StreamingNemotronAsrManager&>(m);
             nemotron.process(monoPcm(samples));
             // Only the text is compared; the token timings have no counterpart in the common
             // finish().
             return nemotron.finishWithTokenTimings().first;
         }},
        {"unified", [] {
             return std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, UnifiedConfig{70, 7, 1, 16000, 1280, 128, 2, 640, 1024, 10},
                                                                 UnifiedEncoderPrecision::int8);
         },
         [](StreamingAsrManager& m) { dynamic_cast<StreamingUnifiedAsrManager&>(m).loadModels(unifiedModels()); },
         [] { return toneOverFrames(60, {{5, 9}, {20, 25}}); },
         [](StreamingAsrManager& m, const std::vector<float>& samples) {
             // Its own calls are the common ones.
             m.appendAudio(monoPcm(samples));
             // Here the expected text comes from the same interface, but with all 76800 samples in
             // one buffer. The test sends them in 20 pieces, so it still shows that the split does
             // not change the text.
             m.processBufferedAudio();
             return m.finish();
         }},
        {"multilingual", [] { return std::make_unique<StreamingNemotronMultilingualAsrManager>(); },
         [](StreamingAsrManager& m) {
             dynamic_cast<StreamingNemotronMultilingualAsrManager&>(m).loadModels(testsupport::multilingualOnnxFolder(multilingualOptions));
         },
         [] { return noiseOverFrames(12 * 1280, 1280, {{1, 4}, {6, 7}}); },
         [](StreamingAsrManager& m, const std::vector<float>& samples) {
             auto& multilingual = dynamic_cast<StreamingNemotronMultilingualAsrManager&>(m);
             multilingual.process(std::span<const float>(samples));
             return multilingual.finish();
         }},
    };
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Rig. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const Rig& rig, std::ostream* out) { *out << rig.name; }

// True only if finish() throws an ASRError of kind NotInitialized. Another kind or a normal return
// gives false, and an exception of another type escapes to the test.
bool refusesAsNotInitialised(StreamingAsrManager& manager) {
    manager.appendAudio(monoPcm(std::vector<float>(20000, 0.1f)));
    try {
        manager.finish();
    } catch (const ASRError& error) {
        return std::holds_alternative<ASRError::NotInitialized>(error.kind());
    }
    return false;
}

class StreamingAsrManagerFace : public ::testing::TestWithParam<Rig> {};

TEST_P(StreamingAsrManagerFace, AStreamThroughTheFaceGivesTheFamilysOwnText) {
    const Rig& rig = GetParam();
    const std::vector<float> samples = rig.audio();
    const auto own = rig.make();
    rig.load(*own);
    const std::string expected = rig.ownStream(*own, samples);
    // With an empty expected text, a recogniser that never decodes anything would pass the
    // comparison below.
    ASSERT_FALSE(expected.empty()) << "the audio must give words";

    const std::unique_ptr<StreamingAsrManager> manager = rig.make();
    EXPECT_FALSE(manager->displayName().empty());
    EXPECT_TRUE(refusesAsNotInitialised(*manager)) << "a new recogniser holds no models";
    rig.load(*manager);
    // The refusal check appended 20000 samples of its own. They must be dropped here or they could
    // be decoded ahead of the real audio.
    manager->reset();
    int replacedCalls = 0;
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string&) { ++replacedCalls; });
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // Appended in pieces, as capture delivers it.
    for (std::size_t at = 0; at < samples.size(); at += 4000) {
        // 4000 samples are three frames of 1280 and 160 left over, so a recogniser has to carry
        // remainders between calls. The minimum keeps subspan within the samples for the last,
        // shorter piece.
        manager->appendAudio(monoPcm(std::span<const float>(samples).subspan(at, std::min<std::size_t>(4000, samples.size() - at))));
        manager->processBufferedAudio();
    }
    // Read before finish(), so that the words can only come from processBufferedAudio().
    EXPECT_FALSE(manager->getPartialTranscript().empty()) << "words are decoded as the audio is processed";
    EXPECT_EQ(manager->finish(), expected);
    EXPECT_EQ(replacedCalls, 0) << "a replaced callback is not called";
    EXPECT_FALSE(partials.empty());

    // A new stream starts clean and the models stay.
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    // Nothing was appended since the reset, so any text here would be left over from the first
    // stream.
    EXPECT_EQ(manager->finish(), "");

    manager->cleanup();
    EXPECT_TRUE(refusesAsNotInitialised(*manager)) << "cleanup releases the models";
}

// The rig name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Families, StreamingAsrManagerFace, ::testing::ValuesIn(rigs()),
                         [](const ::testing::TestParamInfo<Rig>& param) { return param.param.name; });

// The multilingual recogniser's side of the face: its name carries the
// loaded chunk length, and loadModels() fetches the folder of the language
// family set (all languages without one) at the configured chunk length.
TEST(MultilingualStreamingFace, LoadModelsFetchesTheLanguageFamilysFolderThenLoadsIt) {
    namespace files = orvanta::platform::files;
    using nimbrel::testsupport::FakeHub;
    ModelRegistry::resetForTesting();
    FakeHub hub;
    orvanta::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    orvanta::testing::TempDir dir;
    // Points the data directory into the temporary folder, so the fetched models do not land in
    // the user's own. Declared after that folder, it is destroyed before it.
    orvanta::testing::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    const fs::path fixture = testsupport::multilingualOnnxFolder(multilingualOptions);
    const auto publish = [&](const std::string& sub) {
        for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
            // The recursive iterator also yields directories, which have no content to serve.
            if (!entry.is_regular_file()) continue;
            hub.add("Halvena/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "main",
                    sub + "/" + fs::relative(entry.path(), fixture).generic_string(), FakeHub::text(files::readFile(entry.path())));
        }
    };
    // Both folders carry the same fixture, so either would load. Only the requested paths show
    // which one was chosen.
    publish("multilingual/1120ms");
    publish("latin/1120ms");

    struct Case {
        std::optional<std::string> language;
        std::string family;
    };
    for (const Case& c : {Case{std::nullopt, "multilingual"}, Case{"fr", "latin"}}) {
        SCOPED_TRACE(c.family);
        StreamingNemotronMultilingualAsrManager manager;
        // The language must be set before loading, because it selects the folder to fetch.
        manager.setLanguage(c.language);
        // The class also has a loadModels that takes a folder; the base reference selects the one
        // without arguments, which downloads.
        StreamingAsrManager& face = manager;
        face.loadModels();
        // Counts only paths through this family's folder, such as latin/1120ms/ for "fr".
        const auto fetched = hub.countRequests([&](const FakeHub::Seen& s) { return s.path.find(c.family + "/1120ms/") != std::string::npos; });
        EXPECT_GT(fetched, 0U);
        EXPECT_EQ(face.displayName(), "Nemotron Multilingual 0.6B (" + std::to_string(manager.config().chunkMs) + "ms)");
        face.appendAudio(monoPcm(noiseOverFrames(12 * 1280, 1280, {{1, 4}})));
        face.processBufferedAudio();
        EXPECT_FALSE(face.finish().empty());
    }
    // Offline mode is a static setting, so it is switched off here for the tests that follow.
    ModelHub::setOfflineMode(false);
}

}  // namespace

}  // namespace streamingAsrManagerFaceTests
