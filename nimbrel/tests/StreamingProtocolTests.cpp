/*
 * Pins the public table of streaming model variants, so that a changed name, order, family or
 * repository shows up as a failure. One test walks a hand-written copy of the catalogue beside the
 * library's own list and puts each entry through the lookups, the parser and the factory. The
 * other gives the two parsers near misses that must yield nothing, and takes the family names
 * through both directions. The tests share no state, and neither asks a manager to load its
 * models.
 */
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

#include <gtest/gtest.h>

#include <string>

namespace streamingProtocolTests {

using nimbrel::Repo;
using nimbrel::StreamingEngineFamily;
using nimbrel::StreamingModelVariant;

TEST(StreamingModelVariant, CatalogueInDeclarationOrder) {
    struct Row {
        StreamingModelVariant variant;
        const char* raw;
        const char* displayName;
        StreamingEngineFamily family;
        Repo repo;
    };
    using V = StreamingModelVariant;
    using F = StreamingEngineFamily;
    // Row order counts, because row i is compared with catalogue entry i: the unified 640 ms entry
    // really comes after 320 ms. The five unified rows share one repository, so a repository alone
    // does not identify a variant.
    const Row rows[] = {
        {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160},
        {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320},
        {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou, Repo::parakeetEou1280},
        {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240},
        {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120},
        {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560},
        {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified, Repo::parakeetUnified},
        {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified,
         Repo::parakeetUnified},
    };
    // Fatal on purpose: the loop indexes the catalogue by row number, and a shorter catalogue
    // would be read past its end. A variant added without a row here also stops the test at this
    // point.
    ASSERT_EQ(std::size(rows), nimbrel::allStreamingModelVariants.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(nimbrel::allStreamingModelVariants[i], row.variant);
        EXPECT_EQ(nimbrel::toRaw(row.variant), row.raw);
        EXPECT_EQ(nimbrel::streamingModelVariantFromRaw(row.raw), row.variant);
        EXPECT_EQ(nimbrel::displayName(row.variant), row.displayName);
        EXPECT_EQ(nimbrel::engineFamily(row.variant), row.family);
        EXPECT_EQ(nimbrel::repo(row.variant), row.repo);
        EXPECT_NE(nimbrel::createManager(row.variant), nullptr);
    }
}

TEST(StreamingModelVariant, RawValuesMatchExactly) {
    // Near misses: a missing unit, different capitals, a trailing space. The parser must not trim,
    // fold case or accept part of a name.
    for (const char* raw : {"parakeet-eou-160", "Parakeet-EOU-160ms", "parakeet-eou-160ms ", "", "unified"}) {
        EXPECT_FALSE(nimbrel::streamingModelVariantFromRaw(raw)) << raw;
    }
    const std::pair<const char*, StreamingEngineFamily> families[] = {{"parakeet-eou", StreamingEngineFamily::parakeetEou},
                                                                      {"nemotron", StreamingEngineFamily::nemotron},
                                                                      {"parakeet-unified", StreamingEngineFamily::parakeetUnified}};
    for (const auto& [raw, family] : families) {
        EXPECT_EQ(nimbrel::toRaw(family), raw);
        EXPECT_EQ(nimbrel::streamingEngineFamilyFromRaw(raw), family);
    }
    // "unified" is only the tail of a family name, and "parakeet_eou" has an underscore where the
    // hyphen belongs.
    for (const char* raw : {"unified", "Nemotron", "parakeet_eou", ""}) EXPECT_FALSE(nimbrel::streamingEngineFamilyFromRaw(raw)) << raw;
}

}  // namespace streamingProtocolTests
