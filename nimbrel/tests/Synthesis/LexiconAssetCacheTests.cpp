/*
 * Checks that a lexicon file is read once, filtered to the allowed symbols and then kept. Each
 * test writes us_lexicon_cache.json into its own temporary folder, calls ensureLoaded() and looks
 * at what lexicons() returns. failureOf() turns a ProcessingFailed error into its text for the
 * failure cases, and the captured log counts how often a load took place. The last test stands
 * apart and checks the fixed set of words that are spelled out as letters.
 */
#include "nimbrel/TTS/Shared/EnglishInitialisms.hpp"
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"
#include "nimbrel/TTS/Shared/TTSError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lexiconAssetCacheTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace t = orvanta::testing;
using Lexicon = LexiconAssetCache::Lexicon;

// Matched as whole strings, some of them several bytes long in UTF-8. X, Y, A and Z are absent on
// purpose, since the tests use them as symbols to be dropped.
const std::set<std::string> kAllowed{"h", "ə", "l", "O", "ʊ", "ˈ"};

void writeLexicon(const fs::path& dir, const std::string& content) { t::writeFile(dir / "us_lexicon_cache.json", content); }

// The reason carried by a processingFailed error, or a note that it was another case.
std::string failureOf(LexiconAssetCache& cache, const fs::path& dir, const std::set<std::string>& allowed = kAllowed) {
    try {
        cache.ensureLoaded(dir, allowed);
    } catch (const TTSError& error) {
        if (const auto* c = std::get_if<TTSError::ProcessingFailed>(&error.kind())) return c->reason;
        return std::string("other case: ") + error.what();
    }
    return "no failure";
}

// Filtering works inside a pronunciation and never removes a word: "hello" loses its X and keeps
// the order of the rest, while "xyz" loses everything and stays with an empty list. The unknown
// keys "comment" and "extra" do no harm.
TEST(LexiconAssetCache, KeepsOnlyAllowedSymbolsInFileOrderAndEveryEntry) {
    const t::TempDir dir;
    nimbrel::testsupport::LogCapture capture;
    writeLexicon(dir.path(), R"({
        "comment": "ignored",
        "lower": {"hello": ["h", "ə", "X", "l", "ˈ", "O", "ʊ"], "xyz": ["X", "Y"], "ho": ["h", "O"]},
        "caseSensitive": {"A": ["ˈ", "A", "h"], "ZZ": ["Z"]},
        "extra": [1, 2]
    })");
    LexiconAssetCache cache;
    const auto before = cache.lexicons();
    EXPECT_TRUE(before.word.empty());
    EXPECT_TRUE(before.caseSensitive.empty());

    cache.ensureLoaded(dir.path(), kAllowed);
    const auto lex = cache.lexicons();
    EXPECT_EQ(lex.word, (Lexicon{{"hello", {"h", "ə", "l", "ˈ", "O", "ʊ"}}, {"xyz", {}}, {"ho", {"h", "O"}}}));
    EXPECT_EQ(lex.caseSensitive, (Lexicon{{"A", {"ˈ", "h"}}, {"ZZ", {}}}));
    // The logged count covers the "lower" words only: three here, though two case-sensitive
    // entries were loaded as well.
    EXPECT_TRUE(capture.log->has("Loaded lexicon cache: 3 entries"));
}

