/*
 * Checks isModelValid against an empty cache, a copied model set and the same set with one file
 * overwritten. XDG_DATA_HOME points into a temporary directory, so the three stages share one
 * cache path below it.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace modelValidityTests {

namespace fs = std::filesystem;

TEST(ParakeetModelValidity, CachedSetOpensOrIsReportedInvalid) {
    orvanta::testing::TempDir home;
    orvanta::testing::ScopedEnv data("XDG_DATA_HOME", home.path().string());
    // Nothing cached.
    EXPECT_FALSE(nimbrel::AsrModels::isModelValid(nimbrel::AsrModelVersion::v3));

    const fs::path cache = nimbrel::AsrModels::repoPath(nimbrel::AsrModels::defaultCacheDirectory(nimbrel::AsrModelVersion::v3),
                                                        nimbrel::AsrModelVersion::v3);
    // Stops the test before it writes anything if the cache path falls outside the temporary home.
    ASSERT_TRUE(cache.string().starts_with(home.path().string()));
    // The recursive copy creates the cache directory itself but not its missing parents.
    fs::create_directories(cache.parent_path());
    fs::copy(nimbrel::testing::parakeetBundle(), cache, fs::copy_options::recursive);
    EXPECT_TRUE(nimbrel::AsrModels::isModelValid(nimbrel::AsrModelVersion::v3));

    // A damaged model is reported as invalid, not thrown.
    std::ofstream(cache / "Decoder.mlmodelc" / "model.onnx", std::ios::trunc) << "not a model";
    EXPECT_FALSE(nimbrel::AsrModels::isModelValid(nimbrel::AsrModelVersion::v3));
}

}  // namespace modelValidityTests
