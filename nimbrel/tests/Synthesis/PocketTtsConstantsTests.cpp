/*
 * Checks the PocketTTS settings that other code looks up by name or value: languages, model
 * placements, compute units and error texts. Conversions from text must match exactly and give
 * nothing for an unknown spelling. For compute units, the tests follow how a value set by the
 * caller is combined with the defaults of a placement to give the final four units.
 */
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace PocketTtsConstantsTests {

using namespace nimbrel;
using Units = orvanta::platform::ml::MLComputeUnits;
using R = PocketTtsComputeUnits::Resolved;

TEST(PocketTtsLanguage, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(pocketTtsLanguageFromRaw("french_24l"), PocketTtsLanguage::french24L);
    EXPECT_EQ(pocketTtsLanguageFromRaw("french"), std::nullopt);
    EXPECT_EQ(pocketTtsLanguageFromRaw("English"), std::nullopt);
    // This is the enumerator's spelling; the raw value is "german_24l".
    EXPECT_EQ(pocketTtsLanguageFromRaw("german24L"), std::nullopt);
    EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::german24L), "v2.1/german_24l");
    EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::english), "v2.1/english");

    // Walks the full language list, checking that each raw value converts back and that the "_24l"
    // suffix goes with 24 layers and its absence with 6. Counting the deep ones makes the test
    // fail if such a language is added or dropped.
    int deep = 0;
    for (const PocketTtsLanguage language : allPocketTtsLanguages) {
        EXPECT_EQ(pocketTtsLanguageFromRaw(toRaw(language)), language);
        const bool is24 = std::string(toRaw(language)).ends_with("_24l");
        EXPECT_EQ(transformerLayers(language), is24 ? 24 : 6) << toRaw(language);
        deep += is24;
    }
    EXPECT_EQ(deep, 5);
}

TEST(PocketTtsModelPlacement, RawValues) {
    EXPECT_EQ(pocketTtsModelPlacementFromRaw("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_EQ(pocketTtsModelPlacementFromRaw("aneState"), std::nullopt);
    EXPECT_EQ(pocketTtsModelPlacementFromRaw("gpu"), PocketTtsModelPlacement::gpu);
    EXPECT_EQ(pocketTtsModelPlacementFromRaw("ane"), PocketTtsModelPlacement::ane);
    EXPECT_EQ(pocketTtsModelPlacementFromRaw("GPU"), std::nullopt);
}

TEST(PocketTtsComputeUnits, ResolvesOverridesOverPlacementDefaults) {
    using P = PocketTtsModelPlacement;
    // The `ane` placement differs from the other two in the second unit only.
    const R aneDefault{Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly};
    const R otherDefault{Units::all, Units::all, Units::all, Units::cpuOnly};
    // The same for each placement, since these overrides win over the placement's defaults. The
    // last unit stays cpuOnly here, whereas uniform() replaces that one too.
    const R avoid{Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly};
    EXPECT_EQ(PocketTtsComputeUnits::defaultUnits().resolved(P::ane), aneDefault);
    EXPECT_EQ(PocketTtsComputeUnits::defaultUnits().resolved(P::gpu), otherDefault);
    EXPECT_EQ(PocketTtsComputeUnits::defaultUnits().resolved(P::aneState), otherDefault);
    for (const P placement : allPocketTtsModelPlacements) {
        EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().resolved(placement), avoid);
        // Setting one field must leave the others at their defaults.
        PocketTtsComputeUnits flowOnly;
        flowOnly.flowLM = Units::cpuOnly;
        EXPECT_EQ(flowOnly.resolved(placement).flowLM, Units::cpuOnly);
        EXPECT_EQ(flowOnly.resolved(placement).conditioner, Units::all);
        const R uniform = PocketTtsComputeUnits::uniform(Units::cpuAndGPU).resolved(placement);
        EXPECT_EQ(uniform, (R{Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU}));
    }
    // Read from the settings themselves, without going through resolved().
    EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().mimiEncoder, Units::cpuAndGPU);
    EXPECT_EQ(PocketTtsComputeUnits::uniform(Units::all).mimiEncoder, Units::all);
}

TEST(PocketTtsComputeUnits, EqualityAndHashAreFieldByField) {
    PocketTtsComputeUnits a;
    PocketTtsComputeUnits b;
    b.mimiEncoder = Units::cpuOnly;
    EXPECT_NE(a, b);
    a.mimiEncoder = Units::cpuOnly;
    EXPECT_EQ(a, b);
    // `a` and `b` are equal by now, so three inserted values leave two. That works only if equal
    // settings also hash alike.
    std::unordered_set<PocketTtsComputeUnits> set{a, b, PocketTtsComputeUnits::avoidNeuralEngine()};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PocketTtsComputeUnits, Labels) {
    EXPECT_EQ(pocketTtsLabel(Units::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(Units::all), "all");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // A number outside the named units still gets a label that shows it.
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(7)), "unknown(7)");
}

TEST(PocketTTSError, Descriptions) {
    EXPECT_STREQ(PocketTTSError::modelNotFound("abc").what(), "Model abc not found");
    EXPECT_STREQ(PocketTTSError::corruptedModel("abc").what(), "Model abc is corrupted");
    EXPECT_STREQ(PocketTTSError::downloadFailed("offline").what(), "Download failed: offline");
    // The inner error's what() already carries its own prefix, so "Processing failed: " appears
    // twice in the nested text.
    const PocketTTSError nested = PocketTTSError::processingFailed(
        std::string("Failed to load audio file: ") + PocketTTSError::processingFailed("Audio file contains no samples").what());
    EXPECT_EQ(nested.errorDescription(),
              "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
    EXPECT_TRUE(std::holds_alternative<PocketTTSError::ProcessingFailed>(nested.kind()));
}

}  // namespace PocketTtsConstantsTests