// Emptiness is judged by words and not by symbols. Two words with no symbol left still load,
// whereas the "empty lower" case in the next test fails although it has a case-sensitive entry.
TEST(LexiconAssetCache, AnAllowedSetSharingNothingStillLoadsWithEmptyLists) {
    const t::TempDir dir;
    writeLexicon(dir.path(), R"({"lower": {"a": ["x"], "b": []}, "caseSensitive": {"C": ["y"]}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(dir.path(), {"q"});
    const auto lex = cache.lexicons();
    EXPECT_EQ(lex.word, (Lexicon{{"a", {}}, {"b", {}}}));
    EXPECT_EQ(lex.caseSensitive, (Lexicon{{"C", {}}}));
}

TEST(LexiconAssetCache, FailuresCarryTheirMessageAndLeaveTheCacheUnloaded) {
    const struct {
        const char* name;
        const char* content;  // null: no file
        const char* message;  // whole message, or its start when `prefixOnly`
        bool prefixOnly;
    } cases[] = {
        {"no file", nullptr, "Missing lexicon cache (expected us_lexicon_cache.json)", false},
        {"empty lower", R"({"lower": {}, "caseSensitive": {"A": ["h"]}})",
         "us_lexicon_cache.json had no entries within the allowed token set", false},
        {"not JSON", "{\"lower\": {", "Failed to load lexicon cache: ", true},
        {"top level array", "[]", "Failed to load lexicon cache: ", true},
        {"no caseSensitive", R"({"lower": {"a": ["h"]}})", "Failed to load lexicon cache: ", true},
        {"no lower", R"({"caseSensitive": {"a": ["h"]}})", "Failed to load lexicon cache: ", true},
        {"lower not an object", R"({"lower": [], "caseSensitive": {}})", "Failed to load lexicon cache: ", true},
        {"pronunciation not a list", R"({"lower": {"a": "h"}, "caseSensitive": {}})", "Failed to load lexicon cache: ", true},
        {"symbol not a string", R"({"lower": {"a": ["h", 1]}, "caseSensitive": {}})", "Failed to load lexicon cache: ", true},
    };
    // A fresh folder and cache for each case, so that no file or loaded state reaches the next
    // one.
    for (const auto& c : cases) {
        const t::TempDir dir;
        if (c.content) writeLexicon(dir.path(), c.content);
        LexiconAssetCache cache;
        const std::string message = failureOf(cache, dir.path());
        if (c.prefixOnly) {
            EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
            // A prefix alone isn't enough: some text about the cause has to come after it.
            EXPECT_GT(message.size(), std::string(c.message).size()) << c.name << ": the cause follows";
        } else {
            EXPECT_EQ(message, c.message) << c.name;
        }
        EXPECT_TRUE(cache.lexicons().word.empty()) << c.name;
        EXPECT_TRUE(cache.lexicons().caseSensitive.empty()) << c.name;

        // Not loaded: a good file put there afterwards is read by the next call.
        writeLexicon(dir.path(), R"({"lower": {"ho": ["h", "O"]}, "caseSensitive": {}})");
        // The same cache object is asked again, so a failed attempt must not have marked it as
        // loaded.
        EXPECT_EQ(failureOf(cache, dir.path()), "no failure") << c.name;
        EXPECT_EQ(cache.lexicons().word, (Lexicon{{"ho", {"h", "O"}}})) << c.name;
    }
}

TEST(LexiconAssetCache, OnceLoadedTheFileIsNotReadAgainEvenWithoutCaseSensitiveEntries) {
    const t::TempDir dir;
    nimbrel::testsupport::LogCapture capture;
    writeLexicon(dir.path(), R"({"lower": {"ho": ["h", "O"]}, "caseSensitive": {}})");
    LexiconAssetCache cache;
    cache.ensureLoaded(dir.path(), kAllowed);

    // A changed file, a missing file and another folder all leave the loaded maps as they are.
    writeLexicon(dir.path(), R"({"lower": {"hə": ["h", "ə"]}, "caseSensitive": {"A": ["h"]}})");
    cache.ensureLoaded(dir.path(), kAllowed);
    fs::remove(dir / "us_lexicon_cache.json");
    cache.ensureLoaded(dir.path(), kAllowed);
    // Both arguments differ from the first call, so neither the folder nor the allowed set may
    // trigger a new read.
    cache.ensureLoaded(dir / "elsewhere", {"h"});

    EXPECT_EQ(cache.lexicons().word, (Lexicon{{"ho", {"h", "O"}}}));
    EXPECT_TRUE(cache.lexicons().caseSensitive.empty());
    EXPECT_EQ(capture.log->count("Loaded lexicon cache: "), 1u);
}

TEST(LexiconAssetCache, ConcurrentFirstCallsShareOneRead) {
    const t::TempDir dir;
    nimbrel::testsupport::LogCapture capture;
    std::string lower = R"({"lower": {)";
    // Builds "w0" to "w19999" with a comma before each entry but the first. The size makes the
    // read slow enough for the threads to overlap.
    for (int i = 0; i < 20000; ++i) lower += (i ? ",\"w" : "\"w") + std::to_string(i) + R"(": ["h", "ə", "l", "O"])";
    writeLexicon(dir.path(), lower + R"(}, "caseSensitive": {}})");

    LexiconAssetCache cache;
    std::vector<std::size_t> sizes(8);
    {
        // The threads live in an inner block because a jthread joins when it is destroyed; sizes
        // may be read only after that.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            threads.emplace_back([&, i] {
                cache.ensureLoaded(dir.path(), kAllowed);
                // Each thread writes its own element through its own copy of i, so the vector
                // needs no lock.
                sizes[i] = cache.lexicons().word.size();
            });
    }
    for (std::size_t size : sizes) EXPECT_EQ(size, 20000u) << "every caller sees the loaded lexicon";
    EXPECT_EQ(capture.log->count("Loaded lexicon cache: "), 1u);
}

TEST(EnglishInitialisms, SpelledWordsAreExactlyAIAndUS) {
    EXPECT_EQ(EnglishInitialisms::letterNameOverrides(), (std::set<std::string>{"AI", "US"}));
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides().contains("us")) << "compared case-sensitively";
}

}  // namespace lexiconAssetCacheTests
