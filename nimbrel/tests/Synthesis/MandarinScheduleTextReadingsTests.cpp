// Mandarin schedule text as invitations to a meeting write it, read on the
// program's path, class by class: dates with their weekday and a span of
// hours, ranges of weekdays and of hours, time zones, weeks of the month,
// durations and reminders, meeting numbers and extensions; and 一 where a
// number names: after a label or a letter (方式1, A1) and as the first of a
// month ending its stretch (截至3月1日). The expected pinyin comes from the
// rules of MandarinNumberRules.hpp and those below, written before the front
// end was run; where ours parts, the reason is listed.
//
// The rules, stated:
// - A number after a label or a letter names an item (方式1, 附件2, A1): its
//   一 keeps tone 1 and 2 is 二, whatever follows.
// - 1日 after a month is the first of it (yī rì), at the end of a sentence
//   as anywhere.
// - A date's weekday (周二, 星期二) names a day: its 一 keeps tone 1.
// - A dash or ～ between two times is 到; 至 between weekdays is said.
// - A time zone's letters are passed on as written; its offset is 加 or 减
//   and the hours a number that names (UTC+8 加八).
// - 第N个 is an ordinal (第一个 yī); a duration counts (两分钟, 两小时).
// - A meeting number, its password and an extension are said digit by
//   digit (1 yāo, yī heard as much).

#include "nimbrel/tests/support/MandarinNumberRules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mandarinScheduleTextReadingsTests {

using namespace nimbrel::testing::mandarin::rules;

std::vector<Syllable> words(const std::string& reading) { return wordSyllables(reading); }

// Words that name (a weekday): their 一 keeps tone 1.
std::vector<Syllable> names(const std::string& reading) {
    std::vector<Syllable> out = wordSyllables(reading);
    for (Syllable& s : out) s.names = true;
    return out;
}

const std::array<const char*, 7> kWeekdayHanzi{"一", "二", "三", "四", "五", "六", "日"};
const std::array<const char*, 7> kWeekdayPinyin{"yi1", "er4", "san1", "si4", "wu3", "liu4", "ri4"};

// 0 for Monday.
unsigned weekday(unsigned y, unsigned m, unsigned d) {
    static const std::array<unsigned, 12> shift{0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) --y;
    return (y + y / 4 - y / 100 + y / 400 + shift[m - 1] + d + 6) % 7;
}

std::string hhmm(unsigned h, unsigned m) { return std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m); }

std::vector<Syllable> digitGroups(std::initializer_list<std::string> parts) {
    std::vector<Syllable> out;
    for (const std::string& part : parts) {
        const auto g = spelledGroup(part, true);
        out.insert(out.end(), g.begin(), g.end());
    }
    return out;
}

