/*
 * Pins the small types that the speech backends share: the compute-unit presets with their two
 * spellings, the error texts, the recommended voice and the cache folder. The preset tests work
 * from tables that give the expected result for each word or preset, and they turn presets into
 * text and back. The cache tests point HOME into a temporary folder, so that the folder is made
 * and looked for there and not in the user's own home.
 */
#include "nimbrel/TTS/Shared/TTSError.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "nimbrel/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "nimbrel/TTS/TtsConstants.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ttsSharedTypesTests {

using namespace nimbrel;
using orvanta::platform::ml::MLComputeUnits;
using P = TtsComputeUnitPreset;
namespace fs = std::filesystem;
namespace t = orvanta::testing;

// Several words lead to one preset and case is ignored, but the word must match as a whole: a
// space at either end, a space in place of the hyphen or a trailing "-x" gives no preset.
TEST(TtsComputeUnitPreset, CommandLineWordsInAnyCaseButUntrimmed) {
    const struct {
        const char* word;
        std::optional<P> preset;
    } cases[] = {
        {"default", P::defaultUnits}, {"DEFAULT", P::defaultUnits},
        {"all-ane", P::allAne},       {"ANE", P::allAne},
        {"Neural-Engine", P::allAne}, {"cpu-and-gpu", P::cpuAndGpu},
        {"CpuAndGpu", P::cpuAndGpu},  {"gpu", P::cpuAndGpu},
        {"cpu-only", P::cpuOnly},     {"cpu", P::cpuOnly},
        {"cpuonly", P::cpuOnly},      {"ane-tail-gpu", P::aneTailGpu},
        {"anetailgpu", P::aneTailGpu}, {"M5", P::aneTailGpu},
        {" ane", std::nullopt},       {"ane ", std::nullopt},
        {"", std::nullopt},           {"allAne-x", std::nullopt},
        {"neural engine", std::nullopt},
    };
    // The quotes make a leading or trailing space visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(ttsComputeUnitPresetFromCliValue(c.word), c.preset) << '"' << c.word << '"';
}

// uniformUnits has no value for defaultUnits and aneTailGpu, so a caller must be ready for a
// preset that names no single set of units.
TEST(TtsComputeUnitPreset, RawValuesCommandLineFormsAndUnitsFollowTheTable) {
    const struct {
        P preset;
        const char* raw;
        const char* cli;
        std::optional<MLComputeUnits> units;
    } rows[] = {
        {P::defaultUnits, "default", "default", std::nullopt},
        {P::allAne, "allAne", "all-ane", MLComputeUnits::cpuAndNeuralEngine},
        {P::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", MLComputeUnits::cpuAndGPU},
        {P::cpuOnly, "cpuOnly", "cpu-only", MLComputeUnits::cpuOnly},
        {P::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
    };
    // Must stop the test on a mismatch, since the loop uses one index for both tables. A new
    // preset therefore fails here until it has a row.
    ASSERT_EQ(allTtsComputeUnitPresets.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(allTtsComputeUnitPresets[i], r.preset) << "table order";
        EXPECT_EQ(toRaw(r.preset), r.raw);
        EXPECT_EQ(ttsComputeUnitPresetFromRaw(r.raw), r.preset) << r.raw;
        EXPECT_EQ(cliValue(r.preset), r.cli);
        // The printed command-line form has to be read back as the same preset.
        EXPECT_EQ(ttsComputeUnitPresetFromCliValue(cliValue(r.preset)), r.preset) << r.cli;
        EXPECT_EQ(uniformUnits(r.preset), r.units) << r.raw;
    }
    // Raw values and command-line words are separate vocabularies, and raw values keep their case.
    for (const char* other : {"all-ane", "allane", "ALLANE", "cpu-only", "gpu", ""})
        EXPECT_EQ(ttsComputeUnitPresetFromRaw(other), std::nullopt) << other;
}

TEST(TtsComputeUnitPreset, ComputeUnitsHaveTheirLogNames) {
    EXPECT_EQ(computeUnitsName(MLComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(computeUnitsName(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(computeUnitsName(MLComputeUnits::all), "all");
    EXPECT_EQ(computeUnitsName(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // A number cast to the enum that matches no named value still gets a printable name.
    EXPECT_EQ(computeUnitsName(static_cast<MLComputeUnits>(7)), "unknown");
}

// The carried text is inserted as it is: an empty one leaves "Processing failed: " with its
// trailing space.
TEST(TTSError, DescriptionsJoinTheFixedPiecesAndTheCarriedText) {
    const struct {
        TTSError::Case kind;
        const char* text;
    } cases[] = {
        {TTSError::DownloadFailed{"HTTP 404"}, "Download failed: HTTP 404"},
        {TTSError::CorruptedModel{"Decoder"}, "Model Decoder is corrupted"},
        {TTSError::ModelNotFound{"G2PEncoder"}, "Model G2PEncoder not found"},
        {TTSError::ProcessingFailed{""}, "Processing failed: "},
    };
    for (const auto& c : cases) {
        const TTSError error(c.kind);
        EXPECT_EQ(error.errorDescription(), c.text);
        EXPECT_STREQ(error.what(), c.text);
        // The index tells which alternative is held, so the error keeps its kind and not just its
        // text.
        EXPECT_EQ(error.kind().index(), c.kind.index());
    }
}

TEST(TtsConstants, RecommendedVoice) { EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart"); }

TEST(TtsCacheDirectory, CreatesTheRootUnderHomeOnceAndKeepsWhatIsThere) {
    const t::TempDir dir;
    // Declared after dir and so destroyed before it: the variable's guard ends while the folder
    // still exists. The "home" folder itself is not made here, which leaves ensure to create three
    // levels.
    const t::ScopedEnv home("HOME", (dir / "home").string());
    const fs::path expected = dir / "home" / ".cache" / "nimbrel";

    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::is_directory(expected)) << "missing parents are created too";
    t::writeFile(expected / "Models" / "kept", "x");
    EXPECT_EQ(TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::exists(expected / "Models" / "kept")) << "a second call changes nothing";
}

TEST(TtsCacheDirectory, ReportsTheFileSystemErrorAndLeavesAFileInPlace) {
    const t::TempDir dir;
    // A file where a parent folder should be: creation fails and the error comes through.
    t::writeFile(dir / "blocked", "x");
    {
        // The inner block ends this setting of HOME before the second one below is made.
        const t::ScopedEnv home("HOME", (dir / "blocked").string());
        EXPECT_THROW(TtsCacheDirectory::ensure(), fs::filesystem_error);
    }
    // A file at the root itself counts as present and is not checked.
    t::writeFile(dir / "h" / ".cache" / "nimbrel", "x");
    const t::ScopedEnv home("HOME", (dir / "h").string());
    // The path is returned without an error although no folder can be used there, so a caller
    // learns of it only when it writes below the path.
    EXPECT_EQ(TtsCacheDirectory::ensure(), dir / "h" / ".cache" / "nimbrel");
    EXPECT_TRUE(fs::is_regular_file(dir / "h" / ".cache" / "nimbrel"));
}

}  // namespace ttsSharedTypesTests
