/*
 * Checks string, number, path, collection and process helpers by calling them with fixed inputs
 * and comparing exact results. Path resolution depends on HOME and the working directory, so its
 * test replaces both while it runs. The boundary test hands in a small tokenizer that makes one id
 * per word, so its minimum lengths can be read as word counts.
 */
#include "pellomar/Utilities/FoundationExtensions.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace foundationExtensionsTests {

using namespace pellomar;
using Names = std::vector<std::string>;

namespace {

// One id per space-separated word.
std::vector<int> wordsAsIds(std::string_view text) {
    // The braces matter: with parentheses this line would declare a function instead of a stream.
    std::istringstream in{std::string(text)};
    std::vector<int> ids;
    std::string word;
    while (in >> word) {
        // The id is the word's position, so "a b a" gives 0, 1, 2 and a repeated word still
        // counts.
        ids.push_back(static_cast<int>(ids.size()));
    }
    return ids;
}

// Switches the process-wide working directory for one scope and switches back at its end, also
// when an assertion leaves the test early.
class CurrentDirectory {
public:
    // The old directory is read in the initializer list, before the body changes it.
    explicit CurrentDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

}  // namespace

TEST(FoundationExtensions, GlobMatching) {
    const Names names = {"config.json", "tokenizer.json", "model.bin", "tiny/config.json", ".hidden.json"};
    // "*" also matches "/" and a leading dot, and the result keeps the input order.
    EXPECT_EQ(matching(names, "*.json"), (Names{"config.json", "tokenizer.json", "tiny/config.json", ".hidden.json"}));
    EXPECT_EQ(matching(names, "*"), names);
    EXPECT_EQ(matching(names, "?odel.[a-c]in"), (Names{"model.bin"}));
    // "[!t]" drops both names that begin with t, "tokenizer.json" and "tiny/config.json".
    EXPECT_EQ(matching(names, "[!t]*.json"), (Names{"config.json", ".hidden.json"}));
    EXPECT_EQ(matching(names, "Config.json"), (Names{}));
    EXPECT_EQ(matching({"a*b", "axb"}, "a\\*b"), (Names{"a*b"}));
}

TEST(FoundationExtensions, Trimming) {
    EXPECT_EQ(trimmingFromEnd("ab  ", " ", 1), "ab ");
    // The count is an upper limit: five are allowed, but only the two spaces present go.
    EXPECT_EQ(trimmingFromEnd("ab  ", " ", 5), "ab");
    EXPECT_EQ(trimmingFromEnd("ab", " ", 3), "ab");
    EXPECT_EQ(trimmingFromEnd("ab  ", " ", 0), "ab  ");
    EXPECT_EQ(trimmingFromEnd("ab  ", " ", -1), "ab  ");
    EXPECT_EQ(trimmingFromEnd("a \u0301", " ", 1), "a \u0301");  // the last character is " \u0301"
    EXPECT_EQ(trimmingFromEnd("x\u00E9\u00E9", "\u00E9", 9), "x");
    EXPECT_EQ(trimmingFromStart("  a ", " ", 1), " a ");
    EXPECT_EQ(trimmingFromStart("", " ", 1), "");
}

TEST(FoundationExtensions, Rounding) {
    // Halves round away from zero: 1.25 is exact in binary, so 12.5 becomes 13 and then 1.3.
    // Rounding to even would give 1.2.
    EXPECT_FLOAT_EQ(rounded(1.25f, 1), 1.3f);
    EXPECT_FLOAT_EQ(rounded(-1.25f, 1), -1.3f);
    // Negative digits round left of the point: 12.345 hundreds become 12, hence 1200.
    EXPECT_FLOAT_EQ(rounded(1234.5f, -2), 1200.0f);
    EXPECT_FLOAT_EQ(rounded(2.5f, 0), 3.0f);
    EXPECT_FLOAT_EQ(rounded(0.12345f, 3), 0.123f);
}

TEST(FoundationExtensions, ResolvingPaths) {
    orvanta::testing::TempDir dir;
    const orvanta::testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(resolveAbsolutePath("/abs/path"), "/abs/path");
    EXPECT_EQ(resolveAbsolutePath("~/x"), "/home/someone/x");
    EXPECT_EQ(resolveAbsolutePath("~"), "/home/someone");
    // A user name after "~" selects that account's home and ignores HOME.
    EXPECT_EQ(resolveAbsolutePath("~root/x"), "/root/x");
    // Declared after dir and so destroyed before it: the process has left the folder by the time
    // dir goes away.
    const CurrentDirectory cwd(dir.path());
    // Asked from the system rather than taken from dir, because the reported path may have
    // symbolic links resolved.
    const std::string current = std::filesystem::current_path().string();
    EXPECT_EQ(resolveAbsolutePath("models/tiny"), current + "/models/tiny");
    // ".." is joined as it stands, not collapsed.
    EXPECT_EQ(resolveAbsolutePath("../up"), current + "/../up");
}

TEST(FoundationExtensions, BatchesAndOrderedSets) {
    const std::vector<int> seven = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(batched(seven, 3), (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}, {7}}));
    EXPECT_EQ(batched(seven, 10), (std::vector<std::vector<int>>{seven}));
    EXPECT_TRUE(batched(std::vector<int>{}, 3).empty());
    // Sizes below one give no batches instead of an error.
    EXPECT_TRUE(batched(seven, -1).empty());
    EXPECT_TRUE(batched(seven, 0).empty());
    EXPECT_EQ(orderedSet(Names{"b", "a", "b", "c", "a"}), (Names{"b", "a", "c"}));
}

TEST(FoundationExtensions, LastNaturalBoundary) {
    struct Case {
        std::string text;
        int minimum;
        std::optional<std::string> expected;
    };
    // Punctuation beats a later space: "premier point, second point" is cut after the comma, not
    // after "second". The kept text must also reach the minimum, so three words with a minimum of
    // 5 give nothing, as does a lone word without a boundary.
    const Case cases[] = {
        {"Bonjour. \u00C7a va", 1, "Bonjour."},
        {"Bonjour. \u00C7a va?", 1, "Bonjour. \u00C7a va?"},
        {"Il a dit \u201Coui.\u201D", 1, "Il a dit \u201Coui.\u201D"},
        {"Premi\u00E8re ligne\nseconde", 1, "Premi\u00E8re ligne"},
        {"premier point, second point", 1, "premier point,"},
        {"bien-\u00EAtre et sant\u00E9", 1, "bien-\u00EAtre et"},
        {"un; deux: trois", 2, "un; deux:"},
        {"alpha beta gamma", 1, "alpha beta"},
        {"alpha beta gamma", 2, "alpha beta"},
        {"alpha", 1, std::nullopt},
        {"Bonjour. \u00C7a va", 5, std::nullopt},
        {"", 0, std::nullopt},
        {"Un. Deux. Trois", 2, "Un. Deux."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastNaturalBoundary(c.text, c.minimum, wordsAsIds), c.expected) << c.text << " / " << c.minimum;
    }
}

TEST(FoundationExtensions, ProcessInformation) {
    // Ties this test to Linux, where the setting has this value.
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype"), "Linux");
    EXPECT_EQ(ProcessInfo::stringFromSysctl("no.such.setting"), "");
    // Names containing "/" give an empty string, even where the dotted form of the same name
    // exists.
    EXPECT_EQ(ProcessInfo::stringFromSysctl("../../etc/passwd"), "");
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel/ostype"), "");
    // Read once: the same object every time.
    EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel());
    EXPECT_FALSE(ProcessInfo::threads().empty());
}

}  // namespace foundationExtensionsTests
