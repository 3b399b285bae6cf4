/*
 * Checks how one pinyin syllable becomes bopomofo-based symbols in two steps. A syllable written
 * with tone marks or with a closing tone digit is first split into a base and a tone, and that
 * pair is then encoded as symbols. Both readers write ü as v, and the encoder takes spellings such
 * as lv and nve, so the two sides have to agree on that letter. The last test pins the sizes and
 * some members of the encoder's tables, along with its helper functions.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace MandarinPinyinTests {

using namespace nimbrel;
using Syllable = MandarinPinyinNormalizer::Syllable;

// A syllable without a tone mark gets tone 5, so "lü" gives lv 5: the two dots change the letter
// and are not a tone. In "áà" both vowels stay in the base as "aa", and the later grave accent
// replaces tone 2 with 4.
TEST(MandarinPinyinNormalizer, ToneMarksGiveBaseAndToneWithTheLastMarkWinning) {
    const struct {
        const char* text;
        Syllable expected;
    } rows[] = {
        {"zhōng", {"zhong", 1}},
        {"lǚ", {"lv", 3}},
        {"lü", {"lv", 5}},
        {"de", {"de", 5}},
        {"ḿ", {"m", 2}},
        {"ň", {"n", 3}},
        {"nǚ", {"nv", 3}},
        // A combining macron after the vowel is the same character as ā.
        {"ma\u0304", {"ma", 1}},
        {"áà", {"aa", 4}},
        // Upper case is kept as written.
        {"Zhōng", {"Zhong", 1}},
    };
    for (const auto& r : rows) EXPECT_EQ(MandarinPinyinNormalizer::normalize(r.text), r.expected) << r.text;
}

// Unlike normalize, this reader lowers the case (NV3 gives nv) and can refuse its input. The digit
// must be 1 to 5 with at least one letter before it, and a letter that already carries a tone
// mark, as in "zì4", is refused instead of having two tones.
TEST(MandarinPinyinNormalizer, DigitFormAcceptsLettersAndUmlautThenOneToneDigit) {
    const struct {
        const char* text;
        std::optional<Syllable> expected;
    } rows[] = {
        {"zi4", Syllable{"zi", 4}},
        {"NV3", Syllable{"nv", 3}},
        {"lü4", Syllable{"lv", 4}},
        {"LÜ2", Syllable{"lv", 2}},
        {"huar1", Syllable{"huar", 1}},
        {"de5", Syllable{"de", 5}},
        {"zi0", std::nullopt},
        {"zi6", std::nullopt},
        {"zi", std::nullopt},
        {"4", std::nullopt},
        {"", std::nullopt},
        {"zi 4", std::nullopt},
        {"z-i4", std::nullopt},
        {"zì4", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(r.text), r.expected) << r.text;
}

// The final i has three symbols depending on the initial: ㄭ in zi, 十 in zhi, ㄧ in ji. Erhua puts ㄦ
// before the tone digit, so hua 1 gives ㄏ穵ㄦ1. A tone outside 1 to 5, here 0 or 9, drops the digit
// but still encodes, while an unknown base, an upper-case one or an empty one gives nullopt.
TEST(MandarinBopomofoMap, EncodesInitialsFinalsSpellingRulesErhuaAndTone) {
    const struct {
        const char* base;
        std::int64_t tone;
        bool erhua;
        std::optional<std::string> expected;
    } rows[] = {
        {"zhi", 4, false, "ㄓ十4"},  {"zi", 3, false, "ㄗㄭ3"},   {"ri", 4, false, "ㄖ十4"},
        {"ci", 2, false, "ㄘㄭ2"},   {"shi", 5, false, "ㄕ十5"},  {"ji", 1, false, "ㄐㄧ1"},
        {"ju", 2, false, "ㄐㄩ2"},   {"xue", 2, false, "ㄒ月2"},  {"quan", 2, false, "ㄑ元2"},
        {"jun", 4, false, "ㄐ云4"},  {"liu", 2, false, "ㄌ又2"},  {"gui", 4, false, "ㄍ为4"},
        {"lun", 2, false, "ㄌ文2"},  {"you", 3, false, "又3"},    {"wo", 3, false, "我3"},
        {"yi", 1, false, "ㄧ1"},     {"er", 2, false, "ㄦ2"},     {"hua", 1, true, "ㄏ穵ㄦ1"},
        {"n", 2, false, "ㄋ2"},      {"de", 5, false, "ㄉㄜ5"},   {"lv", 4, false, "ㄌㄩ4"},
        {"nve", 4, false, "ㄋ月4"},  {"yuan", 2, false, "元2"},   {"zhong", 1, false, "ㄓ中1"},
        {"weng", 1, false, "瓮1"},   {"a", 0, false, "ㄚ"},       {"ma", 9, false, "ㄇㄚ"},
        {"ng", 2, false, std::nullopt},  {"hm", 2, false, std::nullopt}, {"lue", 4, false, std::nullopt},
        {"yo", 1, false, std::nullopt},  {"ZHI", 4, false, std::nullopt}, {"", 1, false, std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(MandarinBopomofoMap::encode(r.base, r.tone, r.erhua), r.expected) << r.base << r.tone;
    }
}

TEST(MandarinBopomofoMap, TablesHoldTheVocabularySymbols) {
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21U);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38U);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15U);
    for (const char* mark : {"—", "…", "“", "”", " ", "\"", "/"})
        EXPECT_TRUE(MandarinBopomofoMap::allowedPunctuation().contains(mark)) << mark;
    // The full-width comma is not in the set, so it has to be mapped to another mark before a
    // lookup here can succeed.
    EXPECT_FALSE(MandarinBopomofoMap::allowedPunctuation().contains("，"));
    EXPECT_EQ(MandarinBopomofoMap::normalizePinyinForLookup("yong"), "iong");
    // The rewrite applies to the whole syllable, not to a prefix, so one extra letter leaves the
    // text as it was.
    EXPECT_EQ(MandarinBopomofoMap::normalizePinyinForLookup("yongx"), "yongx");
    std::string final_ = "i";
    // The final is changed in place, which is why it is set back to "i" before the second call.
    MandarinBopomofoMap::sibilantIFix("sh", final_);
    EXPECT_EQ(final_, "iii");
    final_ = "i";
    MandarinBopomofoMap::sibilantIFix("j", final_);
    EXPECT_EQ(final_, "i");
}

}  // namespace MandarinPinyinTests
