#include "core/AppPaths.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace appPathsTests {

using orvanta::AppPaths;
using orvanta::testing::ScopedEnv;

TEST(AppPaths, DataRoot) {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    {
        ScopedEnv dir("ORVA_DATA_DIR", std::nullopt);
        EXPECT_EQ(AppPaths::dataRoot(), "/home/someone/.local/share/Orvanta");
    }
    {
        ScopedEnv dir("ORVA_DATA_DIR", "");
        EXPECT_EQ(AppPaths::dataRoot(), "/home/someone/.local/share/Orvanta");
    }
    {
        ScopedEnv dir("ORVA_DATA_DIR", "~/odd/../path/");  // taken as given
        EXPECT_EQ(AppPaths::dataRoot(), "~/odd/../path/");
    }
    {
        ScopedEnv dir("ORVA_DATA_DIR", std::nullopt);
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(AppPaths::dataRoot(), "/srv/data/Orvanta");
    }
}

}  // namespace appPathsTests
