/*
 * Checks the Morvique variant lookups and error messages against tables written out by hand. Each
 * test walks its table and compares the results with literal values, so a renamed variant, a moved
 * repository folder or a reworded message shows up as a failure naming the expected text. No model
 * is loaded here.
 */
#include "nimbrel/Repo.hpp"
#include "nimbrel/TTS/Morvique/MorviqueConstants.hpp"
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morviqueTypesTests {

using namespace nimbrel;
using V = MorviqueVariant;
using E = MorviqueError;

TEST(MorviqueVariant, RawValuesFoldersAndRepositoriesFollowTheCatalogue) {
    const struct {
        V variant;
        const char* raw;
        Repo repo;
        const char* hubId;
        const char* cacheFolder;
    } rows[] = {
        {V::int8, "int8", Repo::morviqueInt8, "Halvena/morvique-8m-coreml/int8", "morvique-8m-coreml/int8"},
        {V::fp32, "fp32", Repo::morviqueFp32, "Halvena/morvique-8m-coreml/fp32", "morvique-8m-coreml/fp32"},
    };
    // Stops the test on a count mismatch, because the loop indexes allMorviqueVariants by row
    // number and could otherwise run past its end.
    ASSERT_EQ(allMorviqueVariants.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(allMorviqueVariants[i], r.variant) << "declaration order";
        EXPECT_EQ(toRaw(r.variant), r.raw);
        // The raw name doubles as the subfolder, which is why "int8" also ends the repository id
        // and the cache folder below.
        EXPECT_EQ(subdirectory(r.variant), r.raw);
        EXPECT_EQ(morviqueVariantFromRaw(r.raw), r.variant);
        EXPECT_EQ(repo(r.variant), r.repo);
        EXPECT_EQ(toRaw(repo(r.variant)), r.hubId);
        EXPECT_EQ(RepoInfo::folderName(repo(r.variant)), r.cacheFolder);
        EXPECT_EQ(RepoInfo::subPath(repo(r.variant)), std::optional<std::string_view>(r.raw));
    }
    // Lookup from raw text is exact: a different case, surrounding spaces, an unlisted name and an
    // empty string give nullopt.
    for (const char* other : {"INT8", "Int8", " int8", "int8 ", "fp16", ""})
        EXPECT_EQ(morviqueVariantFromRaw(other), std::nullopt) << '"' << other << '"';
}

TEST(MorviqueError, DescriptionsAreTheFixedPiecesAroundTheValues) {
    const struct {
        E::Case kind;
        const char* text;
    } rows[] = {
        {E::DownloadFailed{"offline"}, "Morvique model download failed: offline"},
        {E::ModelFileNotFound{"vocab.json"}, "Morvique model file not found: vocab.json"},
        {E::CorruptedModel{"MorviqueText.mlmodelc", "bad graph"},
         "Morvique model MorviqueText.mlmodelc failed to load: bad graph"},
        {E::UnsupportedComputeUnits{"all"},
         "Morvique does not support compute units all: the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine."},
        {E::InputProcessingFailed{"speed must be > 0, got 0.0"}, "Morvique input processing failed: speed must be > 0, got 0.0"},
        {E::DurationOverflow{4321, 4000}, "Predicted duration 4321 frames exceeds the model limit (4000); shorten the input."},
        {E::PredictionFailed{"missing output 'd'"}, "Morvique CoreML prediction failed: missing output 'd'"},
        {E::NotInitialized{}, "Morvique backend is not initialized; call initialize() first."},
    };
    for (const auto& r : rows) {
        const E error(r.kind);
        // Both accessors must give the same text. DurationOverflow{4321, 4000}, for example, puts
        // the predicted count first and the limit in the brackets.
        EXPECT_EQ(error.errorDescription(), r.text);
        EXPECT_STREQ(error.what(), r.text);
    }
}

}  // namespace morviqueTypesTests
