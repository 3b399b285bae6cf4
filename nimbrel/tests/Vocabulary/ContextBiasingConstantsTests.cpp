/*
 * Checks how the biasing settings are derived: a rescorer configuration chosen from the number of
 * vocabulary terms, and defaults read from environment variables. The variable tests are mostly
 * tables in which a ScopedEnv supplies one value per pass and the accessor is called while that
 * object is alive. Text that cannot be parsed must yield the built-in default, the same result as
 * an unset variable. Since the environment and the locale belong to the whole process, these tests
 * share state and depend on scope order.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>

namespace ContextBiasingConstantsTests {

using nimbrel::ContextBiasingConstants;
using orvanta::testing::ScopedEnv;

// The cases sit on both sides of each tier edge: 10 terms still give 0.5 and 11 give 0.55, while
// 100 give 0.55 and 101 give 0.6. Zero and negative counts fall in the lowest tier.
TEST(ContextBiasingConstants, VocabularySizeTiers) {
    const struct {
        std::int64_t terms;
        float minSimilarity;
    } cases[] = {{-4, 0.5f}, {0, 0.5f}, {1, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}, {10000, 0.6f}};
    for (const auto& c : cases) {
        const auto config = ContextBiasingConstants::rescorerConfig(c.terms);
        EXPECT_EQ(config.minSimilarity, c.minSimilarity) << c.terms;
        EXPECT_EQ(config.cbw, 4.5f) << c.terms;
    }
}


// The whole string must be a decimal integer, so "5 " and "5.0" give the default 1. One past
// INT64_MAX also gives 1 instead of being clamped.
TEST(ContextBiasingConstants, IntegerVariable) {
    const struct {
        std::optional<std::string> value;
        std::int64_t expected;
    } cases[] = {{"5", 5},          {"+5", 5},  {"-2", -2}, {"5.0", 1}, {" 5", 1}, {"5 ", 1}, {"", 1},
                 {std::nullopt, 1}, {"+", 1},   {"-", 1},   {"0x10", 1}, {"9223372036854775807", INT64_MAX},
                 {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 1}, {"٣", 1}};
    for (const auto& c : cases) {
        ScopedEnv env("NIMB_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), c.expected) << c.value.value_or("(unset)");
    }
}

// Hexadecimal floats count, so "0x1p-2" reads as 1 * 2^-2 = 0.25. "1e39" exceeds the float range
// and, like nan and the infinities, gives the default 2.
TEST(ContextBiasingConstants, FloatVariable) {
    const struct {
        std::optional<std::string> value;
        float expected;
    } cases[] = {{"1.5", 1.5f}, {"1e1", 10.0f}, {"-0.25", -0.25f}, {"0x1p-2", 0.25f}, {"abc", 2.0f}, {" 1.5", 2.0f},
                 {"1.5 ", 2.0f}, {"", 2.0f},    {"1e39", 2.0f},    {"nan", 2.0f},     {"inf", 2.0f},  {"-INFINITY", 2.0f},
                 {std::nullopt, 2.0f}};
    for (const auto& c : cases) {
        ScopedEnv env("NIMB_CBW_TAPER_EXP", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(ContextBiasingConstants, FloatVariableIgnoresTheProcessLocale) {
    // A decimal comma locale must not change how "0.75" reads.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) GTEST_SKIP() << "no French locale here";
    ScopedEnv env("NIMB_SPOTTER_MIN_SIM", "0.75");
    const float read = ContextBiasingConstants::defaultSpotterRescueMinSimilarity();
    // Restored before the check, so later tests get their locale back whatever the result.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(read, 0.75f);
}

// Only recognised negative words switch this off; "maybe" and the empty string stay true.
TEST(ContextBiasingConstants, BooleanVariable) {
    const struct {
        std::optional<std::string> value;
        bool expected;
    } cases[] = {{"TRUE", true}, {"Yes", true},  {"On", true},   {"1", true},       {"OFF", false},
                 {"No", false},  {"0", false},   {"false", false}, {"maybe", true}, {" true", true},
                 {"", true},     {std::nullopt, true}};
    for (const auto& c : cases) {
        ScopedEnv env("NIMB_SPOTTER_RESCUE", c.value);
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), c.expected) << c.value.value_or("(unset)");
    }
    ScopedEnv off("NIMB_SPOTTER_RESCUE", "off");
    EXPECT_FALSE(ContextBiasingConstants::defaultSpotterRescueEnabled());
}

// A value cached at the first read would still give 0.4 at the second. The inner block ends the
// first override before the next begins.
TEST(ContextBiasingConstants, DefaultsReadTheEnvironmentAtEveryAccess) {
    {
        ScopedEnv env("NIMB_SPOTTER_MIN_SIM_MULTI", "0.4");
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 0.4f);
    }
    ScopedEnv env("NIMB_SPOTTER_MIN_SIM_MULTI", "0.7");
    EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 0.7f);
}

}  // namespace ContextBiasingConstantsTests
