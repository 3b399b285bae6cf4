#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/G2pwFixtures.hpp"
#include "nimbrel/tests/support/MandarinTables.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The pipeline end to end on real data: go-pinyin's readings with the phrase
// list of mandarin_pinyin_dict.py, python3-jieba's HMM tables, and a
// generated g2pW model whose choices the test sets.
namespace MandarinG2PRealTextTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace t = orvanta::testing;
using Rows = std::vector<std::pair<std::string, std::string>>;

MandarinPinyinDict realDict() {
    const auto dir = testsupport::mandarinTables();
    return MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
}

std::optional<MandarinJiebaHmm> realSegmenter() { return MandarinJiebaHmm(MandarinJiebaHmmTables::load(testsupport::mandarinTables())); }

void expectRows(const MandarinG2P& g2p, const Rows& rows) {
    for (const auto& [text, phonemes] : rows) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

TEST(MandarinG2PRealTextTest, PhrasesNumbersAndPunctuation) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    expectRows(g2p, {
                        // Phrases pick the readings of polyphones; single characters take their first
                        // reading, unless a word beside them settles another (很长).
                        {"我们去银行取钱。", "我3ㄇㄣ5ㄑㄩ4阴2ㄏㄤ2ㄑㄩ3ㄑ言2."},
                        {"长城很长。", "ㄔㄤ2ㄔㄥ2ㄏㄣ3ㄔㄤ2."},
                        {"他长高了", "ㄊㄚ1ㄓㄤ3ㄍㄠ1ㄌㄜ5"},
                        {"重庆的重要性", "ㄔ中2ㄑ应4ㄉㄜ5ㄓ中4要4ㄒ应4"},
                        {"了解好处还是处理数学", "ㄌ要2ㄐㄝ2ㄏㄠ3ㄔㄨ4ㄏㄞ2ㄕ十4ㄔㄨ2ㄌㄧ3ㄕㄨ4ㄒ月2"},
                        {"我觉得睡觉很好", "我3ㄐ月2ㄉㄜ5ㄕ为4ㄐ要4ㄏㄣ2ㄏㄠ3"},
                        // Third-tone runs, across words.
                        {"老鼠展览馆", "ㄌㄠ2ㄕㄨ2ㄓㄢ2ㄌㄢ2ㄍ万3"},
                        {"水果雨伞可以", "ㄕ为2ㄍ我2ㄩ2ㄙㄢ2ㄎㄜ2ㄧ3"},
                        // 一 and 不.
                        {"一样不同不要", "ㄧ2阳4ㄅㄨ4ㄊ中2ㄅㄨ2要4"},
                        // Counting and ordinals keep tone 1; a reduplicated verb makes 一 neutral.
                        {"一二三", "ㄧ1ㄦ4ㄙㄢ1"},
                        {"第一天", "ㄉㄧ4ㄧ1ㄊ言1"},
                        {"看一看", "ㄎㄢ4ㄧ5ㄎㄢ4"},
                        {"想一想", "ㄒ阳3ㄧ5ㄒ阳3"},
                        {"1999年", "ㄧ1ㄐ又2ㄐ又2ㄐ又3ㄋ言2"},
                        {"不去不是", "ㄅㄨ2ㄑㄩ4ㄅㄨ2ㄕ十4"},
                        // Erhua merges, except in listed words.
                        {"他一会儿就来了！", "ㄊㄚ1ㄧ2ㄏ为ㄦ4ㄐ又4ㄌㄞ2ㄌㄜ5!"},
                        {"小孩儿在玩儿。", "ㄒ要3ㄏㄞㄦ2ㄗㄞ4万ㄦ2."},
                        {"女儿和婴儿", "ㄋㄩ3ㄦ2ㄏㄜ2应1ㄦ2"},
                        // Numbers, dates, times, fractions and percentages are read out.
                        {"今天是2025年12月16日，气温3.5度。",
                         "ㄐ阴1ㄊ言1ㄕ十4ㄦ4ㄌ应2ㄦ4ㄨ3ㄋ言2ㄕ十2ㄦ4月4ㄕ十2ㄌ又4ㄖ十4,ㄑㄧ4文1ㄙㄢ1ㄉ言2ㄨ3ㄉㄨ4."},
                        {"这个软件包占用了15%的空间", "ㄓㄜ4ㄍㄜ4ㄖ万3ㄐ言4ㄅㄠ1ㄓㄢ4用4ㄌㄜ5ㄅㄞ3ㄈㄣ1ㄓ十1ㄕ十2ㄨ3ㄉㄜ5ㄎ中1ㄐ言1"},
                        {"他有3/4的把握", "ㄊㄚ1又3ㄙㄭ4ㄈㄣ1ㄓ十1ㄙㄢ1ㄉㄜ5ㄅㄚ3我4"},
                        {"下午3:30开会", "ㄒ压4ㄨ3ㄙㄢ1ㄉ言3ㄙㄢ1ㄕ十2ㄈㄣ1ㄎㄞ1ㄏ为4"},
                        {"这里有12345个文件", "ㄓㄜ4ㄌㄧ2又3ㄧ2万4ㄌ阳3ㄑ言1ㄙㄢ1ㄅㄞ3ㄙㄭ4ㄕ十2ㄨ3ㄍㄜ4文2ㄐ言4"},
                        // Latin text and punctuation stay where they are; full-width marks are folded.
                        {"Debian系统的文件系统", "Debianㄒㄧ4ㄊ中3ㄉㄜ5文2ㄐ言4ㄒㄧ4ㄊ中3"},
                        {"「你好」（测试）：是吗？", "\u201Cㄋㄧ2ㄏㄠ3\u201D(ㄘㄜ4ㄕ十4):ㄕ十4ㄇㄚ5?"},
                        {"运行 apt-get update 命令。", "云4ㄒ应2 apt-get update ㄇ应4ㄌ应4."},
                    });
}