// Labels a number after which names an item.
const std::vector<std::pair<std::string, std::string>>& labels() {
    static const std::vector<std::pair<std::string, std::string>> l{
        {"方式", "fang1 shi4"}, {"方案", "fang1 an4"},      {"选项", "xuan3 xiang4"}, {"步骤", "bu4 zhou4"},
        {"附件", "fu4 jian4"},  {"图", "tu2"},              {"通道", "tong1 dao4"},   {"窗口", "chuang1 kou3"},
        {"线路", "xian4 lu4"},  {"会议室", "hui4 yi4 shi4"},
    };
    return l;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const auto add = [&](const std::string& kind, const std::string& input, const std::vector<Syllable>& reading) {
        out.push_back({kind, input, said(reading)});
    };
    std::mt19937 draw(20261220);
    const auto digits = [&](unsigned count) {
        std::string s = std::to_string(1 + draw() % 9);
        while (s.size() < count) s += static_cast<char>('0' + draw() % 10);
        return s;
    };

    // A number after a label or a letter, with what may follow it.
    const std::vector<std::pair<std::string, std::string>> after{
        {"", ""}, {"。", ""}, {"中", "zhong1"}, {"的内容", "de5 nei4 rong2"}, {"：", ""}, {"已完成", "yi3 wan2 cheng2"}};
    for (unsigned k = 0; k < 40; ++k) {
        const auto& [label, labelSaid] = labels()[k % labels().size()];
        const auto& [next, nextSaid] = after[draw() % after.size()];
        const unsigned n = k % 4 == 0 ? 1 + draw() % 20 : 1;
        std::vector<Syllable> reading = joined({words(labelSaid), naming(n)});
        if (!nextSaid.empty()) reading = joined({reading, words(nextSaid)});
        add("numbers naming an item", label + std::to_string(n) + next, reading);
    }
    for (const char letter : std::string("ABCDEF")) {
        const std::string l(1, letter);
        add("numbers naming an item", l + "1", joined({words(l), naming(1)}));
        add("numbers naming an item", "座位" + l + "1", joined({words("zuo4 wei4 " + l), naming(1)}));
        add("numbers naming an item", l + "1区", joined({words(l), naming(1), words("qu1")}));
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"方式1", joined({words("fang1 shi4"), naming(1)})},
             {"第1种方式1", joined({words("di4"), naming(1), words("zhong3 fang1 shi4"), naming(1)})},
             {"方案1和方案2", joined({words("fang1 an4"), naming(1), words("he2 fang1 an4"), naming(2)})},
             {"请选择选项1。", joined({words("qing3 xuan3 ze2 xuan3 xiang4"), naming(1)})},
             {"A1", joined({words("A"), naming(1)})},
             {"房间A1", joined({words("fang2 jian1 A"), naming(1)})},
         })
        add("numbers naming an item", input, reading);
    // A 1 that counts what follows keeps the sandhi (买1个 yí gè, 剩1天 yì tiān).
    out.push_back({"numbers naming an item", "买1个", "mai3 " + measured(1, "ge4")});
    out.push_back({"numbers naming an item", "只剩1天", "zhi3 sheng4 " + measured(1, "tian1")});
    out.push_back({"numbers naming an item", "方案1个月内完成", "fang1 an4 " + measured(1, "ge4") + " yue4 nei4 wan2 cheng2"});

    // The first of a month ending its stretch, after what bounds it.
    const std::vector<std::pair<std::string, std::string>> bounds{
        {"截至", "jie2 zhi4"}, {"于", "yu2"}, {"在", "zai4"}, {"定于", "ding4 yu2"}, {"截止到", "jie2 zhi3 dao4"}, {"自", "zi4"}};
    const std::vector<std::pair<std::string, std::string>> closing{{"", ""}, {"。", ""}, {"，", ""}, {"前", "qian2"}, {"之前", "zhi1 qian2"}};
    for (unsigned m = 1; m <= 12; ++m) {
        const auto& [bound, boundSaid] = bounds[m % bounds.size()];
        const auto& [close, closeSaid] = closing[draw() % closing.size()];
        std::vector<Syllable> reading = joined({words(boundSaid), naming(m), words("yue4"), naming(1), words("ri4")});
        if (!closeSaid.empty()) reading = joined({reading, words(closeSaid)});
        add("the first of a month", bound + std::to_string(m) + "月1日" + close, reading);
        add("the first of a month", std::to_string(m) + "月1日", joined({naming(m), words("yue4"), naming(1), words("ri4")}));
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"截至3月1日", joined({words("jie2 zhi4"), naming(3), words("yue4"), naming(1), words("ri4")})},
             {"于5月1日。", joined({words("yu2"), naming(5), words("yue4"), naming(1), words("ri4")})},
             {"2026年3月1日", joined({spelledGroup("2026", false), wordSyllables("nian2", true), naming(3), words("yue4"), naming(1), words("ri4")})},
             {"会议定于12月1日", joined({words("hui4 yi4 ding4 yu2"), naming(12), words("yue4"), naming(1), words("ri4")})},
         })
        add("the first of a month", input, reading);

    // Dates with their weekday and a span of hours.
    for (unsigned k = 0; k < 24; ++k) {
        const unsigned m = 1 + draw() % 12, d = 1 + draw() % 28, w = weekday(2026, m, d);
        const unsigned h1 = 8 + draw() % 10, m1 = (draw() % 2) * 30, length = 30 * (1 + draw() % 4);
        const unsigned h2 = h1 + (m1 + length) / 60, m2 = (m1 + length) % 60;
        const bool week = k % 2 != 0;
        const std::string day = week ? std::string("星期") + kWeekdayHanzi[w] : std::string("周") + kWeekdayHanzi[w];
        const auto weekdaySaid = names(std::string(week ? "xing1 qi1 " : "zhou1 ") + kWeekdayPinyin[w]);
        const auto date = joined({naming(m), words("yue4"), naming(d), words("ri4"), weekdaySaid});
        add("invitation dates swept", std::to_string(m) + "月" + std::to_string(d) + "日（" + day + "）" + hhmm(h1, m1) + (k % 3 ? "-" : "～") + hhmm(h2, m2),
            joined({date, hour(h1), minutes(m1), words("dao4"), hour(h2), minutes(m2)}));
    }
    // Ranges of weekdays and of hours.
    for (unsigned from = 0; from < 4; ++from)
        for (unsigned to = from + 1; to < 7; ++to) {
            const unsigned h1 = 8 + draw() % 3, h2 = 17 + draw() % 4;
            add("weekday and hour ranges", std::string("周") + kWeekdayHanzi[from] + "至周" + kWeekdayHanzi[to] + " " + hhmm(h1, 0) + "-" + hhmm(h2, 0),
                joined({names(std::string("zhou1 ") + kWeekdayPinyin[from]), words("zhi4"), names(std::string("zhou1 ") + kWeekdayPinyin[to]), hour(h1),
                        minutes(0), words("dao4"), hour(h2), minutes(0)}));
        }
    for (unsigned h = 1; h <= 5; ++h)
        for (const bool half : {false, true}) {
            const unsigned h2 = h + 1 + (half ? 0 : 1);
            add("weekday and hour ranges", "下午" + std::to_string(h) + "点～" + std::to_string(h2) + "点" + (half ? "半" : ""),
                joined({words("xia4 wu3"), hour(h), minutes(0), words("dao4"), hour(h2), half ? words("ban4") : minutes(0)}));
        }
    add("weekday and hour ranges", "下午2点～3点半", joined({words("xia4 wu3"), hour(2), minutes(0), words("dao4"), hour(3), words("ban4")}));

    // Time zones and offsets.
    for (unsigned n = 0; n <= 12; ++n) add("time zones", "UTC+" + std::to_string(n), joined({words("UTC jia1"), naming(n)}));
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"北京时间", words("bei3 jing1 shi2 jian1")},
             {"北京时间上午10点", joined({words("bei3 jing1 shi2 jian1 shang4 wu3"), hour(10), minutes(0)})},
             {"UTC+8", joined({words("UTC jia1"), naming(8)})},
             {"GMT+8", joined({words("GMT jia1"), naming(8)})},
             {"UTC-5", joined({words("UTC jian3"), naming(5)})},
             {"14:00（北京时间）", joined({hour(14), minutes(0), words("bei3 jing1 shi2 jian1")})},
         })
        add("time zones", input, reading);

    // Weeks of the month, durations and reminders.
    for (unsigned w = 0; w < 7; ++w) {
        add("weeks, durations, reminders", std::string("每周") + kWeekdayHanzi[w], joined({words("mei3"), names(std::string("zhou1 ") + kWeekdayPinyin[w])}));
        const unsigned n = 1 + w % 4;
        add("weeks, durations, reminders", std::string("每月第") + std::to_string(n) + "个周" + kWeekdayHanzi[w],
            joined({words("mei3 yue4 di4"), naming(n), wordSyllables("ge4", true), names(std::string("zhou1 ") + kWeekdayPinyin[w])}));
    }
    for (const unsigned n : {2u, 5u, 10u, 15u, 20u, 30u, 45u, 60u, 90u}) {
        out.push_back({"weeks, durations, reminders", "时长：约" + std::to_string(n) + "分钟", "shi2 chang2 yue1 " + measured(n, "fen1 zhong1")});
        out.push_back({"weeks, durations, reminders", "提前" + std::to_string(n) + "分钟提醒", "ti2 qian2 " + measured(n, "fen1 zhong1") + " ti2 xing3"});
    }
    for (unsigned n = 1; n <= 3; ++n) {
        out.push_back({"weeks, durations, reminders", "时长：约" + std::to_string(n) + "小时", "shi2 chang2 yue1 " + measured(n, "xiao3 shi2")});
        out.push_back({"weeks, durations, reminders", "提前" + std::to_string(n) + "小时提醒", "ti2 qian2 " + measured(n, "xiao3 shi2") + " ti2 xing3"});
    }
    add("weeks, durations, reminders", "每周二", joined({words("mei3"), names("zhou1 er4")}));
    add("weeks, durations, reminders", "每月第1个周四", joined({words("mei3 yue4 di4"), naming(1), wordSyllables("ge4", true), names("zhou1 si4")}));
    out.push_back({"weeks, durations, reminders", "时长：约30分钟", "shi2 chang2 yue1 " + measured(30, "fen1 zhong1")});
    out.push_back({"weeks, durations, reminders", "提前15分钟提醒", "ti2 qian2 " + measured(15, "fen1 zhong1") + " ti2 xing3"});

    // Meeting numbers, passwords and extensions, digit by digit.
    for (unsigned k = 0; k < 12; ++k) {
        const std::string a = digits(3), b = digits(k % 2 ? 3 : 4), c = digits(k % 2 ? 3 : 4);
        add("meeting numbers", (k % 3 == 0 ? "会议号：" : k % 3 == 1 ? "会议号 " : "会议ID：") + a + " " + b + " " + c,
            joined({words(k % 3 == 2 ? "hui4 yi4 ID" : "hui4 yi4 hao4"), digitGroups({a, b, c})}));
        const std::string code = digits(6), extension = digits(3 + k % 2);
        add("meeting numbers", "会议密码：" + code, joined({words("hui4 yi4 mi4 ma3"), digitGroups({code})}));
        add("meeting numbers", "分机" + extension, joined({words("fen1 ji1"), digitGroups({extension})}));
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"会议号：812 3456 7890", joined({words("hui4 yi4 hao4"), digitGroups({"812", "3456", "7890"})})},
             {"分机204", joined({words("fen1 ji1"), digitGroups({"204"})})},
             {"请拨分机204", joined({words("qing3 bo1 fen1 ji1"), digitGroups({"204"})})},
         })
        add("meeting numbers", input, reading);

    // Invitations as written, by hand.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"3月3日（周二）14:00-15:30",
              joined({naming(3), words("yue4"), naming(3), words("ri4"), names("zhou1 er4"), hour(14), minutes(0), words("dao4"), hour(15), minutes(30)})},
             {"会议时间：3月3日（周二）下午2点～3点半（北京时间）",
              joined({words("hui4 yi4 shi2 jian1"), naming(3), words("yue4"), naming(3), words("ri4"), names("zhou1 er4"), words("xia4 wu3"), hour(2),
                      minutes(0), words("dao4"), hour(3), words("ban4 bei3 jing1 shi2 jian1")})},
             {"会议将于3月1日（周日）举行", joined({words("hui4 yi4 jiang1 yu2"), naming(3), words("yue4"), naming(1), words("ri4"), names("zhou1 ri4"),
                                                 words("ju3 xing2")})},
         })
        add("invitations by hand", input, reading);
    return out;
}

std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    std::map<std::string, Known> known;
    yiHeardForYao(all, known);
    return known;
}

TEST(MandarinScheduleTextReadings, AgreeWithTheRulesClassByClass) {
    const std::vector<Case> all = cases();
    // Agreement each class must keep; what is apart is listed by reason.
    const std::map<std::string, std::size_t> floors{
        {"numbers naming an item", 67}, {"the first of a month", 28}, {"invitation dates swept", 24}, {"weekday and hour ranges", 29},
        {"time zones", 19}, {"weeks, durations, reminders", 42}, {"meeting numbers", 25}, {"invitations by hand", 3}};
    expectAgreement("Mandarin schedule text", all, knownDisagreements(all), floors, {"/", "+", "～", "~"});
}

}  // namespace mandarinScheduleTextReadingsTests
