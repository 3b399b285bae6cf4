/*
 * Checks the user's own Mandarin word list: parsing its text, finding words in a sentence, merging
 * two lists and loading a file. A line holds a word and then its tokens, either pinyin with a tone
 * digit or, after an @, bopomofo taken as written. Parsed entries are compared as Token values,
 * and failures as the whole error text, which kPrefix opens. mandarinCharacters() splits a
 * sentence into the characters that longestMatch() steps through.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace MandarinCustomLexiconTests {

using namespace nimbrel;
using Lexicon = MandarinCustomLexicon;
using Token = MandarinCustomLexicon::Token;
using Syllable = MandarinPinyinNormalizer::Syllable;
using nimbrel::testsupport::errorText;

const std::string kPrefix = "KokoroAne input processing failed: MandarinCustomLexicon: ";

// The lines differ in their spacing on purpose: tabs and runs of spaces, a carriage return, and
// the ideographic space both before a word and between word and token. LÜ4 is lowered and its ü
// becomes v, giving "lv" with tone 4; the @ is not part of the stored token.
TEST(MandarinCustomLexicon, ParsesWordsWithPinyinAndBopomofoTokens) {
    const Lexicon lexicon = Lexicon::parse(
        "# place names\n"
        "\n"
        "  重庆\t chong2   qing4  \n"
        "嗯 @ㄣ5\n"
        "绿 LÜ4\n"
        "长城 chang2 @ㄔ十2 cheng2\r\n"
        "　行\u3000xing2\n");
    EXPECT_EQ(lexicon.count(), 5U);
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(lexicon.entries().at("重庆"),
              (std::vector<Token>{Token::syllable({"chong", 2}), Token::syllable({"qing", 4})}));
    EXPECT_EQ(lexicon.entries().at("嗯"), std::vector<Token>{Token::bopomofo("ㄣ5")});
    EXPECT_EQ(lexicon.entries().at("绿"), std::vector<Token>{Token::syllable({"lv", 4})});
    EXPECT_EQ(lexicon.entries().at("行"), std::vector<Token>{Token::syllable({"xing", 2})});
    EXPECT_EQ(lexicon.entries().at("长城"), (std::vector<Token>{Token::syllable({"chang", 2}), Token::bopomofo("ㄔ十2"),
                                                              Token::syllable({"cheng", 2})}));
}

TEST(MandarinCustomLexicon, BlankAndCommentOnlyTextIsEmpty) {
    const Lexicon lexicon = Lexicon::parse("\n# nothing\n   \n\t# still nothing\n");
    EXPECT_TRUE(lexicon.isEmpty());
    EXPECT_EQ(lexicon.maxKeyCharCount(), 0);
    EXPECT_EQ(lexicon, Lexicon::empty());
}

TEST(MandarinCustomLexicon, EveryProblemRejectsTheWholeTextWithItsMessage) {
    const struct {
        const char* text;
        std::string message;
    } rows[] = {
        {"# c\n\n重庆\n", "line 3 has no tokens: '重庆'"},
        {"重庆 chong2\n\n重庆 zhong4\n", "duplicate word '重庆' on line 3"},
        {"字 zi0\n", "'字' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi6\n", "'字' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi\n", "'字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"略 lue4\n", "'略' token 'lue4' parsed but MandarinBopomofoMap can't encode it"},
        {"嗯 @\n", "'嗯' has a bare '@' token"},
        {"嗯 @ㄣx5\n", "'嗯' bopomofo token contains char 'x' that is not in the v1.1-zh vocab"},
        {"好 hao3\n坏 huai4 @ㄏ，\n", "'坏' bopomofo token contains char '，' that is not in the v1.1-zh vocab"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(errorText([&] { Lexicon::parse(r.text); }), kPrefix + r.message) << r.text;
    }
    // These go in as ready-made lists, where a word or token can be empty, and their messages
    // carry no line number.
    EXPECT_EQ(errorText([] { Lexicon::fromTokenStrings({{"", {"a1"}}}); }), kPrefix + "empty word");
    EXPECT_EQ(errorText([] { Lexicon::fromTokenStrings({{"字", {}}}); }), kPrefix + "'字' has no tokens");
    EXPECT_EQ(errorText([] { Lexicon::fromTokenStrings({{"字", {"zi4", ""}}}); }),
              kPrefix + "'字' has an empty token");
}

// The two spellings differ in bytes, yet the second counts as a duplicate, and the message shows
// the word as its own line wrote it.
TEST(MandarinCustomLexicon, CanonicallyEquivalentWordsAreTheSameWord) {
    // é written precomposed and as e + combining acute.
    EXPECT_EQ(errorText([] { Lexicon::parse("caf\u00E9 ka1\ncafe\u0301 ka2\n"); }),
              kPrefix + "duplicate word 'cafe\u0301' on line 2");
    const Lexicon lexicon = Lexicon::parse("caf\u00E9 ka1\n");
    EXPECT_TRUE(lexicon.longestMatch(mandarinCharacters("cafe\u0301"), 0).has_value());
}

// The length tried is bounded by the characters left: in 长城 the entry 长城站 can't fit, so 长城 wins
// with length 2, and 长江 falls back to 长. Starts at the end, or before the beginning, give no match
// instead of failing.
TEST(MandarinCustomLexicon, LongestMatchPrefersTheLongestEntryFromTheStart) {
    const Lexicon lexicon = Lexicon::parse("长 chang2\n长城 chang2 cheng2\n长城站 chang2 cheng2 zhan4\n");
    const auto chars = mandarinCharacters("长城");
    const auto hit = lexicon.longestMatch(chars, 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->length, 2);
    EXPECT_EQ(hit->tokens.size(), 2U);
    EXPECT_FALSE(lexicon.longestMatch(chars, 1));
    EXPECT_FALSE(lexicon.longestMatch(chars, 2));
    EXPECT_FALSE(lexicon.longestMatch(chars, -1));
    EXPECT_EQ(lexicon.longestMatch(mandarinCharacters("去长城站了"), 1)->length, 3);
    EXPECT_EQ(lexicon.longestMatch(mandarinCharacters("长江"), 0)->length, 1);
    EXPECT_FALSE(Lexicon::empty().longestMatch(chars, 0));
}

TEST(MandarinCustomLexicon, MergedTakesTheOtherLexiconsTokensAndKeepsTheRest) {
    const Lexicon mine = Lexicon::parse("重庆 chong2 qing4\n行 xing2\n");
    const Lexicon theirs = Lexicon::parse("行 hang2\n银行业 yin2 hang2 ye4\n");
    const Lexicon both = mine.merged(theirs);
    EXPECT_EQ(both.count(), 3U);
    EXPECT_EQ(both.maxKeyCharCount(), 3);
    EXPECT_EQ(both.entries().at("行"), std::vector<Token>{Token::syllable({"hang", 2})});
    EXPECT_EQ(both.entries().at("重庆"), mine.entries().at("重庆"));
    // Merging returns a new lexicon and leaves the one it was called on as it was.
    EXPECT_EQ(mine.count(), 2U);
}

TEST(MandarinCustomLexicon, LoadReadsUtf8FilesAndRejectsOtherBytes) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::writeFile(dir / "good.txt", "重庆 chong2 qing4\n");
    EXPECT_EQ(Lexicon::load(dir / "good.txt").count(), 1U);
    // 0xC3 opens a two-byte sequence, and 0x28 is no continuation byte.
    orvanta::testing::writeFile(dir / "bad.txt", "重庆 chong2 \xC3\x28\n");
    EXPECT_EQ(errorText([&] { Lexicon::load(dir / "bad.txt"); }),
              kPrefix + "file is not valid UTF-8 at " + (dir / "bad.txt").string());
    EXPECT_ANY_THROW(Lexicon::load(dir / "missing.txt"));
    EXPECT_THROW(Lexicon::load(dir / "bad.txt"), KokoroAneError);
}

}  // namespace MandarinCustomLexiconTests