TEST(MandarinG2PRealTextTest, CustomLexiconOverridesTheDictionary) {
    const MandarinG2P g2p(realDict(), MandarinCustomLexicon::parse("# user fixes\n"
                                                                   "重庆\tzhong4 qing4\n"
                                                                   "嗯 @ㄣ5\n"
                                                                   "软件 ruan3 @ㄐ言4\n"));
    expectRows(g2p, {
                        {"重庆很好", "ㄓ中4ㄑ应4ㄏㄣ2ㄏㄠ3"},
                        {"嗯，好。", "ㄣ5,ㄏㄠ3."},
                        // The syllables before a bopomofo piece are flushed with sandhi of their own.
                        {"我软件包", "我2ㄖ万3ㄐ言4ㄅㄠ1"},
                    });
}

// The tone 一 is said with in `before` 一 `after`, or 0 when its syllable cannot be found.
int yiTone(const MandarinG2P& g2p, const std::string& before, const std::string& after) {
    const std::string phonemes = g2p.phonemize(before + "一" + after);
    std::vector<std::string> syllables(1);
    for (const char c : phonemes) {
        syllables.back() += c;
        if (c >= '1' && c <= '5') syllables.emplace_back();
    }
    const std::size_t at = mandarinCharacters(before).size();
    if (at >= syllables.size() || !syllables[at].starts_with("ㄧ")) return 0;
    return syllables[at].back() - '0';
}

