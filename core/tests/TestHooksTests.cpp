/*
 * Checks that TestHooks reads environment variables in builds with developer hooks compiled in,
 * and answers nothing in the others.
 */
#include "core/SecurityKit/TestHooks.hpp"

#include "core/Version.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace testHooksTests {

using orvanta::TestHooks;
using orvanta::testing::ScopedEnv;

TEST(TestHooks, FollowTheBuildFlag) {
    EXPECT_EQ(TestHooks::enabled(), orvanta::developerHooksCompiledIn());
    ScopedEnv set("ORVA_HOOK_PROBE", "valeur");
    ScopedEnv empty("ORVA_HOOK_EMPTY", "");
    ScopedEnv unset("ORVA_HOOK_UNSET", std::nullopt);
    if (TestHooks::enabled()) {
        EXPECT_EQ(TestHooks::env("ORVA_HOOK_PROBE"), "valeur");
        EXPECT_EQ(TestHooks::env("ORVA_HOOK_EMPTY"), "");  // present, even empty
    } else {
        EXPECT_FALSE(TestHooks::env("ORVA_HOOK_PROBE"));
        EXPECT_FALSE(TestHooks::env("ORVA_HOOK_EMPTY"));
    }
    EXPECT_FALSE(TestHooks::env("ORVA_HOOK_UNSET"));
    // The name is 17 characters long: 15, a zero byte, then "x". Cut at the zero byte, it would
    // match the variable set above and return "valeur".
    EXPECT_FALSE(TestHooks::env(std::string_view("ORVA_HOOK_PROBE\0x", 17)));
}

}  // namespace testHooksTests
