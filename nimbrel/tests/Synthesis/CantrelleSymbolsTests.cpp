/*
 * Pins down the fixed data around synthesis: variant names and repository paths, bucket sizes, the
 * symbol table and the error texts. Text becomes model input in two steps, where sequence maps
 * phoneme scalars to ids and intersperse then puts pad id 0 around them. The expected values are
 * written out literally, so a change to a table or message shows up here as a failure. The tests
 * need no model files and share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleSymbols.hpp"

namespace CantrelleSymbolsTests {

using namespace nimbrel;
using Ids = std::vector<std::int32_t>;

TEST(CantrelleVariant, RawValuesCatalogueEntriesAndChannels) {
    EXPECT_EQ(allCantrelleVariants.size(), 2u);
    EXPECT_EQ(allCantrelleVariants[0], CantrelleVariant::micro);
    EXPECT_EQ(toRaw(CantrelleVariant::micro), "micro");
    EXPECT_EQ(subdirectory(CantrelleVariant::nano), "nano");
    EXPECT_EQ(cantrelleVariantFromRaw("micro"), CantrelleVariant::micro);
    EXPECT_EQ(cantrelleVariantFromRaw("nano"), CantrelleVariant::nano);
    // Parsing is an exact match: a capital letter, an empty string or a trailing space gives
    // nullopt instead of a nearby variant.
    for (const char* other : {"Micro", "tiny", "", "nano "}) EXPECT_EQ(cantrelleVariantFromRaw(other), std::nullopt) << other;

    // The raw repository name keeps its owner part, while the folder name drops it and starts at
    // "cantrelle-v2-coreml".
    EXPECT_EQ(toRaw(repo(CantrelleVariant::micro)), "Halvena/cantrelle-v2-coreml/micro");
    EXPECT_EQ(RepoInfo::folderName(repo(CantrelleVariant::micro)), "cantrelle-v2-coreml/micro");
    EXPECT_EQ(RepoInfo::folderName(repo(CantrelleVariant::nano)), "cantrelle-v2-coreml/nano");
    EXPECT_EQ(CantrelleConstants::interChannels(CantrelleVariant::micro), 192);
    EXPECT_EQ(CantrelleConstants::interChannels(CantrelleVariant::nano), 128);
}

TEST(CantrelleConstants, BucketsEndAt2048AndTheCatalogueNamesOneModelEach) {
    EXPECT_EQ(CantrelleConstants::frameBuckets.back(), CantrelleConstants::maxFrames);
    // Index 6 is the last but one of eight buckets. The step after it goes straight from 1024 to
    // 2048, so 1025 frames already need the largest model.
    EXPECT_EQ(CantrelleConstants::frameBuckets[6], 1024);
    EXPECT_EQ(ModelNames::Cantrelle::requiredModels(),
              (std::set<std::string>{"encoder.mlmodelc", "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
                                     "synthesizer_f512.mlmodelc", "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",
                                     "synthesizer_f896.mlmodelc", "synthesizer_f1024.mlmodelc",
                                     "synthesizer_f2048.mlmodelc"}));
    // 5 ms at 24 kHz is the 120-sample fade.
    EXPECT_EQ(CantrelleConstants::edgeFadeMs * CantrelleConstants::sampleRate / 1000.0, 120.0);
}

TEST(CantrelleSymbols, TableLayoutAndTheDoubledApostrophe) {
    const auto& symbols = CantrelleSymbols::symbols();
    // An assertion that stops the test, because the anchors below index up to 177 and would read
    // past the end of a shorter table.
    ASSERT_EQ(symbols.size(), 178u);
    // One fewer than the table, because the apostrophe stands at both 174 and 176 and a map holds
    // one id per scalar.
    EXPECT_EQ(CantrelleSymbols::scalarToID().size(), 177u);
    const struct {
        std::size_t id;
        char32_t scalar;
    } anchors[] = {{0, U'_'},      {1, U';'},       {9, U'\u2014'}, {16, U' '},      {17, U'A'},      {42, U'Z'},
                   {43, U'a'},     {68, U'z'},      {69, U'\u0251'}, {83, U'\u0259'}, {135, U'\u028A'}, {156, U'\u02C8'},
                   {157, U'\u02CC'}, {173, U'\u2198'}, {174, U'\''},  {175, U'\u0329'}, {176, U'\''},   {177, U'\u1D7B'}};
    for (const auto& a : anchors) EXPECT_EQ(symbols[a.id], a.scalar) << a.id;
    // The later of the two positions wins, so an apostrophe in the input becomes 176 and 174 is
    // never the result of a lookup.
    EXPECT_EQ(CantrelleSymbols::scalarToID().at(U'\''), 176);
}

TEST(CantrelleSymbols, SequenceWalksScalarsAndDropsUnknownOnes) {
    // Letters run on from 'a' at 43, so 'h' is 43 + 7 = 50. The byte strings are split after \x80
    // because a hex escape would otherwise take the following 'b' or 'c' as another of its digits.
    const struct {
        std::string phonemes;
        Ids ids;
    } cases[] = {
        {"h\u0259\u02C8lo\u028A", {50, 83, 156, 54, 57, 135}},
        {"0123456789", {}},
        {"", {}},
        {"'", {176}},
        {"_", {0}},
        // A letter with a combining mark is two lookups; the mark is a symbol of its own.
        {"n\u0329", {56, 175}},
        // Unknown scalars (a digit, an emoji, a lone continuation byte) vanish.
        {"a1\xF0\x9F\x98\x80" "b\x80" "c", {43, 44, 45}},
    };
    for (const auto& c : cases) EXPECT_EQ(CantrelleSymbols::sequence(c.phonemes), c.ids) << c.phonemes;
}

// For n tokens the result has 2n + 1 entries, beginning and ending with pad 0. Two tokens give
// five entries, and an empty list still gives one pad.
TEST(CantrelleSymbols, IntersperseFramesEveryTokenWithPads) {
    EXPECT_EQ(CantrelleSymbols::intersperse({}), (Ids{0}));
    EXPECT_EQ(CantrelleSymbols::intersperse({50}), (Ids{0, 50, 0}));
    EXPECT_EQ(CantrelleSymbols::intersperse({5, 6}), (Ids{0, 5, 0, 6, 0}));
}

TEST(CantrelleError, Descriptions) {
    using E = CantrelleError;
    // Each payload converts to E::Case, so the table can mix error kinds. In DurationOverflow the
    // predicted frames come first and the bucket limit second.
    const struct {
        E::Case kind;
        const char* text;
    } cases[] = {
        {E::DownloadFailed{"offline"}, "Cantrelle model download failed: offline"},
        {E::ModelFileNotFound{"encoder.mlmodelc"}, "Cantrelle model file not found: encoder.mlmodelc"},
        {E::CorruptedModel{"encoder.mlmodelc", "bad graph"}, "Cantrelle model encoder.mlmodelc failed to load: bad graph"},
        {E::PhonemizationFailed{"x"}, "Cantrelle phonemization failed: x"},
        {E::InputProcessingFailed{"predicted zero total duration"},
         "Cantrelle input processing failed: predicted zero total duration"},
        {E::DurationOverflow{2300, 2048},
         "Predicted duration 2300 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {E::PredictionFailed{"missing output 'audio'"}, "Cantrelle CoreML prediction failed: missing output 'audio'"},
        {E::NotInitialized{}, "Cantrelle backend is not initialized; call initialize() first."},
    };
    for (const auto& c : cases) {
        const E error(c.kind);
        // what() and errorDescription() must give the same text. The first returns a C string, so
        // it is compared by characters and not by pointer.
        EXPECT_STREQ(error.what(), c.text);
        EXPECT_EQ(error.errorDescription(), c.text);
    }
}

}  // namespace CantrelleSymbolsTests
