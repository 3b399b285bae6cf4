/*
 * Holds ten speech managers to their common interface without any model present, and checks the
 * WAV bytes made from samples. A table of factories builds each manager as its base type; the
 * tests ask it for its backend, or ask some of them to speak with something missing and compare
 * the error text. A fake hub counts requests, so a refusal that came after a fetch would show. The
 * WAV test sends the bytes through a Python script and compares the numbers the script reports.
 */
#include "nimbrel/TTS/TtsSynthesizer.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleManager.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxManager.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "nimbrel/TTS/Morvique/MorviqueManager.hpp"
#include "nimbrel/TTS/NeuTts/NeuTtsManager.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneManager.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsManager.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ttsSynthesizerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::platform::ml::MLComputeUnits;

// Pairs a backend with a factory. The expected backend is written beside the factory, not taken
// from the manager, so the two can disagree in a test.
struct Family {
    TtsBackend backend;
    // Makes a new manager on each call, so no state passes from one row of a test to the next.
    std::function<std::unique_ptr<TtsSynthesizer>()> make;
};

// Every manager, as constructed: none loads anything.
std::vector<Family> families(const fs::path& root) {
    // The lambdas that need root copy it, because they are called after this function has returned
    // and its reference parameter is gone.
    return {
        {TtsBackend::pocketTts,
         [] {
             return std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, std::nullopt,
                                                       PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
         }},
        {TtsBackend::kokoroAne, [] { return std::make_unique<KokoroAneManager>(KokoroAneVariant::english); }},
        {TtsBackend::styletts2, [root] { return std::make_unique<StyleTTS2Manager>(root); }},
        {TtsBackend::supertonic3, [root] { return std::make_unique<Supertonic3Manager>(root); }},
        {TtsBackend::orbenne, [root] { return std::make_unique<OrbenneManager>(root); }},
        {TtsBackend::neuTts, [] { return std::make_unique<NeuTtsManager>(); }},
        {TtsBackend::cantrelle,
         [root] { return std::make_unique<CantrelleManager>(CantrelleVariant::nano, root, MLComputeUnits::cpuOnly); }},
        {TtsBackend::chatterbox, [] { return std::make_unique<ChatterboxManager>(); }},
        {TtsBackend::chatterboxNano,
         [root] { return std::make_unique<ChatterboxNanoManager>(ChatterboxNanoOutputCapacity::standard, root); }},
        {TtsBackend::morvique,
         [root] { return std::make_unique<MorviqueManager>(MorviqueVariant::int8, root, MLComputeUnits::cpuOnly); }},
    };
}

class TtsSynthesizerFace : public ::testing::Test, protected testsupport::HubHome {
protected:
    // Reset on both sides of a test: registry settings left by earlier tests do not reach this
    // one, and its own do not reach later ones.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // Whatever a call tried to fetch or store stays here.
    fs::path root() const { return home.path() / "models"; }
    // The predicate accepts whatever it is shown, so the count covers all requests the hub has
    // seen, of whatever kind.
    std::size_t hubRequests() const {
        return hub.countRequests([](const testsupport::FakeHub::Seen&) { return true; });
    }
};

// Each family names its own backend, and together they name all ten.
TEST_F(TtsSynthesizerFace, EveryManagerNamesItsOwnBackend) {
    std::set<TtsBackend> named;
    for (const Family& family : families(root())) {
        const auto face = family.make();
        EXPECT_EQ(face->backend(), family.backend) << static_cast<int>(family.backend);
        named.insert(face->backend());
    }
    // The set drops duplicates, so ten entries mean that no two managers share a backend.
    EXPECT_EQ(named.size(), 10u);
    EXPECT_EQ(hubRequests(), 0u);
}

