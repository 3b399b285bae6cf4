/*
 * Checks the list of user rules, both directly through parse and through the normalising functions
 * that consult it. A rule maps a spoken form, compared without regard to case, to a written form
 * that is returned exactly as given. The list is shared by the whole process, so the fixture
 * clears it around each test, and the last test changes it while other threads read.
 */
#include "custom_rules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "normalize.hpp"

namespace textnorm::custom_rules::customRulesTests {
namespace {

class CustomRules : public ::testing::Test {
protected:
    void SetUp() override { clear_rules(); }
    void TearDown() override { clear_rules(); }
};

TEST_F(CustomRules, SpokenFormIgnoresCaseWrittenFormIsKept) {
    add_rule("Gonna", "going to");
    EXPECT_EQ(parse("GONNA"), "going to");
    EXPECT_EQ(parse("  gonna \t"), "going to");
    EXPECT_EQ(parse("gonna go"), std::nullopt);  // whole spans only
    // Case is ignored beyond ASCII as well, while the written form keeps its capital.
    add_rule("ÉCOLE", "École");
    EXPECT_EQ(parse("école"), "École");
}

TEST_F(CustomRules, AddReplacesRemoveAndClear) {
    add_rule("gonna", "going to");
    add_rule("GONNA", "gonna be");
    add_rule("wanna", "want to");
    EXPECT_EQ(rule_count(), 2u);
    EXPECT_EQ(parse("gonna"), "gonna be");
    EXPECT_TRUE(remove_rule("Gonna"));
    EXPECT_FALSE(remove_rule("gonna"));
    EXPECT_EQ(rule_count(), 1u);
    clear_rules();
    EXPECT_EQ(rule_count(), 0u);
    EXPECT_EQ(parse("wanna"), std::nullopt);
}

TEST_F(CustomRules, KeysAreStoredUntrimmed) {
    // The key keeps its outer blanks but the text loses them before the lookup, so this rule does
    // not match even its own spelling.
    add_rule(" padded ", "X");
    EXPECT_EQ(parse("padded"), std::nullopt);
    EXPECT_EQ(parse(" padded "), std::nullopt);  // spans are trimmed before comparing
    add_rule("", "EMPTY");
    EXPECT_EQ(normalize_inner("   ", false), "EMPTY");
    EXPECT_EQ(normalize_sentence_inner("   ", DEFAULT_MAX_SPAN, false, false), "");
}

TEST_F(CustomRules, MultiWordRulesInSentences) {
    add_rule("new york", "NYC");
    // The sentence search rebuilds spans from tokens, so three blanks between the words still
    // match a rule with one. A whole text is compared with its inner spacing as it stands.
    EXPECT_EQ(normalize_sentence_inner("I love New   York, really", DEFAULT_MAX_SPAN, false, false),
              "I love NYC, really");
    EXPECT_EQ(normalize_inner("new  york", false), "new  york");  // inner spacing must match in one span
    EXPECT_EQ(normalize_inner("New York", false), "NYC");
}

// Lookups run under a shared lock while writers change the list.
TEST_F(CustomRules, ConcurrentReadersAndWriters) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> rewrites{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string out = normalize_sentence_inner("say gonna now", DEFAULT_MAX_SPAN, false, false);
                if (out == "say going to now") ++rewrites;
                // Both results are right, since the writer removes and restores the rule all the
                // time. Any other text would mean a lookup saw a half-changed list.
                EXPECT_TRUE(out == "say going to now" || out == "say gonna now") << out;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            add_rule("gonna", "going to");
            // Only 50 different keys occur here; together with "gonna" that makes the limit of 51
            // checked at the end.
            add_rule("rule " + std::to_string(i % 50), "x");
            if (i % 3 == 0) remove_rule("gonna");
            if (i % 500 == 0) clear_rules();
        }
        // Added before stop is set, so the rule is present for the final parse whatever the loop
        // did last.
        add_rule("gonna", "going to");
        stop = true;
    });
    // The writer must be joined first: it sets stop, and the readers loop until they see it.
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(parse("gonna"), "going to");
    EXPECT_LE(rule_count(), 51u);
}

}  // namespace
}  // namespace textnorm::custom_rules::customRulesTests