// Counting needs a measure word: 一 on its own before a noun that is none
// names a numbered unit where it is placed or owned, and keeps tone 1; before
// a measure word, a span of time, or where 一 begins a word of its own, it
// counts and changes.
TEST(MandarinG2PRealTextTest, YiNamesAUnitItCannotCount) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    const struct {
        const char* before;
        const char* after;
        int tone;
    } cases[] = {
        {"我们去", "食堂吃饭。", 1}, {"我家住在", "单元。", 1}, {"病人转到了", "病区。", 1},
        {"房子在", "环以内。", 1},   {"他是", "营的战士。", 1},  {"她住在", "区。", 1},
        {"住", "晚再走。", 4},       {"他坐在", "旁。", 4},       {"到", "定程度。", 2},
        {"在", "家公司。", 4},       {"在", "次会议上。", 2},     {"", "男子被警方抓获。", 4},
        {"墙上挂着", "幅画。", 4},   {"去", "趟北京。", 2},       {"在", "瞬间。", 2},
        {"他", "看就懂。", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(yiTone(g2p, c.before, c.after), c.tone) << c.before << "一" << c.after;
}

// 一 names a number where a score, a school year or an address gives it one
// (三比一, 上一年级, 读高一, 五号楼一单元), and counts where a measure word or a
// demonstrative follows or precedes it (大一岁, 高一点, 每一年级, 三楼一间).
TEST(MandarinG2PRealTextTest, YiInScoresSchoolYearsAndAddresses) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    const struct {
        const char* before;
        const char* after;
        int tone;
    } cases[] = {
        {"我们以三比", "获胜。", 1},     {"比分是", "比零。", 1},        {"她今年上", "年级了。", 1},
        {"孩子读", "年级。", 1},         {"每", "年级都有。", 4},       {"他是高", "学生。", 1},
        {"她读大", "那年。", 1},         {"他比我大", "岁。", 2},       {"再高", "点。", 4},
        {"他住在五号楼", "单元。", 1},   {"他在八栋", "单元。", 1},         {"三楼", "间办公室。", 4},
        // A place given by two numbers names both; a row of people counts.
        {"您的座位在", "排三号。", 1},   {"请到", "楼二室找我。", 1},     {"前面站着", "排五个人。", 4},
        {"这栋楼", "共十层。", 2},
        // After 一 ending a word of one it counts again.
        {"这是唯一", "次机会。", 2},  {"我们统一", "下意见。", 2},  {"十一", "个人。", 1},
        // A decimal point joins digits; 一点 alone is "a little".
        {"", "点五万元", 1},            {"版本二点", "版本", 1},          {"好", "点。", 4},
        {"差", "点就迟到了。", 4},       {"会议改到下午", "点。", 1},   {"晚上", "点见。", 1},
        {"", "点半开会。", 1},             {"改到周", "下午。", 1},       {"星期", "上午开会。", 1},
        {"项目", "期已经上线。", 1},       {"我们在", "线城市都有门店。", 1}, {"还有", "线希望。", 2},
        {"请早", "点到。", 4},             {"晚", "点再说。", 4},
        // The 下 of 一下 orders nothing after it.
        {"我们看一下", "号线。", 1},   {"下", "号是谁？", 2},
        // A listing names its numbers; an idiom that counts does not.
        {"", "是一，二是二。", 1}, {"他说", "不二。", 1}, {"", "是加强管理，二是提高效率。", 1},
        {"", "不小心摔倒了。", 2}, {"", "来二去就熟了。", 4}, {"这是独", "无二的。", 1}, {"獨", "無二", 1},
        // A city's numbered hospital or school; new and another count.
        {"他在市", "院工作。", 1}, {"她在省", "中读书。", 1}, {"新", "届的委员。", 2}, {"又", "期杂志。", 4},
        // 合同, 不同, 系统 end words: the 一 after them begins anew.
        {"合同", "式两份。", 2}, {"两者不同", "看便知。", 2}, {"系统", "旦出错就重启。", 2},
        // A unit either side of 一 after a number or a numbered place is no doubled verb.
        {"三号楼", "楼的会议室", 1}, {"一个", "个地检查", 2}, {"一步", "步地走", 2}, {"你看", "看", 5}, {"试", "试。", 5},
        {"它们属于同", "作者。", 1},
        // Traditional characters name the same units and days.
        {"我們下週", "再約個時間。", 1}, {"他住在五號樓", "單元。", 1},  {"這", "期雜誌。", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(yiTone(g2p, c.before, c.after), c.tone) << c.before << "一" << c.after;
}

// A unit of a series that is also a measure word (期, 层, 队, 班) names its
// place unless what follows is a thing it measures; the ranks and series
// nouns that measure nothing are named whatever follows.
TEST(MandarinG2PRealTextTest, YiBeforeAUnitNamesItsPlaceUnlessItMeasuresWhatFollows) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    const struct {
        const char* before;
        const char* after;
        int tone;
    } cases[] = {
        {"", "期工程已经完工。", 1}, {"我订了", "期杂志。", 4},   {"", "层大厅有人。", 1},   {"桌上落了", "层灰。", 4},
        {"这栋楼", "层是商铺。", 1}, {"来了", "层楼高。", 4},     {"我们", "队赢了。", 1},   {"来了", "队人马。", 2},
        {"", "班同学去春游。", 1},   {"我赶上了", "班飞机。", 4}, {"", "班的老师很好。", 1}, {"", "季度营收增长。", 1},
        {"二等座比", "等座便宜。", 1}, {"", "级标题用黑体。", 1}, {"他是", "流的厨师。", 1}, {"", "楼有咖啡店。", 1},
        {"他做了", "档节目。", 2},   {"", "类问题很常见。", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(yiTone(g2p, c.before, c.after), c.tone) << c.before << "一" << c.after;
}

// 一 written as a digit, or in a number: a value before a verb that says what
// it stands for and at the start of a range whose end counts nothing keeps
// tone 1; a range whose end has a measure word counts (一到三个). In 百分之一百
// and before a word written after a number and a blank it takes the sandhi.
TEST(MandarinG2PRealTextTest, YiAsAValueInRangesPercentagesAndVersions) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"1 表示星期一，", "ㄧ1ㄅ要3"},          {"0 表示关闭，1 表示开启", "ㄧ1ㄅ要3"},
        {"1对应周一", "ㄧ1ㄉ为4"},                {"一等于一", "ㄧ1ㄉㄥ3"},
        {"一代表团来访", "ㄧ2ㄉㄞ4"},            {"正值优先级（从１到１９）", "ㄧ1ㄉㄠ4"},
        {"通常是 1 至 8 K位元组", "ㄧ1ㄓ十4"},     {"从1到31", "ㄧ1ㄉㄠ4"},
        {"只能带一到三个", "ㄧ2ㄉㄠ4"},           {"可以是一至两位", "ㄧ2ㄓ十4"},
        {"一到家就睡了", "ㄧ2ㄉㄠ4"},             {"是 100% 的自由软件", "ㄧ4ㄅㄞ3"},
        {"百分之一的人", "ㄓ十1ㄧ1ㄉㄜ5"},        {"期待已久的 UTF-8 一般化編碼", "ㄅㄚ1 ㄧ4ㄅㄢ1"},
        {"参见第 10.1.7 节", "ㄉ言3ㄧ1ㄉ言3ㄑㄧ1"}, {"点一点鼠标", "ㄉ言3ㄧ5ㄉ言"},
        // A price said short ends at the digit after its unit; the 一 after it counts.
        {"SSD 都是一万六一块的", "ㄌ又4ㄧ2ㄎ外4"}, {"三千五一个", "ㄨ3ㄧ2ㄍㄜ4"},
        {"三百六十一块", "ㄕ十2ㄧ1ㄎ外4"},     {"两万零一块", "ㄌ应2ㄧ1ㄎ外4"},
        // A name's number after its point (POSIX.1) opens the stretch with 点一;
        // a click and an order count.
        {"着手解决 POSIX.1 兼容性问题", "ㄉ言3ㄧ1ㄐ言1"}, {"点一下按钮", "ㄉ言3ㄧ2ㄒ压4"},
        {"点一个菜", "ㄉ言3ㄧ2ㄍㄜ4"},
        // The same digit either side of 一 is a code's, not a doubled verb's.
        {"区号是010", "ㄌ应2ㄧ1ㄌ应2"},          {"拨打 400 515 5151", "ㄨ3ㄧ1ㄨ3"},
        // After a Latin word, 一 opening the stretch is the name's number
        // unless it counts or begins a word.
        {"注册 Type 1 字体", "ㄧ1ㄗㄭ4"},        {"RAID 1 模式", "ㄧ1ㄇㄛ2"},
        {"Linux 一直在更新", "ㄧ4ㄓ十2"},         {"学 Python 一个月", "ㄧ2ㄍㄜ4"},
        {"（一般）", "ㄧ4ㄅㄢ1"},
    };
    for (const auto& c : cases) EXPECT_NE(g2p.phonemize(c.text).find(c.said), std::string::npos) << c.text << " " << g2p.phonemize(c.text);
}