// What a family cannot speak without is refused with its own error before any
// model is fetched; the families that ask for initialize first say so.
TEST_F(TtsSynthesizerFace, MissingInputsAndUninitialisedFamiliesAreRefusedBeforeAnyFetch) {
    struct Row {
        TtsBackend backend;
        TtsRequest request;
        std::string error;
    };
    // Not written by this test. The first row fails for want of a transcript, before it matters
    // whether the recording can be read.
    const fs::path reference = home.path() / "reference.wav";
    // Two rows cover Orbenne, one lacking the transcript and one the recording, and both expect
    // the same text. The PocketTTS text reads oddly because "Model ... not found" is wrapped
    // around a carried phrase; it is compared as it stands.
    const std::vector<Row> rows{
        {TtsBackend::orbenne, {.text = "Hello.", .referenceAudio = reference},
         "Orbenne prompt audio invalid: a reference recording and its transcript are needed"},
        {TtsBackend::orbenne, {.text = "Hello.", .referenceText = "Hi."},
         "Orbenne prompt audio invalid: a reference recording and its transcript are needed"},
        {TtsBackend::styletts2, {.text = "Hello."}, "StyleTTS2 reference audio could not be loaded: no reference recording was given"},
        {TtsBackend::supertonic3, {.text = "Hello.", .voice = "M1.json", .language = "en"},
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {TtsBackend::pocketTts, {.text = "Hello."}, "Model PocketTTS model not initialized not found"},
        {TtsBackend::cantrelle, {.text = "Hello."}, "Cantrelle backend is not initialized; call initialize() first."},
        {TtsBackend::morvique, {.text = "Hello."}, "Morvique backend is not initialized; call initialize() first."},
    };
    const auto all = families(root());
    for (const Row& row : rows) {
        const auto family = std::find_if(all.begin(), all.end(), [&](const Family& f) { return f.backend == row.backend; });
        // Stops before the iterator is dereferenced if a row names a backend that has no family.
        ASSERT_NE(family, all.end());
        const auto face = family->make();
        // Stays in place when generate returns normally, so a missing refusal fails the comparison
        // with a readable message.
        std::string error = "nothing thrown";
        try {
            (void)face->generate(row.request);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, row.error) << static_cast<int>(row.backend);
    }
    EXPECT_EQ(hubRequests(), 0u);
    // The model folder must not even have been created, which shows that the refusals come before
    // any preparation on disk.
    EXPECT_FALSE(fs::exists(root()));
}

// The WAV the synthesisers hand out, read back by an independent reader.
TEST(TtsAudioWav, ReadsBackThroughAnIndependentReader) {
    orvanta::testing::TempDir dir;
    // Writes the bytes to a file, lets the script read that file and write what it saw as JSON,
    // then parses the JSON. Both file names are reused, so the calls must run one after another,
    // and each result is parsed before the next call replaces the file.
    const auto readBack = [&](const std::string& bytes) {
        const fs::path wav = dir / "speech.wav";
        const fs::path seen = dir / "seen.json";
        orvanta::platform::files::writeAtomically(wav, bytes);
        orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/wav_reference.py"),
                                           {wav.string(), seen.string()});
        return nlohmann::json::parse(orvanta::platform::files::readFile(seen));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values sit at the edges of the conversion. 0.5 * 32767 is 16383.5 and becomes 16383; 2.0
    // is clipped and becomes 32767; 1e-5 gives about 0.33 and becomes 0. -0.99999 gives about
    // -32766.67 and becomes -32766, where rounding to nearest would give -32767.
    const TtsAudio audio{{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, nan, 1e-5f, -0.99999f}, 22050};

    const auto plain = readBack(audio.wav());
    EXPECT_EQ(plain["channels"], 1);
    EXPECT_EQ(plain["sampleWidth"], 2);
    EXPECT_EQ(plain["rate"], 22050);
    EXPECT_EQ(plain["compression"], "NONE");
    EXPECT_EQ(plain["frames"], audio.samples.size());
    // Clipped to [-1, 1], scaled by 32767, truncated toward zero; NaN is silence.
    EXPECT_EQ(plain["values"].get<std::vector<int>>(),
              (std::vector<int>{0, 16383, -16383, 32767, -32767, 32767, -32767, 0, 0, -32766}));

    // Normalised: divided by the peak first.
    const auto normalised = readBack(TtsAudio{{0.25f, -0.5f, 0.125f}, 24000}.wav(true));
    // The peak is 0.5, taken without its sign, so the samples become 0.5, -1 and 0.25, and 0.25 *
    // 32767 = 8191.75 is cut to 8191.
    EXPECT_EQ(normalised["values"].get<std::vector<int>>(), (std::vector<int>{16383, -32767, 8191}));
    EXPECT_EQ(normalised["rate"], 24000);

    // No samples still make a readable file, with its rate and no frames.
    const auto empty = readBack(TtsAudio{{}, 16000}.wav());
    EXPECT_EQ(empty["frames"], 0);
    EXPECT_EQ(empty["rate"], 16000);

    EXPECT_DOUBLE_EQ(audio.duration(), 10.0 / 22050.0);
    // A rate of zero gives a duration of zero and not a division by zero.
    EXPECT_EQ((TtsAudio{{0.0f}, 0}).duration(), 0.0);
    // A negative rate is refused with an exception before any bytes are returned.
    EXPECT_THROW((void)ttsWav(audio.samples, -1), std::invalid_argument);
}

}  // namespace ttsSynthesizerTests
