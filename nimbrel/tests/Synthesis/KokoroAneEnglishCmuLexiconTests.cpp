// The English phonemiser over a real lexicon: a few thousand words of the CMU
// pronouncing dictionary (Debian's festlex-cmu), turned into the lexicon file
// at test time by nimbrel/tests/support/cmu_lexicon.py.

#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kokoroAneEnglishCmuLexiconTests {

using namespace nimbrel;
using Phonemizer = KokoroAneEnglishPhonemizer;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

const char* const cmuFile = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";

// Words the tests below rely on, kept whatever the sampling picks; the
// excluded ones are real words the lexicon is made to lack.
const char* const included =
    "hello,world,the,quick,brown,fox,jumps,over,lazy,dog,cat,church,judge,boss,bush,garage,cliff,myth,rose,day,"
    "well,known,state,of,art,mother,in,law,television,air,port,airport,nasa,us,ai,while,children,play,near,old,"
    "every,weather,changes,because,wind,comes,from,north,sea,by,a,m,nine,man";
const char* const excluded = "river,bridge,morning,quickly,banks";

Words readLines(const fs::path& file) {
    std::ifstream in(file);
    Words lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

fs::path lexiconFolder() {
    return testsupport::sharedFixtureFolder("cmu_lexicon.py", "english", {"--include", included, "--exclude", excluded});
}

std::set<std::string> allSymbols() {
    const Words lines = readLines(lexiconFolder() / "symbols.txt");
    return {lines.begin(), lines.end()};
}

// The phonemiser as the manager assembles it from a loaded cache.
Phonemizer phonemizerFrom(const LexiconAssetCache& cache) {
    const auto lexicons = cache.lexicons();
    Phonemizer p;
    p.wordToPhonemes = lexicons.word;
    p.caseSensitiveWordToPhonemes = lexicons.caseSensitive;
    p.allowedPunctuation = {",", ".", "!", "?", ";", ":", "'"};
    return p;
}

const Phonemizer& realPhonemizer() {
    static const Phonemizer p = [] {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder(), allSymbols());
        return phonemizerFrom(cache);
    }();
    return p;
}

struct RecordingFallback {
    Words asked;
    Phonemizer::Fallback fn() {
        return [this](const std::string& key) -> std::optional<std::vector<std::string>> {
            asked.push_back(key);
            return std::vector<std::string>{"<" + key + ">"};
        };
    }
};

#define REQUIRE_CMU()                                                          \
    if (!fs::exists(cmuFile)) GTEST_SKIP() << "festlex-cmu is not installed"

TEST(KokoroAneEnglishCmuLexicon, CacheKeepsEveryWordAndOnlyVocabularySymbols) {
    REQUIRE_CMU();
    const Words words = readLines(lexiconFolder() / "words.txt");
    ASSERT_GT(words.size(), 2000u);

    LexiconAssetCache full;
    full.ensureLoaded(lexiconFolder(), allSymbols());
    const auto all = full.lexicons();
    EXPECT_EQ(all.word.size(), words.size());
    EXPECT_EQ(all.caseSensitive.size(), 26u);  // the letter names
    for (const char* word : {"river", "bridge", "morning", "quickly"}) EXPECT_FALSE(all.word.contains(word)) << word;

    // A vocabulary without the secondary stress mark and "ʒ": the symbols go,
    // the words stay.
    std::set<std::string> narrow = allSymbols();
    narrow.erase("ˌ");
    narrow.erase("ʒ");
    LexiconAssetCache filtered;
    filtered.ensureLoaded(lexiconFolder(), narrow);
    const auto kept = filtered.lexicons();
    EXPECT_EQ(kept.word.size(), words.size());
    std::size_t dropped = 0;
    for (const auto& [word, symbols] : kept.word) {
        for (const auto& s : symbols) ASSERT_TRUE(narrow.contains(s)) << word << " keeps " << s;
        dropped += all.word.at(word).size() - symbols.size();
    }
    EXPECT_GT(dropped, 50u);
    Phonemizer p = phonemizerFrom(filtered);
    RecordingFallback fallback;
    EXPECT_EQ(p.phonemize("television airport garage", fallback.fn()), "tˈɛləvɪən ˈɛɹpɔɹt ɡəɹˈɑ");
    EXPECT_TRUE(fallback.asked.empty());
}