// 一 after the week is the day (下周一回来, 周一发货) whatever follows it; it
// counts only where the week is itself counted (每周一次, 两周一回).
TEST(MandarinG2PRealTextTest, YiAfterTheWeekIsTheDayUnlessTheWeekIsCounted) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    const struct {
        const char* before;
        const char* after;
        int tone;
    } cases[] = {
        {"张经理下周", "回来。", 1}, {"我们周", "发货。", 1},   {"下星期", "回复您。", 1},
        {"这周", "到岗。", 1},       {"每周", "次。", 2},       {"两周", "回。", 4},
        {"每星期", "次。", 2},       {"每周", "下午开会。", 1}, {"隔周", "趟。", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(yiTone(g2p, c.before, c.after), c.tone) << c.before << "一" << c.after;
}

// Without the polyphone model, a lone polyphone whose first reading the word
// beside it rules out: 行 after a number or 每 counts lines, but 一行 after a
// person or before 人 is a party; 长 after an adverb of degree or a verb of
// lengthening, before a length's words or a number opening a clause is long,
// and a title or growth (校长, 增长) keeps zhǎng; 重 before a verb is "again";
// 还 of a debt is given back; 地 after a word of manner is the adverb's de,
// and dì where it begins or ends a word; a verb's 不了 is liǎo; 应 of
// answering and applying is yìng, of what should be yīng; 得 before 多 or 很
// ending the clause is neutral. A word of the phrase table keeps its reading.
TEST(MandarinG2PRealTextTest, LonePolyphonesSettledByTheWordBeside) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    const struct {
        const char* text;
        const char* said;  // the polyphone's syllable and the one after it
    } cases[] = {
        {"第 12 行是简述。", "ㄏㄤ2ㄕ十4"},       {"每行的第一个格", "ㄏㄤ2ㄉㄜ5"},      {"只改了两行。", "ㄏㄤ2."},
        {"删掉第一行。", "ㄏㄤ2."},              {"王总一行明天到", "ㄒ应2ㄇ应2"},      {"一行人去了车站", "ㄒ应2ㄖㄣ2"},
        {"他们一行三人", "ㄒ应2ㄙㄢ1"},          {"这个方案可行。", "ㄒ应2."},           {"需要很长时间", "ㄔㄤ2ㄕ十2"},
        {"交期太长。", "ㄔㄤ2."},                {"合同延长一年", "ㄔㄤ2ㄧ4"},          {"控制長度", "ㄔㄤ2ㄉㄨ4"},
        {"合作长达三年", "ㄔㄤ2ㄉㄚ2"},          {"样品重350克，长12厘米。", "ㄔㄤ2ㄕ十2"}, {"同比增长15%", "ㄗㄥ1ㄓㄤ2ㄅㄞ3"},
        {"校长说", "ㄓㄤ3ㄕ我1"},                {"他长高了", "ㄓㄤ3ㄍㄠ1"},            {"孩子长大了", "ㄓㄤ3ㄉㄚ4"},
        {"需要重新校验", "ㄔ中2ㄒ阴1"},          {"请重启系统", "ㄔ中2ㄑㄧ3"},          {"这一点很重要", "ㄓ中4要4"},
        {"样品重三百克", "ㄓ中4ㄙㄢ1"},          {"请按时还款", "ㄏ万2ㄎ万3"},          {"已经偿还了", "ㄏ万2ㄌㄜ5"},
        {"还需要审核", "ㄏㄞ2ㄒㄩ1"},            {"有效地在服务器上运行", "ㄉㄜ5ㄗㄞ4"}, {"交互式地達成", "ㄉㄜ5ㄉㄚ2"},
        {"高高地举起", "ㄉㄜ5ㄐㄩ2"},              {"很方便地汇总", "ㄉㄜ5ㄏ为4"},        {"有效地址", "ㄉㄧ4ㄓ十3"},
        {"在本地安装", "ㄉㄧ4ㄢ1"},              {"世界各地的客户", "ㄉㄧ4ㄉㄜ5"},      {"接手的工作輕鬆得多。", "ㄉㄜ5ㄉ我1."},
        {"获得很多支持", "ㄉㄜ2ㄏㄣ3"},       {"安全地卸载", "ㄉㄜ5ㄒㄝ4"},       {"圆满地完成", "ㄉㄜ5万2"},
        {"这块地很大", "ㄉㄧ4ㄏㄣ3"},        {"到了行号", "ㄏㄤ2ㄏㄠ4"},          {"相当长的时间", "ㄔㄤ2ㄉㄜ5"},
        {"被重写为另一个", "为2ㄌ应4"},       {"请重命名", "ㄔ中2ㄇ应4"},
        {"有些人受不了等八天", "ㄅㄨ4ㄌ要2ㄉㄥ3"}, {"这次来不了。", "ㄅㄨ4ㄌ要3."},    {"不了解情况", "ㄌ要2ㄐㄝ3"},
        {"他不去了。", "ㄑㄩ4ㄌㄜ5."},       {"应用程序", "应4用4"},              {"相应的编辑", "ㄒ阳1应4"},
        {"您应该先确认", "应1ㄍㄞ1"},        {"应当留空", "应1ㄉㄤ1"},
        // 切 that cuts or switches is qiē, close or all qiè; 调 that adjusts is
        // tiáo, of a call or a tone diào; 差 of an errand chāi, of a difference
        // chā, of falling short chà; 好 that is liked hào; 长 of what a length is
        // of cháng; a lone 子 before a word zǐ.
        {"切换到控制台", "ㄑㄝ1ㄏ万4"},      {"切断电源", "ㄑㄝ1ㄉ万4"},          {"一切正常", "ㄑㄝ4ㄓㄥ4"},
        {"密切关注", "ㄑㄝ4ㄍ万1"},          {"协调工作", "ㄊ要2ㄍ中1"},          {"请先调整参数", "ㄊ要2ㄓㄥ3"},
        {"打开空调", "ㄎ中1ㄊ要2"},          {"他强调了", "ㄉ要4ㄌㄜ5"},          {"调用接口", "ㄉ要4用4"},
        {"可调电阻", "ㄎㄜ3ㄊ要2"},          {"可调用的对象", "ㄉ要4用4"},
        {"下周去上海出差", "ㄔㄨ1ㄔㄞ1"},    {"差旅费由公司报销", "ㄔㄞ1ㄌㄩ3"},  {"电阻的公差", "ㄍ中1ㄔㄚ1"},
        {"两者差别不大", "ㄔㄚ1ㄅㄝ2"},      {"还差二十箱", "ㄏㄞ2ㄔㄚ4"},        {"质量很差", "ㄏㄣ3ㄔㄚ4"},
        {"偏好设置", "ㄆ言1ㄏㄠ4"},          {"他的爱好", "ㄞ4ㄏㄠ4"},            {"又可爱好看", "ㄞ4ㄏㄠ3ㄎㄢ4"},
        {"惊喜好礼送不停", "ㄏㄠ2ㄌㄧ3"},
        {"缓存文件时长", "ㄕ十2ㄔㄤ2"},      {"光的波长", "ㄅㄛ1ㄔㄤ2"},          {"同时长出新芽", "ㄕ十2ㄓㄤ3ㄔㄨ1"},
        {"在一些子系统上", "ㄗㄭ3ㄒㄧ4"},
        // 行 after what a line of text is is a line; 框
        // is kuàng; 中 after a verb of hitting or guessing is zhòng, after a
        // noun the inside; 得 after an adverb or a person before 再, 先 or a
        // preposition is "must", and 得到 keeps dé.
        {"在输入行中", "ㄏㄤ2ㄓ中1"},        {"删除多余的空行", "ㄏㄤ2"},        {"该行的内容", "ㄏㄤ2ㄉㄜ5"},
        {"打开对话框", "ㄏ穵4ㄎ王4"},        {"文本框", "ㄅㄣ3ㄎ王4"},
        {"掷中6点的概率", "ㄓ中4ㄌ又4"},     {"他猜中了", "ㄓ中4ㄌㄜ5"},        {"在列表中选择", "ㄅ要3ㄓ中1"},
        {"方案还得再确认", "ㄉㄟ3ㄗㄞ4"},    {"我得先走了", "ㄉㄟ3ㄒ言1"},      {"他得跟客户谈", "ㄉㄟ3ㄍㄣ1"},
        {"他还得到了奖", "ㄉㄜ2ㄉㄠ4"},
        // 分 of a share or a component is fèn, unless it opens a word.
        {"汉字部分之后", "ㄅㄨ4ㄈㄣ4ㄓ十1"},  {"化学成分", "ㄔㄥ2ㄈㄣ4"},        {"理由很充分。", "ㄔ中1ㄈㄣ4."},
        {"超过分配的数量", "ㄍ我4ㄈㄣ1ㄆㄟ4"}, {"一部分钟表", "ㄈㄣ1ㄓ中1"},
        // 似 is sì but in 似的; 甚 is shèn but in 甚么; 弹 that pops is tán, the
        // projectile dàn; 校 that checks is jiào, of a school xiào; 当 that fits
        // is dàng; 空 of a gap is kòng, of the sky kōng; 差 of steps is chā.
        {"两种颜色很近似", "ㄐ阴4ㄙㄭ4"},    {"像一只猫似的", "ㄕ十4ㄉㄜ5"},     {"他似乎不在", "ㄙㄭ4ㄏㄨ1"},
        {"甚至连网络都断了", "ㄕㄣ4ㄓ十4"},  {"你说甚么", "ㄕㄣ2"},
        {"会弹出一个对话框", "ㄊㄢ2ㄔㄨ1"},  {"关掉弹窗", "ㄊㄢ2"},              {"子弹打光了", "ㄉㄢ4ㄉㄚ3"},
        {"运送弹药", "ㄉㄢ4要4"},
        {"请校对译文", "ㄐ要4ㄉ为4"},        {"屏幕需要校准", "ㄐ要4ㄓ文3"},    {"学校的老师", "ㄒ要4ㄉㄜ5"},
        {"校园网很快", "ㄒ要4元2"},
        {"适当调整", "ㄕ十4ㄉㄤ4"},          {"处理得很恰当", "ㄑ压4ㄉㄤ4"},      {"当前窗口", "ㄉㄤ1ㄑ言2"},
        {"添加几页空白页", "ㄎ中4ㄅㄞ2"},    {"按空格键", "ㄎ中4ㄍㄜ2"},          {"天空白云", "ㄎ中1ㄅㄞ2"},
        {"磁盘空间不足", "ㄎ中1ㄐ言1"},      {"阶差越大越好", "ㄐㄝ1ㄔㄚ1"},
        // 子 after a word that takes no suffix, or in 电子 and 男子, is zǐ; a
        // noun's suffix stays neutral.
        {"设置成子节", "ㄔㄥ2ㄗㄭ3ㄐㄝ2"},    {"发送电子邮件", "ㄉ言4ㄗㄭ3"},      {"一位男子", "ㄋㄢ2ㄗㄭ3"},
        {"放在桌子上", "ㄓ我1ㄗㄭ5"},      {"孩子们都来了", "ㄏㄞ2ㄗㄭ5"},
        // After 个 that counts 子 opens a word (zǐ); after anyone else 个子 is a height.
        {"这个子菜单", "ㄍㄜ4ㄗㄭ3ㄘㄞ4"},  {"一个子节", "ㄗㄭ3ㄐㄝ2"},        {"每个子项都要填", "ㄗㄭ3ㄒ阳4"},
        {"他个子很高", "ㄍㄜ4ㄗㄭ5ㄏㄣ3"},  {"她个子不高", "ㄗㄭ5ㄅㄨ4"},
        // 还原 brings back (huán); 还 before 原来 is still hái. 为了 after a verb
        // of what a thing becomes is wéi; of a purpose wèi. 杠 is a bar, gàng.
        {"还原被删除的邮件", "ㄏ万2元2"},    {"他还原来的样子", "ㄏㄞ2元2ㄌㄞ2"},
        {"语言设置为了 HTML", "为2ㄌㄜ5"},  {"名称已改为了新名", "为2ㄌㄜ5"},     {"为了安全", "为4ㄌㄜ5"},
        {"输入一个斜杠", "ㄒㄝ2ㄍㄤ4"},
        // Alone between Latin words or marks a polyphone is settled all the same.
        {"发到 sales-cn@x.cn", "salesㄍㄤ4cn"},  {"勾选 Debug 框", "Debug ㄎ王4"},
        // 茄 is qié but in 雪茄.
        {"茄子 提供 35 种效果", "ㄑㄝ2ㄗㄭ5"},    {"番茄炒蛋", "ㄑㄝ2"},              {"一支雪茄", "ㄒ月3ㄐ压1"},
        // 便宜 is pián; 意思 ends neutral but before a word of thought; 为期
        // and 为止 are wéi, 为 of whom a thing is for wèi.
        {"价格便宜", "ㄆ言2ㄧ"},             {"交通很方便", "ㄈㄤ1ㄅ言4"},        {"这本书很有意思", "ㄧ4ㄙㄭ5"},
        {"不好意思，我来晚了", "ㄧ4ㄙㄭ5,"}, {"他同意思路可行", "ㄙㄭ1ㄌㄨ4"},
        {"为期两年", "为2ㄑㄧ1"},            {"到目前为止", "为2ㄓ十3"},          {"为客户服务", "为4ㄎㄜ4"},
    };
    for (const auto& c : cases) {
        const std::string phonemes =
            g2p.phonemize(NemoTextNormalizer::normalize(MandarinG2P::spelledOut(c.text), NemoTextNormalizer::Language::mandarin));
        EXPECT_NE(phonemes.find(c.said), std::string::npos) << c.text << ": " << phonemes;
    }
}

