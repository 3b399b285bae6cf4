// The Mandarin front end on the real tables (go-pinyin's readings, the
// phrase list of mandarin_pinyin_dict.py, python3-jieba's HMM) against
// readings written by hand from how the words are spoken, as tone numbers
// after sandhi. None of these words or sentences is in the phrase list, so
// the checks say how well the pipeline reads text its tables were not made for.
//
// No Debian package holds tone-marked readings of words that do not come
// from go-pinyin's own source: the input-method databases are toneless or
// traditional-script, and Unihan reads single characters only.

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"
#include "nimbrel/tests/support/MandarinTables.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace MandarinSpokenReadingsTests {

using namespace nimbrel;

struct Row {
    const char* text;
    const char* spoken;  // "base tone" syllables, tone 5 neutral
};

const MandarinG2P& g2p() { return testsupport::mandarinG2p(); }

// The hand-written reading in the front end's symbols, one string a syllable.
std::vector<std::string> encoded(const char* spoken) {
    std::vector<std::string> out;
    std::istringstream in(spoken);
    for (std::string syllable; in >> syllable;) {
        const std::string base = syllable.substr(0, syllable.size() - 1);
        const auto symbol = MandarinBopomofoMap::encode(base, syllable.back() - '0', false);
        EXPECT_TRUE(symbol.has_value()) << syllable;
        out.push_back(symbol.value_or("?"));
    }
    return out;
}

// The front end's output cut after each tone digit; punctuation after the
// last syllable is left out.
std::vector<std::string> syllables(const std::string& phonemes) {
    std::vector<std::string> out(1);
    for (const char c : phonemes) {
        out.back() += c;
        if (c >= '1' && c <= '5') out.emplace_back();
    }
    out.pop_back();
    return out;
}

// Syllables read as written; a row whose syllable count differs scores none.
std::size_t agreeing(const Row& row, std::ostream& misses) {
    const auto want = encoded(row.spoken);
    const auto got = syllables(g2p().phonemize(row.text));
    std::size_t same = 0;
    if (got.size() == want.size())
        for (std::size_t k = 0; k < want.size(); ++k) same += got[k] == want[k] ? 1 : 0;
    if (same != want.size()) misses << "  " << row.text << " " << g2p().phonemize(row.text) << " (" << row.spoken << ")\n";
    return same;
}

// Characters with one reading: tone sandhi alone decides, so every syllable must match.
TEST(MandarinSpokenReadings, SandhiOfOneReadingCharacters) {
    const Row rows[] = {
        {"不错", "bu2 cuo4"},          {"不能", "bu4 neng2"},          {"不久", "bu4 jiu3"},
        {"不算", "bu2 suan4"},         {"一定", "yi2 ding4"},          {"一些", "yi4 xie1"},
        {"一直", "yi4 zhi2"},          {"一点", "yi4 dian3"},          {"也许", "ye2 xu3"},
        {"很好", "hen2 hao3"},         {"水平", "shui3 ping2"},        {"洗手", "xi2 shou3"},
        {"古老", "gu2 lao3"},          {"语法", "yu2 fa3"},            {"买米", "mai2 mi3"},
        {"理想", "li2 xiang3"},        {"我们", "wo3 men5"},          
        {"他们不来", "ta1 men5 bu4 lai2"}, {"你们去吗", "ni3 men5 qu4 ma5"},
    };
    std::ostringstream misses;
    for (const auto& r : rows) EXPECT_EQ(agreeing(r, misses), encoded(r.spoken).size()) << r.text;
}

// Words and sentences whose characters have several readings, or whose
// syllables are neutral in speech. Characters outside the phrase list take
// their first reading, so some are missed; the share read right must not drop.
TEST(MandarinSpokenReadings, HeldOutWordsAndSentences) {
    const Row rows[] = {
        {"行业", "hang2 ye4"},
        {"自行车", "zi4 xing2 che1"},
        {"一行字", "yi4 hang2 zi4"},
        {"重新", "chong2 xin1"},
        {"重量", "zhong4 liang4"},
        {"重复", "chong2 fu4"},
        {"长度", "chang2 du4"},
        {"长江", "chang2 jiang1"},
        {"校长", "xiao4 zhang3"},
        {"成长", "cheng2 zhang3"},
        {"感觉", "gan3 jue2"},
        {"午觉", "wu3 jiao4"},
        {"还有", "hai2 you3"},
        {"还钱", "huan2 qian2"},
        {"到处", "dao4 chu4"},
        {"处长", "chu4 zhang3"},
        {"教室", "jiao4 shi4"},
        {"教书", "jiao1 shu1"},
        {"调整", "tiao2 zheng3"},
        {"音调", "yin1 diao4"},
        {"首都", "shou3 du1"},
        {"都是", "dou1 shi4"},
        {"因为", "yin1 wei4"},
        {"作为", "zuo4 wei2"},
        {"为什么", "wei4 shen2 me5"},
        {"中国", "zhong1 guo2"},
        {"中奖", "zhong4 jiang3"},
        {"朝代", "chao2 dai4"},
        {"背包", "bei1 bao1"},
        {"背后", "bei4 hou4"},
        {"便宜", "pian2 yi5"},
        {"方便", "fang1 bian4"},
        {"传说", "chuan2 shuo1"},
        {"好奇", "hao4 qi2"},
        {"爱好", "ai4 hao4"},
        {"着急", "zhao2 ji2"},
        {"看着", "kan4 zhe5"},
        {"目的", "mu4 di4"},
        {"和平", "he2 ping2"},
        {"暖和", "nuan3 huo5"},
        {"出差", "chu1 chai1"},
        {"差别", "cha1 bie2"},
        {"参加", "can1 jia1"},
        {"人参", "ren2 shen1"},
        {"东西", "dong1 xi5"},
        {"朋友", "peng2 you5"},
        {"地方", "di4 fang5"},
        {"走了", "zou3 le5"},
        {"得到", "de2 dao4"},
        {"应该", "ying1 gai1"},
        {"他在银行工作。", "ta1 zai4 yin2 hang2 gong1 zuo4"},
        {"我想重新开始。", "wo2 xiang3 chong2 xin1 kai1 shi3"},
        {"我们一起去学校。", "wo3 men5 yi4 qi3 qu4 xue2 xiao4"},
        {"今天天气不错。", "jin1 tian1 tian1 qi4 bu2 cuo4"},
        {"他长得很高。", "ta1 zhang3 de5 hen3 gao1"},
        {"这条路很长。", "zhe4 tiao2 lu4 hen3 chang2"},
        {"银行的行长很忙。", "yin2 hang2 de5 hang2 zhang3 hen3 mang2"},
        {"他还没有还书。", "ta1 hai2 mei2 you3 huan2 shu1"},
        {"我觉得这个好。", "wo3 jue2 de5 zhe4 ge5 hao3"},
        {"请你重复一遍。", "qing2 ni3 chong2 fu4 yi2 bian4"},
    };
    std::size_t same = 0, total = 0;
    std::ostringstream misses;
    for (const auto& r : rows) {
        same += agreeing(r, misses);
        total += encoded(r.spoken).size();
    }
    const double share = static_cast<double>(same) / static_cast<double>(total);
    std::cout << "[ reference ] " << same << " of " << total << " syllables read as spoken (" << 100.0 * share
              << " %); rows with a miss:\n"
              << misses.str();
    EXPECT_GE(share, 0.75);
}

}  // namespace MandarinSpokenReadingsTests
