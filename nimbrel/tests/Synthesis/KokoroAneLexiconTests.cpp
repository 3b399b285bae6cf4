/*
 * Checks the loading of a lexicon cache from JSON into two word maps and a set of h aspiré words.
 * Each test writes small files into a temporary folder and builds a KokoroAneLexicon from the
 * path. Loading is all or nothing: a good file fills the collections, and a bad one throws a
 * KokoroAneError from the constructor.
 */
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace KokoroAneLexiconTests {

using nimbrel::KokoroAneError;
using nimbrel::KokoroAneLexicon;

std::filesystem::path write(const orvanta::testing::TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is read. Opening it truncates, which lets one name be used again for several bodies.
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

// Only "lower" is required. An unknown key such as "other" is ignored, and the repeated "haricot"
// collapses in the set. A word with an empty piece list keeps its entry, so three words are
// counted.
TEST(KokoroAneLexicon, JoinsPiecesCollapsesHAspireAndTreatsNullAsAbsent) {
    const orvanta::testing::TempDir dir;
    const KokoroAneLexicon lexicon(write(dir, "fr_lexicon_cache.json",
                                         R"({"lower": {"oui": ["w", "i"], "bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "vide": []},
                                             "caseSensitive": null, "hAspire": ["haricot", "haricot"], "other": 3})"));
    EXPECT_EQ(lexicon.lower.size(), 3u);
    EXPECT_EQ(lexicon.lower.at("oui"), "wi");
    EXPECT_EQ(lexicon.lower.at("bonjour"), "bɔ̃ʒuʁ");
    EXPECT_EQ(lexicon.lower.at("vide"), "");
    EXPECT_TRUE(lexicon.caseSensitive.empty());
    EXPECT_EQ(lexicon.hAspireWords, (std::unordered_set<std::string>{"haricot"}));
}

TEST(KokoroAneLexicon, OnlyLowerGivesEmptyCollectionsAndKeysAreKeptAsWritten) {
    const orvanta::testing::TempDir dir;
    const KokoroAneLexicon empty(write(dir, "a.json", R"({"lower": {}})"));
    EXPECT_TRUE(empty.lower.empty() && empty.caseSensitive.empty() && empty.hAspireWords.empty());
    EXPECT_TRUE(KokoroAneLexicon::empty.lower.empty() && KokoroAneLexicon::empty.hAspireWords.empty());

    // Case and blanks stay; a decomposed key is found by its composed spelling.
    const KokoroAneLexicon kept(
        write(dir, "b.json", R"({"lower": {" Paris ": ["p"], "e\u0301te\u0301": ["ete"]}, "caseSensitive": {"NASA": ["n"]}})"));
    EXPECT_TRUE(kept.lower.contains(" Paris "));
    EXPECT_EQ(kept.lower.at("été"), "ete");
    EXPECT_EQ(kept.caseSensitive.at("NASA"), "n");
}

TEST(KokoroAneLexicon, EveryMalformedFileFailsWholeNamingTheFile) {
    const orvanta::testing::TempDir dir;
    const struct {
        const char* body;
        const char* detail;
    } cases[] = {
        {R"({"caseSensitive": {}})", "lower"},
        {R"({"lower": {"oui": "wi"}})", "oui"},
        {R"({"lower": {"oui": ["w", 1]}})", "oui"},
        {R"({"lower": []})", "lower"},
        {R"({"lower": {}, "caseSensitive": {"A": "a"}})", "A"},
        {R"({"lower": {}, "hAspire": "haricot"})", "hAspire"},
        {R"({"lower": {}, "hAspire": [1]})", "hAspire"},
        {R"({"lower": {"oui": ["w"]})", ""},
        {R"([1, 2])", ""},
    };
    // Each body has one fault, and the message must name the section or word at fault where a
    // detail is given. One wrong entry is enough to refuse the whole file.
    for (const auto& c : cases) {
        const auto path = write(dir, "es_lexicon_cache.json", c.body);
        try {
            KokoroAneLexicon lexicon(path);
            // Records the failure without ending the test, so the remaining bodies are still
            // tried.
            ADD_FAILURE() << "loaded: " << c.body;
        } catch (const KokoroAneError& error) {
            EXPECT_TRUE(std::holds_alternative<KokoroAneError::InputProcessingFailed>(error.kind()));
            const std::string text = error.what();
            // The file appears by its name alone, without the folder.
            EXPECT_NE(text.find("KokoroAne input processing failed: Failed to load lexicon cache es_lexicon_cache.json: "),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        }
    }
    // A file that does not exist ends in the same error type as a malformed one.
    EXPECT_THROW(KokoroAneLexicon(dir / "missing.json"), KokoroAneError);
}

}  // namespace KokoroAneLexiconTests
