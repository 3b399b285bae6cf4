/*
 * Checks the passes that change a list of syllables between lookup and encoding. One decides
 * whether a written 儿 is a suffix and folds it into the syllable before it; the others apply tone
 * sandhi to 一, 不 and runs of third tones. Sandhi comes in two forms: one looks at the syllables
 * and, where present, their written characters, the other at word ranges and part-of-speech tags.
 * The passes edit the list in place, so most tests build it from a short notation, run one pass
 * and compare the printed result.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"

namespace MandarinToneSandhiTests {

using namespace nimbrel;
using Syllable = MandarinPinyinNormalizer::Syllable;

// "yi1 ge4" → syllables; a trailing "~" marks an erhua suffix.
std::vector<Syllable> syl(const std::string& text) {
    std::vector<Syllable> out;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        Syllable s;
        // The marker has to come off first, because the tone is read from the last character that
        // remains. Each token needs a base and a one-digit tone: "er2~" gives base er, tone 2 and
        // the suffix flag.
        if (token.back() == '~') {
            s.isErhuaSuffix = true;
            token.pop_back();
        }
        s.tone = token.back() - '0';
        s.base = token.substr(0, token.size() - 1);
        out.push_back(s);
    }
    return out;
}

// Prints the erhua flag as "r" but not the suffix flag. An er that was marked and could not be
// merged therefore shows as a plain "er2" in the expected results.
std::string show(const std::vector<Syllable>& syllables) {
    std::string out;
    for (const auto& s : syllables) {
        if (!out.empty()) out += ' ';
        out += s.base + std::to_string(s.tone) + (s.erhua ? "r" : "");
    }
    return out;
}

// When the word is 儿 alone, the text before it supplies the missing characters: 一会 before 儿 makes
// it a suffix, 婴幼 before 儿 does not, and with nothing before it the answer is no. The traditional
// 兒 is matched against the lists as well. A word that does not end in either form, or an empty
// one, is never a suffix here.
TEST(MandarinErhua, SuffixDecisionFollowsTheWordLists) {
    const struct {
        const char* word;
        const char* preceding;
        bool expected;
    } rows[] = {
        {"玩儿", "", true},   {"女儿", "", false},     {"花儿", "", false}, {"小院儿", "", true},
        {"儿", "一会", true},  {"儿", "", false},       {"婴幼儿", "", false}, {"女兒", "", false},
        {"儿", "婴幼", false}, {"儿", "我们的小院", true}, {"兒", "孤", false}, {"小孩", "", false},
        {"", "", false},
        // The last two characters of a longer word decide: 幼儿 is listed.
        {"托幼儿", "", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(MandarinErhua::isSuffix(mandarinCharacters(r.word), mandarinCharacters(r.preceding)), r.expected)
            << r.preceding << "|" << r.word;
    }
    // The sizes are pinned so that an entry lost or added in either list shows up even if no row
    // uses it.
    EXPECT_EQ(MandarinErhua::mustErhua().size(), 8U);
    EXPECT_EQ(MandarinErhua::notErhua().size(), 44U);
}

// A marked er needs a syllable before it that is not itself er, otherwise it stays as a syllable
// of its own. A merge keeps the tone of the syllable before and drops the tone of the er: hui4
// er5~ becomes hui4r.
TEST(MandarinErhua, MergeFoldsMarkedErIntoThePreviousSyllableOnly) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"hua1 er2~", "hua1r"},
        {"hua1 er2", "hua1 er2"},
        {"er2~ hao3", "er2 hao3"},
        {"yi1 hui4 er5~ wan2 er5~", "yi1 hui4r wan2r"},
        {"er2 er2~", "er2 er2"},
        {"er2~ er2~", "er2 er2"},
        // An er that was merged is gone: the next one does not join across it.
        {"hua1 er2~ er2~", "hua1r er2"},
        {"hua1 er2~ wan2 er5~ er5~ er5~", "hua1r wan2r er5 er5"},
        {"hua1", "hua1"},
    };
    for (const auto& r : rows) {
        auto s = syl(r.in);
        MandarinErhua::merge(s);
        EXPECT_EQ(show(s), r.out) << r.in;
    }
    // Follows a merged syllable through to its symbols, to show that the flag set by the merge is
    // the one the encoder takes.
    auto merged = syl("hua1 er2~");
    MandarinErhua::merge(merged);
    EXPECT_EQ(MandarinBopomofoMap::encode(merged[0].base, merged[0].tone, merged[0].erhua), "ㄏ穵ㄦ1");
}

// These syllables carry no characters, so the bases yi and bu alone select the rule. Before tone
// 4, yi takes tone 2; before tones 1 to 3 it takes tone 4; before a neutral syllable it stays. In
// a run of third tones every syllable but the last becomes tone 2, so wo3 hen3 hao3 gives wo2 hen2
// hao3, and a neutral syllable in between ends the run.
TEST(MandarinToneSandhi, YiBuAndThirdToneRuns) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"yi1 ge4", "yi2 ge4"},           {"yi1 tian1", "yi4 tian1"},        {"yi1 de5", "yi1 de5"},
        {"yi1 nian2", "yi4 nian2"},       {"yi1 qi3", "yi4 qi3"},            {"bu4 shi4", "bu2 shi4"},
        {"bu4 hao3", "bu4 hao3"},         {"ni3 hao3", "ni2 hao3"},          {"wo3 hen3 hao3", "wo2 hen2 hao3"},
        {"ni3", "ni3"},                   {"ni3 men5 hao3", "ni3 men5 hao3"}, {"yi1 yi1 ge4", "yi4 yi2 ge4"},
        {"bu4 yi1 ding4", "bu4 yi2 ding4"},
    };
    for (const auto& r : rows) {
        auto s = syl(r.in);
        MandarinToneSandhi::apply(s);
        EXPECT_EQ(show(s), r.out) << r.in;
    }
}

// Syllables that carry their written characters, one per syllable.
std::vector<Syllable> sylWritten(const std::string& text, const std::string& characters) {
    auto out = syl(text);
    const auto chars = mandarinCharacters(characters);
    // EXPECT is used because ASSERT cannot return from a function that gives back a value. The
    // loop below stops at the shorter list, so a mistyped row is reported without reading past the
    // end.
    EXPECT_EQ(chars.size(), out.size()) << characters;
    for (std::size_t k = 0; k < out.size() && k < chars.size(); ++k) out[k].character = chars[k];
    return out;
}

// With characters present, 一 has three outcomes: it keeps tone 1 when it names or numbers, takes
// tone 2 or 4 when it counts, and turns neutral inside a repeated verb. The text on both sides
// matters. 一年级 keeps tone 1 but 一年多 gives yi4, and 周一 keeps it but 每周一次 gives yi2 before 次. When
// changing a rule, check such pairs together, since widening one side easily breaks the other.
TEST(MandarinToneSandhi, WrittenCharactersDecideYiAndBu) {
    const struct {
        const char* chars;
        const char* in;
        const char* out;
    } rows[] = {
        {"一个", "yi1 ge4", "yi2 ge4"},
        {"一天", "yi1 tian1", "yi4 tian1"},
        {"一年", "yi1 nian2", "yi4 nian2"},
        {"一起", "yi1 qi3", "yi4 qi3"},
        {"一的", "yi1 de5", "yi1 de5"},
        // Counting and digit strings keep tone 1.
        {"一二三", "yi1 er4 san1", "yi1 er4 san1"},
        {"三二一", "san1 er4 yi1", "san1 er4 yi1"},
        {"一九九九", "yi1 jiu3 jiu3 jiu3", "yi1 jiu2 jiu2 jiu3"},
        {"十一月", "shi2 yi1 yue4", "shi2 yi1 yue4"},
        {"一十", "yi1 shi2", "yi1 shi2"},
        {"一一", "yi1 yi1", "yi1 yi1"},
        // Ordinals too.
        {"第一天", "di4 yi1 tian1", "di4 yi1 tian1"},
        {"第一个", "di4 yi1 ge4", "di4 yi1 ge4"},
        // ... and numbering without 第: months, days, floors, grades, prizes.
        {"一月", "yi1 yue4", "yi1 yue4"},
        {"一号", "yi1 hao4", "yi1 hao4"},
        {"三月一日", "san1 yue4 yi1 ri4", "san1 yue4 yi1 ri4"},
        {"一楼", "yi1 lou2", "yi1 lou2"},
        {"一年级", "yi1 nian2 ji2", "yi1 nian2 ji2"},
        {"一等奖", "yi1 deng3 jiang3", "yi1 deng2 jiang3"},
        // A place in a numbered series, whatever follows: a class, a quarter,
        // a seat class, an issue, a level, first-rate, a first instance.
        {"一班的", "yi1 ban1 de5", "yi1 ban1 de5"},
        {"在一班", "zai4 yi1 ban1", "zai4 yi1 ban1"},
        {"一季度", "yi1 ji4 du4", "yi1 ji4 du4"},
        {"一等座", "yi1 deng3 zuo4", "yi1 deng3 zuo4"},
        {"一期和二期", "yi1 qi1 he2 er4 qi1", "yi1 qi1 he2 er4 qi1"},
        {"一级域名", "yi1 ji2 yu4 ming2", "yi1 ji2 yu4 ming2"},
        {"一流", "yi1 liu2", "yi1 liu2"},
        {"一审", "yi1 shen3", "yi1 shen3"},
        {"一号线", "yi1 hao4 xian4", "yi1 hao4 xian4"},
        {"星期一上午", "xing1 qi1 yi1 shang4 wu3", "xing1 qi1 yi1 shang4 wu3"},
        {"周一", "zhou1 yi1", "zhou1 yi1"},
        // A word ending in 一 keeps it before anything but a measure word.
        {"统一编码", "tong3 yi1 bian1 ma3", "tong3 yi1 bian1 ma3"},
        {"唯一标识", "wei2 yi1 biao1 shi2", "wei2 yi1 biao1 shi2"},
        {"同一个", "tong2 yi1 ge4", "tong2 yi2 ge4"},
        // Counted, they take the sandhi.
        {"一个月", "yi1 ge4 yue4", "yi2 ge4 yue4"},
        {"一班人", "yi1 ban1 ren2", "yi4 ban1 ren2"},
        {"一期杂志", "yi1 qi1 za2 zhi4", "yi4 qi1 za2 zhi4"},
        {"一层楼", "yi1 ceng2 lou2", "yi4 ceng2 lou2"},
        {"下一层", "xia4 yi1 ceng2", "xia4 yi4 ceng2"},
        {"每一级", "mei3 yi1 ji2", "mei3 yi4 ji2"},
        {"一等就是", "yi1 deng3 jiu4 shi4", "yi4 deng3 jiu4 shi4"},
        {"每周一次", "mei3 zhou1 yi1 ci4", "mei3 zhou1 yi2 ci4"},
        {"另一端", "ling4 yi1 duan1", "ling4 yi4 duan1"},
        {"一起", "yi1 qi3", "yi4 qi3"},
        {"一样", "yi1 yang4", "yi2 yang4"},
        {"一日", "yi1 ri4", "yi2 ri4"},
        {"一年多", "yi1 nian2 duo1", "yi4 nian2 duo1"},
        {"一等", "yi1 deng3", "yi4 deng3"},
        // Place marks are not digits: the ordinary sandhi applies.
        {"一百", "yi1 bai3", "yi4 bai3"},
        {"一万", "yi1 wan4", "yi2 wan4"},
        {"一两个", "yi1 liang3 ge4", "yi4 liang3 ge4"},
        // Between a reduplicated verb: neutral, which also breaks a third-tone run.
        {"看一看", "kan4 yi1 kan4", "kan4 yi5 kan4"},
        {"想一想", "xiang3 yi1 xiang3", "xiang3 yi5 xiang3"},
        {"试一试吧", "shi4 yi1 shi4 ba5", "shi4 yi5 shi4 ba5"},
        // Homophones of 一 and 不 keep their tone.
        {"医院", "yi1 yuan4", "yi1 yuan4"},
        {"依然", "yi1 ran2", "yi1 ran2"},
        {"布置", "bu4 zhi4", "bu4 zhi4"},
        {"不是", "bu4 shi4", "bu2 shi4"},
        {"不一定", "bu4 yi1 ding4", "bu4 yi2 ding4"},
    };
    // The third-tone rule runs whether or not 一 changes: in 一等奖 the yi stays at tone 1 while deng3
    // still becomes deng2 before jiang3.
    for (const auto& r : rows) {
        auto s = sylWritten(r.in, r.chars);
        MandarinToneSandhi::apply(s);
        EXPECT_EQ(show(s), r.out) << r.chars;
    }
}

// A range is half open, so {0, 2} is one word of two syllables. A yi that is a word of its own
// tagged m keeps tone 1, but inside a longer word with the same tag it changes, and tagged d it
// changes too. A bu between two words tagged v stays at tone 4, although alone before shi4 it
// becomes bu2. Third-tone runs cross word borders: mai3 ma3 and hao3 give mai2 ma2 hao3.
TEST(MandarinToneSandhiPOS, UsesWordsAndTags) {
    using W = MandarinToneSandhiPOS::WordRange;
    const struct {
        const char* in;
        std::vector<W> words;
        std::vector<std::string> tags;
        const char* out;
    } rows[] = {
        {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "shi4 bu4 shi4"},
        {"bu4 shi4", {{0, 1}, {1, 2}}, {"d", "v"}, "bu2 shi4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},
        {"yi1 tian1", {{0, 1}, {1, 2}}, {"m", "n"}, "yi1 tian1"},
        {"yi1 ge4", {{0, 2}}, {"m"}, "yi2 ge4"},
        {"yi1 tian1", {{0, 1}, {1, 2}}, {"d", "n"}, "yi4 tian1"},
        {"ni3 hao3", {{0, 1}, {1, 2}}, {"r", "a"}, "ni2 hao3"},
        {"mai3 ma3 hao3", {{0, 2}, {2, 3}}, {"n", "a"}, "mai2 ma2 hao3"},
        {"wo3 xiang3 mai3", {{0, 1}, {1, 2}, {2, 3}}, {"r", "v", "v"}, "wo2 xiang2 mai3"},
        // An empty word between two third tones does not join them.
        {"ni3 hao3", {{0, 1}, {1, 1}, {1, 2}}, {"r", "x", "a"}, "ni3 hao3"},
    };
    for (const auto& r : rows) {
        auto s = syl(r.in);
        MandarinToneSandhiPOS::apply(s, r.words, r.tags);
        EXPECT_EQ(show(s), r.out) << r.in;
    }
}

// The rows are, in order, fewer tags than words, an end past the two syllables, a negative start,
// an end before its start, and no words at all for two syllables.
TEST(MandarinToneSandhiPOS, RejectsBadRangesAndTagCountsWithoutChangingAnything) {
    using W = MandarinToneSandhiPOS::WordRange;
    const struct {
        std::vector<W> words;
        std::vector<std::string> tags;
    } rows[] = {
        {{{0, 1}, {1, 2}}, {"r"}},
        {{{0, 3}}, {"r"}},
        {{{-1, 1}, {1, 2}}, {"r", "a"}},
        {{{1, 0}}, {"r"}},
        {{}, {}},
    };
    for (const auto& r : rows) {
        auto s = syl("ni3 hao3");
        EXPECT_THROW(MandarinToneSandhiPOS::apply(s, r.words, r.tags), KokoroAneError);
        // ni3 hao3 would become ni2 hao3 if sandhi ran, so the unchanged text shows that the input
        // is checked before any tone is edited.
        EXPECT_EQ(show(s), "ni3 hao3");
    }
    // A single syllable has no neighbour to change it, and here the call returns without an error
    // even though one tag comes with no words. The count check thus applies only to longer lists.
    auto one = syl("ni3");
    EXPECT_NO_THROW(MandarinToneSandhiPOS::apply(one, {}, {"x"}));
}

}  // namespace MandarinToneSandhiTests