TEST(KokoroAneEnglishCmuLexicon, EveryLexiconWordReadsAsItsEntry) {
    REQUIRE_CMU();
    const Phonemizer& p = realPhonemizer();
    std::string text;
    std::string expected;
    std::size_t count = 0;
    for (const auto& word : readLines(lexiconFolder() / "words.txt")) {
        if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
        std::string phonemes;
        for (const auto& s : p.wordToPhonemes.at(word)) phonemes += s;
        text += (count ? " " : "") + word;
        expected += (count ? " " : "") + phonemes;
        ++count;
    }
    ASSERT_GT(count, 2000u);
    RecordingFallback fallback;
    EXPECT_EQ(p.phonemize(text, fallback.fn()), expected);
    EXPECT_TRUE(fallback.asked.empty());
}

TEST(KokoroAneEnglishCmuLexicon, SentencesPossessivesCompoundsAndInitialisms) {
    REQUIRE_CMU();
    const Phonemizer& p = realPhonemizer();
    const std::pair<const char*, const char*> rows[] = {
        {"Hello, world! The quick brown fox jumps over the lazy dog.",
         "həlˈO, wˈɜɹld! ðə kwˈɪk bɹˈWn fˈɑks ʤˈʌmps ˈOvəɹ ðə lˈAzi dˈɔɡ."},
        // Possessive endings by the entry's last sound.
        {"cat's cliff's myth's", "kˈæts klˈɪfs mˈɪθs"},
        {"dog's day's world's", "dˈɔɡz dˈAz wˈɜɹldz"},
        {"church's boss's rose's bush's garage's judge's", "ʧˈɜɹʧᵻz bˈɑsᵻz ɹˈOzᵻz bˈʊʃᵻz ɡəɹˈɑʒᵻz ʤˈʌʤᵻz"},
        {"The Cat's", "ðə kˈæts"},
        // Compounds: pieces, or the whole entry when the lexicon has the word.
        {"well-known state-of-the-art", "wˈɛl nˈOn stˈAt ˈʌv ðə ˈɑɹt"},
        {"mother-in-law's", "mˈʌðəɹ ɪn lˈɔz"},
        {"air-port airport", "ˈɛɹpˌɔɹt ˈɛɹpˌɔɹt"},  // the key without the hyphen is a word
        // Initialisms: "US" and "AI" are spelled although the lexicon has
        // "us" and "ai"; NASA is read from the lexicon; FBI and TV are not in
        // it and are spelled with the letter names.
        {"US AI us NASA FBI TV", "jˈu ˈɛs ˈA ˈI ˈʌs nˈæsə ˈɛf bˈi ˈI tˈi vˈi"},
        {"FBI's", "ˈɛf bˈi ˈIz"},
        // A time's "a m", as the normalisers write it, is the letter; the
        // article stays the article.
        {"by nine a m, a man", "bˈI nˈIn ˈA ˈɛm, ə mˈæn"},
    };
    for (const auto& [text, phonemes] : rows) {
        RecordingFallback fallback;
        EXPECT_EQ(p.phonemize(text, fallback.fn()), phonemes) << text;
        EXPECT_TRUE(fallback.asked.empty()) << text;
    }
}

TEST(KokoroAneEnglishCmuLexicon, FallbackIsAskedExactlyForTheMissingWords) {
    REQUIRE_CMU();
    const Phonemizer& p = realPhonemizer();
    RecordingFallback fallback;
    const std::string out = p.phonemize(
        "Every morning the weather changes quickly, because wind comes from the north sea; "
        "children play near the old bridge by the river's well-zorbed banks.",
        fallback.fn());
    const Words expected{"morning", "quickly", "bridge", "river's", "zorbed", "banks"};
    EXPECT_EQ(fallback.asked, expected);
    EXPECT_NE(out.find("ˈɛvəɹi <morning> ðə wˈɛðəɹ ʧˈAnʤəz <quickly>,"), std::string::npos) << out;
    EXPECT_NE(out.find("<river's> wˈɛl <zorbed> <banks>."), std::string::npos) << out;
}

}  // namespace kokoroAneEnglishCmuLexiconTests
