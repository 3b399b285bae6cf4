/*
 * Checks the Japanese front end from folder to phonemes, using a four-word dictionary written to a
 * temporary directory. Tests that need files write them first and then construct JapaneseG2P,
 * because the constructor is what reads the folder and reports broken assets. The same object then
 * answers phonemize calls, also from several threads. Word list parsing is static and is tested on
 * plain strings, without any folder.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <unordered_set>
#include <vector>

namespace japaneseG2PTests {

using namespace nimbrel;
using namespace nimbrel::testing::japanese;
using Set = std::unordered_set<std::string>;

// Returns the reason of an InputProcessingFailed error. Another kind of KokoroAneError comes back
// as marked text, so a mismatch shows in the comparison; exceptions of other types pass through.
std::string inputFailure(const std::function<void()>& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        const auto* c = std::get_if<KokoroAneError::InputProcessingFailed>(&e.kind());
        return c ? c->reason : std::string("other case: ") + e.what();
    }
    return "nothing thrown";
}

// The entry for 口 has "*" as pronunciation, so its sound has to come from the third column, グチ.
// The word list joins 東 and 口, which is why 東口 is expected without a blank inside.
TinyDictionary assets() {
    TinyDictionary tiny;
    tiny.words = {{"今日", 0, 0, 100, "名詞,キョー,キョウ"}, {"は", 0, 0, 100, "助詞,ワ,ハ"},
                  {"東", 0, 0, 100, "名詞,ヒガシ,ヒガシ"},   {"口", 0, 0, 100, "名詞,*,グチ"}};
    tiny.wordList = {"東口"};
    return tiny;
}

TEST(JapaneseG2P, PhonemizesWithTheFolderDictionaryAndWordList) {
    const orvanta::testing::TempDir dir;
    assets().write(dir.path());
    JapaneseG2P g2p(dir.path());
    EXPECT_EQ(g2p.dictionaryWords(), (Set{"東口"}));
    EXPECT_EQ(g2p.phonemize("  今日は東口。\n"), "kʲoː βa çiɡaɕiɡɯʨi.");

    // One caller at a time; the answers do not depend on who else is asking.
    std::vector<std::future<std::string>> calls;
    // The lambda holds g2p by reference; that works because g2p is declared before the futures and
    // outlives them.
    for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return g2p.phonemize("今日は"); }));
    for (auto& c : calls) EXPECT_EQ(c.get(), "kʲoː βa");
}

TEST(JapaneseG2P, EmptyInputAndEmptyOutputAreRefused) {
    const orvanta::testing::TempDir dir;
    assets().write(dir.path());
    JapaneseG2P g2p(dir.path());
    for (const std::string blank : {"", " ", "\t\n", "\u3000\r\n"})
        EXPECT_EQ(inputFailure([&] { g2p.phonemize(blank); }), "Japanese G2P received empty text.") << blank;
    // An unknown kanji says nothing; the message quotes the text as given.
    EXPECT_EQ(inputFailure([&] { g2p.phonemize(" 杯\n"); }), "Japanese G2P produced no phonemes for ' 杯\n'.");
    // A refused call leaves the object usable.
    EXPECT_EQ(g2p.phonemize("今日"), "kʲoː");
}

TEST(JapaneseG2P, WordListLinesAndTheirEnds) {
    // The empty line between 西口 and 南口 is dropped, while a line of blanks, tested below, stays as
    // an empty word: emptiness is decided before trimming.
    EXPECT_EQ(JapaneseG2P::parseWordList("東口\r\n 西口\t\r\n\r\n南口"), (Set{"東口", "西口", "南口"}));
    EXPECT_EQ(JapaneseG2P::parseWordList("東口\n西口\n"), JapaneseG2P::parseWordList("東口\r\n西口\r\n"));
    EXPECT_EQ(JapaneseG2P::parseWordList("a\vb\fc\rd\u0085e\u2028f\u2029g"), (Set{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_EQ(JapaneseG2P::parseWordList("a\n  \nb"), (Set{"a", "", "b"}));  // kept, never matched
    EXPECT_EQ(JapaneseG2P::parseWordList(""), Set{});
    EXPECT_EQ(JapaneseG2P::parseWordList("\u3000語\u3000"), Set{"語"});
}

TEST(JapaneseG2P, AssetFailuresPassThrough) {
    const orvanta::testing::TempDir dir;
    TinyDictionary tiny = assets();
    tiny.wordList.clear();
    tiny.write(dir.path());
    EXPECT_NO_THROW(JapaneseG2P{dir.path()});  // an empty word list is accepted here

    // These bytes are not valid UTF-8. Unreadable text and a missing file arrive as two different
    // exception types, neither wrapped in a KokoroAneError.
    writeFile(dir / "ja_words.txt", "\xff\xfe");
    EXPECT_THROW(JapaneseG2P{dir.path()}, std::filesystem::filesystem_error);
    std::filesystem::remove(dir / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{dir.path()}, orvanta::platform::files::FileError);

    // The word list is made good again so that only matrix.bin can fail.
    writeFile(dir / "ja_words.txt", "東口\n");
    writeFile(dir / "matrix.bin", std::string(3, '\0'));
    try {
        JapaneseG2P g2p(dir.path());
        ADD_FAILURE() << "nothing thrown";
    } catch (const KokoroAneError& e) {
        EXPECT_STREQ(e.what(), "KokoroAne model 'MeCab matrix.bin is truncated' not loaded. Call initialize() first.");
    }
}

}  // namespace japaneseG2PTests