// 一 in Debian's Simplified Chinese texts (nimbrel/tests/fixtures/
// mandarin_yi_contexts.tsv, labelled by hand): whether it keeps tone 1 or
// changes by sandhi, read through the whole front end with the phrase table
// at the real one's size (python3-jieba's words read with each character's
// first reading). Tuned on the dev part; the held-out part (other catalogs,
// other translators) is reported.
TEST(MandarinG2PRealTextTest, YiKeepsOrChangesItsToneAsWrittenInDebianTexts) {
    std::ifstream words("/usr/lib/python3/dist-packages/jieba/dict.txt");
    if (!words) GTEST_SKIP() << "python3-jieba is not installed";
    const MandarinPinyinDict small = realDict();
    MandarinPinyinDict::Phrases phrases = small.phrases();
    for (std::string line; std::getline(words, line);) {
        const std::string word = line.substr(0, line.find(' '));
        const auto characters = mandarinCharacters(word);
        if (characters.size() < 2 || characters.size() > 4 || phrases.contains(word)) continue;
        std::vector<std::string> readings;
        for (const std::string& c : characters) {
            const auto single = small.singles().find(static_cast<std::uint32_t>(orvanta::platform::decodeUtf8Lossy(c).front()));
            if (single == small.singles().end() || single->second.empty()) break;
            readings.push_back(single->second.front());
        }
        if (readings.size() == characters.size()) phrases.emplace(word, std::move(readings));
    }
    const MandarinG2P g2p(MandarinPinyinDict(std::move(phrases), small.singles()), realSegmenter(), nullptr);

    struct Score {
        std::size_t right = 0, total = 0, skipped = 0;
        std::vector<std::string> misses;
    };
    std::map<std::string, Score> scores;
    std::ifstream fixture(t::sourcePath("nimbrel/tests/fixtures/mandarin_yi_contexts.tsv"));
    for (std::string line; std::getline(fixture, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        for (std::size_t at = 0; at <= line.size();) {
            const std::size_t end = std::min(line.find('\t', at), line.size());
            fields.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(fields.size(), 5u) << line;
        const auto& [part, count, before, after, label] = std::tie(fields[0], fields[1], fields[2], fields[3], fields[4]);
        Score& score = scores[part];
        const std::size_t weight = std::stoul(count);
        // The syllables end in their tone digits; 一's is the one after the text before it.
        const std::string phonemes = g2p.phonemize(before + "一" + after);
        std::vector<std::string> syllables(1);
        for (const char c : phonemes) {
            syllables.back() += c;
            if (c >= '1' && c <= '5') syllables.emplace_back();
        }
        syllables.pop_back();
        const std::size_t at = mandarinCharacters(before).size();
        if (syllables.size() != mandarinCharacters(before + "一" + after).size() || !syllables[at].starts_with("ㄧ")) {
            score.skipped += weight;
            continue;
        }
        const bool keeps = syllables[at].back() == '1';
        score.total += weight;
        if (keeps == (label == "1")) {
            score.right += weight;
        } else {
            score.misses.push_back(before + "【一】" + after + " " + syllables[at]);
        }
    }
    for (const auto& [part, score] : scores) {
        const double share = score.total == 0 ? 0 : 100.0 * static_cast<double>(score.right) / static_cast<double>(score.total);
        std::printf("[ %s ] 一 read as labelled in %zu of %zu occurrences (%.1f %%), %zu not measurable; misses:", part.c_str(),
                    score.right, score.total, share, score.skipped);
        for (const auto& miss : score.misses) std::printf(" %s;", miss.c_str());
        std::printf("\n");
        EXPECT_GE(share, 97.0) << part;
    }
    EXPECT_EQ(scores.size(), 2u);
}

// 为 before a number that ends its clause says what something is (值为0,
// 设定為0, 预期为 1 但…): wéi; before a number that counts what follows
// (为100人提供服务) it is "for": wèi. Without the polyphone model, whose
// choice stands where it runs.
TEST(MandarinG2PRealTextTest, WeiBeforeANumberItEquals) {
    const MandarinG2P g2p(realDict(), realSegmenter(), nullptr);
    const auto weiTone = [&](const std::string& text) {
        const std::string phonemes = g2p.phonemize(NemoTextNormalizer::normalize(MandarinG2P::spelledOut(text), NemoTextNormalizer::Language::mandarin));
        for (const std::string mark : {"为2", "为4"})
            if (phonemes.find(mark) != std::string::npos) return mark.back() - '0';
        return 0;
    };
    const struct {
        const char* text;
        int tone;
    } cases[] = {
        {"若持續時間設定為0,將停用", 2}, {"或为 0 以使用默认的大小", 2}, {"最大可用颜色数为 0", 2},
        {"預期為 1 但找到", 2},          {"最小多事务ID必须至少为1", 2},  {"索引值为3的字段", 2},
        {"比例为1.5时", 2},              {"我们为100人提供服务", 4},      {"为三个部门准备", 4},
        {"为了这个", 4},
        // After a verb of naming, setting or becoming, an adverb of degree or a
        // copula's adverb it says what a thing is; before a number with its unit
        // ending the clause, a range or a date, what a value is.
        {"将默认的系统改为 systemd", 2}, {"您可以将软件包设为保留", 2},  {"让介质成为救援盘", 2},
        {"更为重要的是", 2},             {"两者均为自由软件", 2},        {"價格區間為300-500元。", 2},
        {"服务器配置为16核", 2},         {"合同期限为2026年1月1日至2028年12月31日", 2},
        {"增长率为15%", 2},              {"为运行最新的浏览器", 4},      {"我们为三家公司做过", 4},
        {"因为它们可以", 4},             {"专为客户设计", 4},
        // What a value is shown as, or what a value, a rate or a sum is.
        {"此线条将显示为虚线", 2},       {"表示为小数", 2},              {"面值为 100 货币单位且首期付息", 2},
        {"税率为法定税率", 2},           {"金额为人民币", 2},
        // What a thing is taken as: 以 X 为 Y and 为准, not 可以为 or 以便为.
        {"以度为单位", 2},               {"以三個字為一組", 2}, {"具体以邮件通知为准", 2},
        {"以客户为中心", 2},             {"我们可以为您安排", 4},        {"以便为客户节省时间", 4},
        {"所以为了安全", 4},
        // A negative number is a value too.
        {"去年净利润为-350万元", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(weiTone(c.text), c.tone) << c.text;
    // The blank between hanzi and a number is typography, not a pause; it
    // stays between a number and Latin text and between digit groups.
    EXPECT_EQ(MandarinG2P::spelledOut("数为 0 以使用"), "数为零以使用");
    EXPECT_EQ(MandarinG2P::spelledOut("在每月的第 16 天"), "在每月的第十六天");
    EXPECT_EQ(MandarinG2P::spelledOut("大小是 1 MiB"), "大小是一 MiB");
    // Two people are 两人; the currency keeps 二 (2人民币 is not said so, but
    // its 人 is no measure).
    EXPECT_EQ(MandarinG2P::spelledOut("其中2人全职"), "其中两人全职");
    EXPECT_EQ(MandarinG2P::spelledOut("2人民币"), "二人民币");
}

// A catalog in the model's format for four common polyphones; the generated
// model reads 长 as cháng, 得 as děi and 了 as le, and leaves 行 at equal scores.
class MandarinG2PRealModelTest : public ::testing::Test {
protected:
    MandarinG2PRealModelTest() {
        t::writeFile(dir / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n长\n行\n得\n了\n城\n很\n他\n不\n我\n走\n");
        t::writeFile(dir / "POLYPHONIC_CHARS.txt",
                     "长\tㄓㄤˇ\n长\tㄔㄤˊ\n行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n得\tㄉㄜˊ\n得\tㄉㄜ˙\n得\tㄉㄟˇ\n了\tㄌㄜ˙\n了\tㄌㄧㄠˇ\n");
    }
    std::shared_ptr<MandarinG2pwModel> model() const {
        const auto catalog = MandarinPolyphoneCatalog::load(dir / "POLYPHONIC_CHARS.txt");
        const auto label = [&](const std::string& reading) {
            const auto& labels = catalog.labels();
            return std::to_string(std::find(labels.begin(), labels.end(), reading) - labels.begin());
        };
        const std::vector<std::string> options{"labels=" + std::to_string(catalog.labels().size()), "cls=2", "sep=3", "pad=0",
                                               "byid=4:" + label("ㄔㄤˊ") + "=3;6:" + label("ㄉㄟˇ") + "=3;7:" + label("ㄌㄜ˙") + "=3"};
        return std::make_shared<MandarinG2pwModel>(ml::MLModel::load(testsupport::sharedG2pwModel(options)),
                                                   MandarinBertTokenizer::load(dir / "vocab.txt"), catalog,
                                                   MandarinBertTokenizer::defaultMaxLength);
    }
    const t::TempDir dir;
};

TEST_F(MandarinG2PRealModelTest, ModelReadingsReplaceTheFirstDictionaryReading) {
    const MandarinG2P g2p(realDict(), realSegmenter(), model());
    expectRows(g2p, {
                        // The phrase 长城 is not asked about; the lone 长 is, and 很 keeps its third tone.
                        {"长城很长。", "ㄔㄤ2ㄔㄥ2ㄏㄣ3ㄔㄤ2."},
                        // Equal scores: the catalog's first reading, in the catalog's own spelling.
                        {"他行不行", "ㄊㄚ1ㄒㄧㄥ2ㄅㄨ4ㄒㄧㄥ2"},
                        // Resolved characters split the third-tone run of 我 … 走.
                        {"我得走了", "我3ㄉㄟ3ㄗㄡ3ㄌㄜ5"},
                    });
}

}  // namespace MandarinG2PRealTextTests
