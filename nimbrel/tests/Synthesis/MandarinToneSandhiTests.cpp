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

std::string show(const std::vector<Syllable>& syllables) {
    std::string out;
    for (const auto& s : syllables) {
        if (!out.empty()) out += ' ';
        out += s.base + std::to_string(s.tone) + (s.erhua ? "r" : "");
    }
    return out;
}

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
    EXPECT_EQ(MandarinErhua::mustErhua().size(), 8U);
    EXPECT_EQ(MandarinErhua::notErhua().size(), 44U);
}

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
        {"hua1", "hua1"},
    };
    for (const auto& r : rows) {
        auto s = syl(r.in);
        MandarinErhua::merge(s);
        EXPECT_EQ(show(s), r.out) << r.in;
    }
    auto merged = syl("hua1 er2~");
    MandarinErhua::merge(merged);
    EXPECT_EQ(MandarinBopomofoMap::encode(merged[0].base, merged[0].tone, merged[0].erhua), "ㄏ穵ㄦ1");
}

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
        EXPECT_EQ(show(s), "ni3 hao3");
    }
    auto one = syl("ni3");
    EXPECT_NO_THROW(MandarinToneSandhiPOS::apply(one, {}, {"x"}));
}

}  // namespace MandarinToneSandhiTests
