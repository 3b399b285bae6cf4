/*
 * Checks that the factory turns each streaming variant into the right recogniser with the right
 * chunk setting. One table, kRows, feeds three tests: the first compares the per-family settings,
 * the second reads the requested chunk back from the error of a load that cannot succeed, and the
 * third looks at the configuration handed on. The helpers find the concrete class by dynamic_cast,
 * since the factory returns the common interface. The load test relies on process-wide state, the
 * data directory variable and the hub's offline switch, which must be set before a manager is told
 * to load.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <optional>
#include <string>

namespace StreamingVariantFactoryTests {

namespace {

using namespace nimbrel;
using V = StreamingModelVariant;
namespace ml = orvanta::platform::ml;

enum class Kind { eou, nemotron, unifiedStreaming, unifiedOffline };

// At most one of the three optional settings is filled in a row, and the offline variant has none.
// An empty one is an expectation too: that family's lookup must return no value for this variant.
struct Row {
    V variant;
    Kind kind;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::optional<std::pair<std::int64_t, std::int64_t>> unified;  // chunk / right frames
    // What loading with no cache and no network must ask for: the folder of
    // the chunk size, or the encoder named after the window.
    std::string wanted;
};

// For the unified windows the pair decides both the name and the encoder file: 7 and 7 make 14
// frames of 80 ms, 1120 ms, while 7 and 1 make 8 frames, 640 ms. These two share a chunk and
// differ only in the right frames, so both numbers have to be checked.
const Row kRows[] = {
    {V::parakeetEou160ms, Kind::eou, StreamingChunkSize::ms160, {}, {}, "parakeet-eou-streaming/160ms"},
    {V::parakeetEou320ms, Kind::eou, StreamingChunkSize::ms320, {}, {}, "parakeet-eou-streaming/320ms"},
    {V::parakeetEou1280ms, Kind::eou, StreamingChunkSize::ms1280, {}, {}, "parakeet-eou-streaming/1280ms"},
    {V::nemotron2240ms, Kind::nemotron, {}, NemotronChunkSize::ms2240, {}, "nemotron-streaming/2240ms"},
    {V::nemotron1120ms, Kind::nemotron, {}, NemotronChunkSize::ms1120, {}, "nemotron-streaming/1120ms"},
    {V::nemotron560ms, Kind::nemotron, {}, NemotronChunkSize::ms560, {}, "nemotron-streaming/560ms"},
    {V::parakeetUnified2080ms, Kind::unifiedStreaming, {}, {}, std::pair{13, 13}, "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"},
    {V::parakeetUnified1120ms, Kind::unifiedStreaming, {}, {}, std::pair{7, 7}, "parakeet_unified_encoder_streaming_70_7_7_int8.mlmodelc"},
    {V::parakeetUnified320ms, Kind::unifiedStreaming, {}, {}, std::pair{2, 2}, "parakeet_unified_encoder_streaming_70_2_2_int8.mlmodelc"},
    {V::parakeetUnified640ms, Kind::unifiedStreaming, {}, {}, std::pair{7, 1}, "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc"},
    {V::parakeetUnifiedOffline15s, Kind::unifiedOffline, {}, {}, {}, "parakeet_unified_encoder_int8.mlmodelc"},
};

// A pointer dynamic_cast gives null on a mismatch, so the first class that fits decides. A class
// not listed throws, which fails the test instead of passing as some other kind.
Kind kindOf(const StreamingAsrManager& manager) {
    if (dynamic_cast<const StreamingEouAsrManager*>(&manager)) return Kind::eou;
    if (dynamic_cast<const StreamingNemotronAsrManager*>(&manager)) return Kind::nemotron;
    if (dynamic_cast<const StreamingUnifiedAsrManager*>(&manager)) return Kind::unifiedStreaming;
    if (dynamic_cast<const UnifiedAsrManager*>(&manager)) return Kind::unifiedOffline;
    throw std::runtime_error("unknown recogniser");
}

// The configuration a recogniser was handed, where it can be read back.
std::optional<ml::MLModelConfiguration> configurationOf(StreamingAsrManager& manager) {
    // The streaming unified recogniser has no branch here and ends in nullopt, so callers must
    // test the result before using it.
    if (auto* eou = dynamic_cast<StreamingEouAsrManager*>(&manager)) return eou->configuration();
    if (auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(&manager)) return nemotron->mlConfiguration();
    if (auto* offline = dynamic_cast<UnifiedAsrManager*>(&manager)) return offline->mlConfiguration();
    return std::nullopt;
}

// Compares these three fields only; a difference in another field would go unnoticed until it is
// added here.
bool sameConfiguration(const ml::MLModelConfiguration& a, const ml::MLModelConfiguration& b) {
    return a.computeUnits == b.computeUnits && a.allowLowPrecisionAccumulationOnGPU == b.allowLowPrecisionAccumulationOnGPU &&
           a.functionName == b.functionName;
}

TEST(StreamingVariantFactory, PerFamilySettings) {
    ASSERT_EQ(std::size(kRows), allStreamingModelVariants.size());
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(toRaw(row.variant)));
        EXPECT_EQ(eouChunkSize(row.variant), row.eou);
        EXPECT_EQ(nemotronChunkSize(row.variant), row.nemotron);
        const auto config = unifiedConfig(row.variant);
        // Fatal because row.unified is dereferenced below, which is valid only when both sides
        // hold a value.
        ASSERT_EQ(config.has_value(), row.unified.has_value());
        // The EOU, Nemotron and offline rows end here, as they expect no streaming window.
        if (!config) continue;
        EXPECT_EQ(config->chunkFrames, row.unified->first);
        EXPECT_EQ(config->rightFrames, row.unified->second);
        // Clearing the two fields that vary by window lets a single comparison hold the remaining
        // ones to the same values for the four windows.
        UnifiedConfig rest = *config;
        rest.chunkFrames = 0;
        rest.rightFrames = 0;
        EXPECT_EQ(rest, (UnifiedConfig{70, 0, 0, 16000, 1280, 128, 2, 640, 1024, 10}));
        // The latency in the name is (chunk + right) frames of 80 ms.
        EXPECT_NE(displayName(row.variant).find("(" + std::to_string(config->latencyMs()) + "ms)"), std::string_view::npos);
    }
}

TEST(StreamingVariantFactory, EachVariantGetsItsRecogniserUnloadedWithItsChunkSetting) {
    orvanta::testing::TempDir dir;
    // The variable is declared after the directory it points to, so it is destroyed first and the
    // directory outlives it.
    orvanta::testing::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    // The switch is static and outlives this test, so it is turned off again after the loop;
    // otherwise later tests in the process would run offline.
    ModelHub::setOfflineMode(true);
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(toRaw(row.variant)));
        const auto manager = createManager(row.variant);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(kindOf(*manager), row.kind);
        EXPECT_EQ(manager->getPartialTranscript(), "");
        // Nothing is loaded yet: loading with an empty cache and no network
        // names the chunk size's folder or the window's encoder.
        try {
            // Returning normally is the failure here. ADD_FAILURE records it without leaving the
            // loop, so the remaining rows are still tried.
            manager->loadModels();
            ADD_FAILURE() << "an empty cache must not load offline";
        } catch (const DownloadError& error) {
            EXPECT_NE(std::string(error.what()).find(row.wanted), std::string::npos) << error.what();
        }
    }
    ModelHub::setOfflineMode(false);

    // The offline variant works on whole recordings with the 2080 ms window's geometry.
    EXPECT_EQ(createManager(V::parakeetUnifiedOffline15s)->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    EXPECT_EQ(createManager(V::parakeetUnified640ms)->displayName(), "Parakeet Unified 0.6B (640ms)");
}

TEST(StreamingVariantFactory, AMissingConfigurationBecomesAFreshDefaultOne) {
    const ml::MLModelConfiguration platformDefault;
    ml::MLModelConfiguration given;
    given.computeUnits = ml::MLComputeUnits::cpuOnly;
    given.functionName = "main";
    for (const auto& row : kRows) {
        SCOPED_TRACE(std::string(toRaw(row.variant)));
        const auto first = createManager(row.variant);
        const auto second = createManager(row.variant);
        // Compares the pointers, not the contents: two calls must give two objects, never one
        // shared instance.
        EXPECT_NE(first, second);
        // Rows whose configuration cannot be read back are held only to the check for separate
        // objects above.
        if (const auto seen = configurationOf(*first)) {
            // Not the recognisers' own fallback (which picks the accelerator).
            EXPECT_TRUE(sameConfiguration(*seen, platformDefault));
            EXPECT_TRUE(sameConfiguration(*configurationOf(*second), platformDefault));
            EXPECT_TRUE(sameConfiguration(*configurationOf(*createManager(row.variant, given)), given));
        }
    }
}

}  // namespace

}  // namespace StreamingVariantFactoryTests
