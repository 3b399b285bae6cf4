/*
 * Checks how the user's base folders are worked out from the environment. An absolute XDG variable
 * wins, otherwise the folder is a fixed subfolder of home, and home itself still resolves when
 * HOME is missing. ScopedEnv objects arrange the variables for one block each, inside an outer
 * HOME that both blocks share.
 */
#include "platform/Paths/StandardPaths.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace standardPathsTests {

using orvanta::platform::StandardPaths;
using orvanta::testing::ScopedEnv;

TEST(StandardPaths, XdgVariablesOrHomeDefaults) {
    ScopedEnv home("HOME", "/home/léa");
    {
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        ScopedEnv state("XDG_STATE_HOME", "");
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // relative values are ignored
        ScopedEnv docs("XDG_DOCUMENTS_DIR", std::nullopt);
        EXPECT_EQ(StandardPaths::home(), "/home/léa");
        EXPECT_EQ(StandardPaths::dataHome(), "/home/léa/.local/share");
        EXPECT_EQ(StandardPaths::stateHome(), "/home/léa/.local/state");
        EXPECT_EQ(StandardPaths::configHome(), "/home/léa/.config");
        EXPECT_EQ(StandardPaths::documents(), "/home/léa/Documents");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
        ScopedEnv state("XDG_STATE_HOME", "/xdg/state");
        ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
        ScopedEnv docs("XDG_DOCUMENTS_DIR", "/xdg/Documents");
        EXPECT_EQ(StandardPaths::dataHome(), "/xdg/data");
        EXPECT_EQ(StandardPaths::stateHome(), "/xdg/state");
        EXPECT_EQ(StandardPaths::configHome(), "/xdg/config");
        EXPECT_EQ(StandardPaths::documents(), "/xdg/Documents");
    }
}

TEST(StandardPaths, HomeFallsBackToThePasswordDatabase) {
    ScopedEnv home("HOME", std::nullopt);
    // Only the shape of the path is checked, since its value depends on the account running the
    // test.
    const auto path = StandardPaths::home();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_FALSE(path.empty());
}

// A test that forgets its own folders must still not reach the user's.
TEST(StandardPaths, TestsRunInATemporaryHomeOfTheirOwn) {
    const auto temporary = std::filesystem::temp_directory_path();
    const auto documents = StandardPaths::documents();
    // A purely textual comparison, with no disk access: /tmp/x/Documents relative to /tmp is
    // x/Documents, while /home/u gives ../home/u.
    const auto relative = documents.lexically_relative(temporary);
    // The empty case is tested first because an empty path has no first element to dereference.
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << documents;
    EXPECT_EQ(StandardPaths::configHome().parent_path(), StandardPaths::home());
}

}  // namespace standardPathsTests
