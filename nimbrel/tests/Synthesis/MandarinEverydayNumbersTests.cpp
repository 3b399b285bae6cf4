// Mandarin numbers of everyday life swept class by class on the program's
// path: every day of a leap year in the ways writers date it, clock times of
// every hour, telephone and service numbers, rooms and codes, amounts of
// money, and 两 against 二 before measure words, in ordinals, decimals,
// fractions and larger numbers, with the tones of 一 and 不 beside them. The
// expected pinyin comes from the rules of MandarinNumberRules.hpp and the
// grammar written out below, before the front end was run; where ours parts,
// the reason is listed.
//
// The rules, stated:
// - A year is said digit by digit (二零二四年); a month and a day are numbers
//   that name (十二月, 三十一号), their 一 tone 1 and their 2 二.
// - An hour is said as a number, two o'clock 两点 (12 is 十二点, 22 二十二点);
//   minutes under ten take 零 (九点零五分), thirty is 三十分 or 半, on the
//   hour nothing, 钟 or 整 follows.
// - Telephone, room, service and code numbers are said digit by digit, never
//   as one number: 0 líng, 2 èr, 1 yāo (the mainland's habit; yī is heard as
//   much and is what ours says, a kept choice). Years, dates, hours, counts
//   and ordinals keep yī.
// - Two counting with a measure word, a currency or leading 千, 万 and 亿 is
//   两 (两个, 两块, 两万, 两千); it is 二 as the last digit of a larger number
//   (十二, 二十二), in tens (二十), ordinals (第二), decimals (二点五),
//   fractions (二分之一), names of a place in a series (二楼, 二号, 二月) and
//   before the measure 两 (二两). Before 百 both are heard (二百, 两百); ours
//   says 二百 for digits.

#include "nimbrel/tests/support/Calendar.hpp"
#include "nimbrel/tests/support/MandarinNumberRules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mandarinEverydayNumbersTests {

using namespace nimbrel::testing::mandarin::rules;

// For parts that are plain words; currencies and measure words go through measure() instead, which
// passes true as the second argument.
std::vector<Syllable> words(const std::string& reading) { return wordSyllables(reading); }

// Gives two digits for 0 to 99, as clocks, ISO dates and cents write them: 5 becomes "05" and 12
// stays "12".
std::string padded(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// ---------------------------------------------------------------------------
// Dates.

struct Day {
    unsigned month, day, weekday;  // weekday 0 is Monday
};

// The weekday is stepped along with the day and never reset, so it carries across month ends: 31
// January comes out as 2, Wednesday, and 1 February as 3, Thursday.
std::vector<Day> leapYear() {
    std::vector<Day> out;
    unsigned weekday = 0;  // 1 January 2024 was a Monday
    for (unsigned m = 1; m <= 12; ++m)
        for (unsigned d = 1; d <= nimbrel::testing::calendar::leapYearMonthLengths[m - 1]; ++d, weekday = (weekday + 1) % 7) out.push_back({m, d, weekday});
    return out;
}

// Both tables are indexed by Day::weekday and must keep the same order, Monday first. Index 6 is
// Sunday, written 日 here; the other form, 天, is handled in addDates().
const std::array<const char*, 7> kWeekdayHanzi{"一", "二", "三", "四", "五", "六", "日"};
const std::array<const char*, 7> kWeekdayPinyin{"yi1", "er4", "san1", "si4", "wu3", "liu4", "ri4"};

// Each digit is said by itself, so 2024 becomes èr líng èr sì before nián. The flag is false here
// and true in groups(): the rules above keep yī for years and take yāo for telephone numbers.
std::vector<Syllable> year(unsigned y) {
    return joined({spelledGroup(std::to_string(y), false), wordSyllables("nian2", true)});
}

// dayWord lets the caller follow what is written, ri4 for 日 and hao4 for 号. The weekday in d is
// not read, so its value has no effect in the cases written by hand.
std::vector<Syllable> monthAndDay(const Day& d, const char* dayWord) {
    return joined({naming(d.month), words("yue4"), naming(d.day), words(dayWord)});
}

void addDates(std::vector<Case>& out) {
    // A fixed seed and plain remainders give the same cases on every run and platform: the
    // standard fixes what mt19937 returns, while its distributions may differ between libraries.
    // Each draw shifts the ones after it, so a draw added or removed here changes the later cases,
    // and the floors in the test may have to be counted again.
    std::mt19937 draw(20261220);
    for (const Day& d : leapYear()) {
        const std::string m = std::to_string(d.month), day = std::to_string(d.day);
        std::string written;
        std::vector<Syllable> reading;
        // One shape is drawn for each day, which gives one case per day instead of the full
        // product of days, shapes and weekday positions.
        switch (draw() % 6) {
        case 0:
            written = "2024年" + m + "月" + day + "日";
            reading = joined({year(2024), monthAndDay(d, "ri4")});
            break;
        case 1:
            // Written without 年, 月 or 日, yet read as if they were there. The ISO form pads month
            // and day and the slash form below doesn't, so 2024-03-05 and 2024/3/5 have the same
            // reading.
            written = "2024-" + padded(d.month) + "-" + padded(d.day);
            reading = joined({year(2024), monthAndDay(d, "ri4")});
            break;
        case 2:
            written = "2024/" + m + "/" + day;
            reading = joined({year(2024), monthAndDay(d, "ri4")});
            break;
        case 3:
            written = m + "月" + day + "日";
            reading = monthAndDay(d, "ri4");
            break;
        case 4:
            written = m + "月" + day + "号";
            reading = monthAndDay(d, "hao4");
            break;
        default:
            written = day + (draw() % 2 ? "号" : "日");
            // The day word is chosen from the text just built, so text and reading can't disagree
            // about the suffix that was drawn.
            reading = joined({naming(d.day), words(written.ends_with("号") ? "hao4" : "ri4")});
            break;
        }
        // The weekday before or after it, as 周 or 星期, sometimes in brackets
        // or after a comma; 星期日 is also 星期天.
        const bool week = draw() % 2 != 0;
        // Text and reading are built side by side from the same flag and index: with week set and
        // weekday 3 they are 星期四 and "xing1 qi1 si4".
        std::string weekday = (week ? "星期" : "周") + std::string(kWeekdayHanzi[d.weekday]);
        std::string weekdayReading = std::string(week ? "xing1 qi1 " : "zhou1 ") + kWeekdayPinyin[d.weekday];
        // The draw is taken only for a Sunday already written with 星期, since && stops early; on
        // other days the generator doesn't move here.
        if (week && d.weekday == 6 && draw() % 2) {
            weekday = "星期天";
            weekdayReading = "xing1 qi1 tian1";
        }
        // Where the weekday goes is drawn apart from the shape of the date. Brackets, comma and
        // space add nothing to the reading; only the order of the two parts changes it.
        switch (draw() % 5) {
        // Without a weekday, a day-only shape stands bare, which is how an input such as 1日,
        // listed in knownDisagreements(), can come up.
        case 0: break;
        case 1:
            written += weekday;
            reading = joined({reading, words(weekdayReading)});
            break;
        case 2:
            written += "（" + weekday + "）";
            reading = joined({reading, words(weekdayReading)});
            break;
        case 3:
            written = weekday + "，" + written;
            reading = joined({words(weekdayReading), reading});
            break;
        default:
            written = weekday + " " + written;
            reading = joined({words(weekdayReading), reading});
            break;
        }
        out.push_back({"dates swept", written, said(reading)});
    }
    // Years of two centuries drawn, digit by digit.
    for (unsigned k = 0; k < 40; ++k) {
        // Gives 1900 to 2099. The generator goes on from the days above, so the years drawn depend
        // on how many draws those took.
        const unsigned y = 1900 + draw() % 200;
        out.push_back({"years swept", std::to_string(y) + "年", said(year(y))});
    }
    // Chosen for what the sweep doesn't write: years and dates in Chinese numerals, 1日 before 起, 至
    // or 下午, and lookalikes that count days. 一日三餐 and 1日游 expect yi2, the tone 一 takes before a
    // fourth tone, while the first of the month goes through naming() and keeps tone 1.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"二零二四年", year(2024)},
             {"二〇二四年三月十五日", joined({year(2024), monthAndDay({3, 15, 4}, "ri4")})},
             {"十五日", joined({naming(15), words("ri4")})},
             {"三十一号", joined({naming(31), words("hao4")})},
             {"12月31日", monthAndDay({12, 31, 1}, "ri4")},
             {"2月2号", monthAndDay({2, 2, 4}, "hao4")},
             {"1月1日", monthAndDay({1, 1, 0}, "ri4")},
             {"2024年2月29日星期四", joined({year(2024), monthAndDay({2, 29, 3}, "ri4"), words("xing1 qi1 si4")})},
             {"周一 1月1日", joined({words("zhou1 yi1"), monthAndDay({1, 1, 0}, "ri4")})},
             {"周五5月5日", joined({words("zhou1 wu3"), monthAndDay({5, 5, 6}, "ri4")})},
             {"每月1号", joined({words("mei3 yue4"), naming(1), words("hao4")})},
             {"下周二", words("xia4 zhou1 er4")},
             // The first of the month named by what follows it; counted days count.
             {"1日起", joined({naming(1), words("ri4 qi3")})},
             {"1日至3日", joined({naming(1), words("ri4 zhi4"), naming(3), words("ri4")})},
             {"1日（周三）", joined({naming(1), words("ri4 zhou1 san1")})},
             {"1日下午", joined({naming(1), words("ri4 xia4 wu3")})},
             {"一日三餐", words("yi2 ri4 san1 can1")},
             {"1日游", words("yi2 ri4 you2")},
             {"2024-12-01", joined({year(2024), monthAndDay({12, 1, 6}, "ri4")})},
             {"2024/02/02", joined({year(2024), monthAndDay({2, 2, 4}, "ri4")})},
         })
        out.push_back({"dates by hand", input, said(reading)});
}

// ---------------------------------------------------------------------------
// Clock times.

// The same minutes written with 分 (9点05分, 9点5分: said as written).
std::vector<Syllable> writtenMinutes(const std::string& written) {
    // stoul reads in base ten, so "05" is 5 and not an octal number; the zero itself is looked for
    // in the string below.
    const unsigned m = static_cast<unsigned>(std::stoul(written));
    std::vector<Syllable> number = cardinalSyllables(m);
    for (Syllable& s : number) s.leads = false;
    // A written zero is said: "05" gives líng wǔ fēn and "5" gives wǔ fēn. "00" must not come
    // here, as it would get this zero on top of the reading of 0; the callers deal with the full
    // hour first.
    if (written.size() == 2 && written[0] == '0') number.insert(number.begin(), kDigits[0]);
    return joined({number, wordSyllables("fen1", true)});
}

// Hour 5 is still 凌晨, 6 is 上午, 12 alone is 中午, 17 is still 下午 and 18 is 晚上. The pattern shang[45]
// takes the syllable in tone 4 or 5.
std::vector<Syllable> partOfDay(unsigned h) {
    if (h < 6) return words("ling2 chen2");
    if (h < 12) return words("shang4 wu3");
    if (h == 12) return words("zhong1 wu3");
    if (h < 18) return words("xia4 wu3");
    return words("wan3 shang[45]");
}

// Must split the day at the same hours as partOfDay(), because addClockTimes() puts this text
// beside that reading.
const char* partOfDayHanzi(unsigned h) {
    if (h < 6) return "凌晨";
    if (h < 12) return "上午";
    if (h == 12) return "中午";
    if (h < 18) return "下午";
    return "晚上";
}

void addClockTimes(std::vector<Case>& out) {
    std::mt19937 draw(20261221);
    for (unsigned h = 0; h < 24; ++h) {
        // Five rounds for each of 24 hours make 120 cases. Rounds 0 and 1 draw no minutes, so each
        // hour has one full hour and one half hour whatever the seed.
        for (unsigned k = 0; k < 5; ++k) {
            // The hour itself, the half hour and minutes drawn.
            const unsigned m = k == 0 ? 0 : k == 1 ? 30 : static_cast<unsigned>(draw() % 60);
            const std::string hh = std::to_string(h), mm = padded(m);
            // Within an hour the five rounds meet the five shapes once each, and adding h turns
            // the pairing from hour to hour, so the full and the half hour reach every shape. At
            // 14 the full hour falls to the default and is written 14点; at 15 it falls to case 0
            // and is written 15:00.
            switch ((h + k) % 5) {
            case 0:
                out.push_back({"clock times swept", hh + ":" + mm, said(joined({hour(h), minutes(m)}))});
                break;
            case 1: {
                // 14点30分, 9点05分, 9点5分; 12点整 on the hour.
                if (m == 0) {
                    // No minutes(0) here, unlike the other full hours, since 整 already follows the
                    // hour.
                    out.push_back({"clock times swept", hh + "点整", said(joined({hour(h), words("zheng3")}))});
                    break;
                }
                // From ten upwards both spellings are the same, so the draw matters only under
                // ten, where 05 and 5 have different readings. The reading is made from the very
                // string that goes into the text.
                const std::string written = draw() % 2 ? mm : std::to_string(m);
                out.push_back({"clock times swept", hh + "点" + written + "分", said(joined({hour(h), writtenMinutes(written)}))});
                break;
            }
            case 2: {
                // 下午2点半: a part of the day and the hour of twelve.
                const unsigned twelve = h == 0 ? 0 : h > 12 ? h - 12 : h;
                // Midnight stays 0 and noon stays 12, and the hours after noon are less 12: 0
                // gives 凌晨0点, 12 gives 中午12点 and 14 gives 下午2点.
                std::string written = partOfDayHanzi(h) + std::to_string(twelve) + "点";
                std::vector<Syllable> reading = joined({partOfDay(h), hour(twelve)});
                if (m == 0) {
                    // The bare hour still goes through minutes(), so one helper decides what may
                    // follow 点 on the hour.
                    reading = joined({reading, minutes(0)});
                } else if (m == 30) {
                    written += "半";
                    reading = joined({reading, words("ban4")});
                } else if (m != 0) {
                    // Padded, so minutes under ten are both written and read with their zero, as
                    // in 下午2点05分.
                    written += mm + "分";
                    reading = joined({reading, writtenMinutes(mm)});
                }
                out.push_back({"clock times swept", written, said(reading)});
                break;
            }
            case 3: {
                // A range to a later hour (9:00-17:00).
                const unsigned later = (h + 1 + draw() % 8) % 24;
                // The range ends one to eight hours on and wraps past midnight: from 22 with a 3
                // drawn, (22 + 1 + 3) % 24 is 2. It ends on the half hour only if it starts there,
                // so 9:47 may run to 11:00 but not to 11:30.
                const std::string to = std::to_string(later) + ":" + (m == 30 ? "30" : "00");
                out.push_back({"clock times swept", hh + ":" + mm + "-" + to,
                               said(joined({hour(h), minutes(m), words("dao4"), hour(later), minutes(m == 30 ? 30 : 0)}))});
                break;
            }
            default:
                // Minutes set for this round are dropped: the text has the hour alone, and the
                // reading is that of a full hour.
                out.push_back({"clock times swept", hh + "点", said(joined({hour(h), minutes(0)}))});
                break;
            }
        }
    }
    // These add what the sweep leaves out: 两点 and 两点钟 in characters, 一刻, other range signs, and 点
    // or 分 that tell no time. 2分之1 is a fraction, and in 快1点 and 上涨1点 the 1 is yi4, whereas 1点开会
    // means the hour.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"14:30", joined({hour(14), minutes(30)})},
             {"14点30分", joined({hour(14), writtenMinutes("30")})},
             {"下午2点半", joined({words("xia4 wu3"), hour(2), words("ban4")})},
             {"9:05", joined({hour(9), minutes(5)})},
             {"10:00", joined({hour(10), minutes(0)})},
             {"0:30", joined({hour(0), minutes(30)})},
             {"12点整", joined({hour(12), words("zheng3")})},
             {"9:00-17:00", joined({hour(9), minutes(0), words("dao4"), hour(17), minutes(0)})},
             {"两点", joined({hour(2), minutes(0)})},
             {"两点钟", joined({hour(2), words("zhong1")})},
             {"2点", joined({hour(2), minutes(0)})},
             {"12点", joined({hour(12), minutes(0)})},
             {"22点", joined({hour(22), minutes(0)})},
             {"2:02", joined({hour(2), minutes(2)})},
             {"2点02分", joined({hour(2), writtenMinutes("02")})},
             {"1:01", joined({hour(1), minutes(1)})},
             {"凌晨1点", joined({words("ling2 chen2"), hour(1), minutes(0)})},
             {"早上8点", joined({words("zao3 shang[45]"), hour(8), minutes(0)})},
             {"晚上9点半", joined({words("wan3 shang[45]"), hour(9), words("ban4")})},
             {"2点到3点", joined({hour(2), minutes(0), words("dao4"), hour(3), minutes(0)})},
             {"下午2:30", joined({words("xia4 wu3"), hour(2), minutes(30)})},
             {"9点一刻", joined({hour(9), words("yi2 ke4")})},
             {"12:00", joined({hour(12), minutes(0)})},
             {"中午12点", joined({words("zhong1 wu3"), hour(12), minutes(0)})},
             {"两点半", joined({hour(2), words("ban4")})},
             {"下午两点", joined({words("xia4 wu3"), hour(2), minutes(0)})},
             {"9:00～17:00", joined({hour(9), minutes(0), words("dao4"), hour(17), minutes(0)})},
             {"9点-17点", joined({hour(9), minutes(0), words("dao4"), hour(17), minutes(0)})},
             {"2:15", joined({hour(2), minutes(15)})},
             {"20:20", joined({hour(20), minutes(20)})},
             {"2点20", joined({hour(2), cardinalSyllables(20)})},
             {"2点左右", joined({hour(2), words("zuo3 you4")})},
             {"10点2分", joined({hour(10), writtenMinutes("2")})},
             {"2分之1", words("er4 fen1 zhi1 yi1")},
             {"一点多余", words("yi4 dian3 duo1 yu2")},
             // A little, or a point, after a word of degree or change.
             {"9:00—17:00", joined({hour(9), minutes(0), words("dao4"), hour(17), minutes(0)})},
             {"上午9:00至下午5:00",
              joined({words("shang4 wu3"), hour(9), minutes(0), words("zhi4 xia4 wu3"), hour(5), minutes(0)})},
             {"快1点", words("kuai4 yi4 dian3")},
             {"多1点", words("duo1 yi4 dian3")},
             {"上涨1点", words("shang4 zhang3 yi4 dian3")},
             {"这1点", words("zhe4 yi4 dian3")},
             {"10时2分", joined({naming(10), words("shi2"), writtenMinutes("2")})},
             {"1点开会", joined({hour(1), minutes(0), words("kai1 hui4")})},
             {"1点半", joined({hour(1), words("ban4")})},
             {"1点10分", joined({hour(1), writtenMinutes("10")})},
             {"1点多", joined({hour(1), words("duo1")})},
             {"凌晨2点", joined({words("ling2 chen2"), hour(2), minutes(0)})},
         })
        out.push_back({"clock times by hand", input, said(reading)});
}

// ---------------------------------------------------------------------------
// Telephone, service, room and code numbers.

std::string digitsDrawn(std::mt19937& draw, unsigned count, const char* first = "0123456789") {
    std::string out;
    const std::string firsts = first;
    // The first digit comes from a set of its own, the rest from 0 to 9. It is added before any
    // length is checked, so count must be at least 1; 0 would still return one digit.
    out += firsts[draw() % firsts.size()];
    while (out.size() < count) out += static_cast<char>('0' + draw() % 10);
    return out;
}

// Each part is spelled by its own spelledGroup() call and the results are laid end to end. The
// caller picks the parts, which need not show in the text: 13812345678 and 138-1234-5678 both
// expect 138, 1234 and 5678.
std::vector<Syllable> groups(std::initializer_list<std::string> parts) {
    std::vector<Syllable> out;
    for (const std::string& part : parts) {
        const auto group = spelledGroup(part, true);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

void addTelephones(std::vector<Case>& out) {
    std::mt19937 draw(20261222);
    for (unsigned k = 0; k < 40; ++k) {
        // Eleven digits: a 1, a second digit from 3 to 9 and nine free ones, cut 3-4-4. The draws
        // happen in the order written, because the declarations in one statement are evaluated
        // from left to right.
        const std::string head = "1" + digitsDrawn(draw, 2, "3456789"), mid = digitsDrawn(draw, 4), end = digitsDrawn(draw, 4);
        const std::vector<Syllable> reading = groups({head, mid, end});
        // The shapes take turns instead of being drawn, so each of the five gets exactly 8 of the
        // 40 numbers. The first three share one reading; the last two put words before it.
        switch (k % 5) {
        case 0: out.push_back({"telephones swept", head + mid + end, said(reading)}); break;
        case 1: out.push_back({"telephones swept", head + "-" + mid + "-" + end, said(reading)}); break;
        case 2: out.push_back({"telephones swept", head + " " + mid + " " + end, said(reading)}); break;
        case 3: out.push_back({"telephones swept", "手机：" + head + mid + end, said(joined({words("shou3 ji1"), reading}))}); break;
        default:
            out.push_back({"telephones swept", "+86 " + head + " " + mid + " " + end,
                           said(joined({words("jia1 ba1 liu4"), reading}))});
            break;
        }
    }
    static const std::array<const char*, 8> areas{"010", "021", "020", "022", "0755", "0571", "0512", "0431"};
    for (unsigned k = 0; k < 40; ++k) {
        const std::string area = areas[draw() % areas.size()];
        // Groups as (size is 3 or the draw is odd) ? 8 : 7. A three-digit area code takes eight
        // local digits and no draw; a four-digit one gets eight or seven.
        const unsigned length = area.size() == 3 || draw() % 2 ? 8 : 7;
        const std::string local = digitsDrawn(draw, length, "2345678");
        // The back always has four digits, so the front has four of eight or three of seven:
        // 65523388 gives 6552 and 3388.
        const std::string front = local.substr(0, length - 4), back = local.substr(length - 4);
        // The local number is expected as one group where it is written unbroken and as two where
        // a space splits it. Brackets and hyphens are not said.
        switch (k % 5) {
        case 0: out.push_back({"telephones swept", area + "-" + local, said(groups({area, local}))}); break;
        case 1: out.push_back({"telephones swept", "(" + area + ") " + front + " " + back, said(groups({area, front, back}))}); break;
        case 2: out.push_back({"telephones swept", "（" + area + "）" + local, said(groups({area, local}))}); break;
        case 3: out.push_back({"telephones swept", area + "-" + front + " " + back, said(groups({area, front, back}))}); break;
        default:
            out.push_back({"telephones swept", "电话" + area + "-" + local,
                           said(joined({words("dian4 hua4"), groups({area, local})}))});
            break;
        }
    }
    // Service lines of ten digits opening 400 or 800.
    for (unsigned k = 0; k < 12; ++k) {
        const std::string head = k % 2 ? "400" : "800", mid = digitsDrawn(draw, 3), end = digitsDrawn(draw, 4);
        // k % 2 picks the head and k % 3 the spelling, so each of the six pairs comes up twice in
        // twelve rounds.
        const std::string written = k % 3 == 0 ? head + "-" + mid + "-" + end : k % 3 == 1 ? head + " " + mid + " " + end
                                                                                          : head + mid + end;
        out.push_back({"telephones swept", written, said(groups({head, mid, end}))});
    }
    const std::vector<Syllable> call = words("da3"), dial = words("bo1 da3");
    // Here words around the number show that it is a code, such as 打, 热线, 室, 验证码 and 尾号. 3号楼502
    // holds both kinds: the 3 is a number that names, and 502 is said digit by digit.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"13812345678", groups({"138", "1234", "5678"})},
             {"138-1234-5678", groups({"138", "1234", "5678"})},
             {"010-12345678", groups({"010", "12345678"})},
             {"(021) 6123 4567", groups({"021", "6123", "4567"})},
             {"400-800-1234", groups({"400", "800", "1234"})},
             {"打110", joined({call, groups({"110"})})},
             {"请拨打120", joined({words("qing3"), dial, groups({"120"})})},
             {"拨打12315投诉", joined({dial, groups({"12315"}), words("tou2 su4")})},
             {"报警电话110", joined({words("bao4 jing3 dian4 hua4"), groups({"110"})})},
             {"急救电话是120", joined({words("ji2 jiu4 dian4 hua4 shi4"), groups({"120"})})},
             {"火警119", joined({words("huo3 jing3"), groups({"119"})})},
             {"打10086查话费", joined({call, groups({"10086"}), words("cha2 hua4 fei4")})},
             {"客服热线95588", joined({words("ke4 fu2 re4 xian4"), groups({"95588"})})},
             {"010-12345678转8021", joined({groups({"010", "12345678"}), words("zhuan3"), groups({"8021"})})},
             {"305室", joined({groups({"305"}), words("shi4")})},
             {"1201房间", joined({groups({"1201"}), words("fang2 jian1")})},
             {"房间号1508", joined({words("fang2 jian1 hao4"), groups({"1508"})})},
             {"住在1102室", joined({words("zhu4 zai4"), groups({"1102"}), words("shi4")})},
             {"验证码052871", joined({words("yan4 zheng4 ma3"), groups({"052871"})})},
             {"验证码是 731 520", joined({words("yan4 zheng4 ma3 shi4"), groups({"731", "520"})})},
             {"工号0012", joined({words("gong1 hao4"), groups({"0012"})})},
             {"订单号2024031512", joined({words("ding4 dan1 hao4"), groups({"2024031512"})})},
             {"G1234次列车", joined({words("G"), groups({"1234"}), words("ci4 lie4 che1")})},
             {"航班CA1501", joined({words("hang2 ban1 CA"), groups({"1501"})})},
             {"0755-8765 4321", groups({"0755", "8765", "4321"})},
             {"+86 10 6552 3388", joined({words("jia1 ba1 liu4"), groups({"10", "6552", "3388"})})},
             {"12345热线", joined({groups({"12345"}), words("re4 xian4")})},
             {"110报警", joined({groups({"110"}), words("bao4 jing3")})},
             {"请拨110", joined({words("qing3 bo1"), groups({"110"})})},
             {"房间号是1208", joined({words("fang2 jian1 hao4 shi4"), groups({"1208"})})},
             {"3号楼502", joined({naming(3), words("hao4 lou2"), groups({"502"})})},
             {"尾号1234", joined({words("wei3 hao4"), groups({"1234"})})},
             {"密码是0000", joined({words("mi4 ma3 shi4"), groups({"0000"})})},
         })
        out.push_back({"telephones and codes by hand", input, said(reading)});
}

// ---------------------------------------------------------------------------
// Money.

// An amount counted in a currency: 两 where the whole amount is two.
std::vector<Syllable> amountOf(std::uint64_t n) {
    std::vector<Syllable> out = cardinalSyllables(n);
    // Only the exact amount 2 changes; 22 and 2000 keep what cardinalSyllables() gives. The list
    // is built afresh here, so the leads mark has to be set by hand.
    if (n == 2) {
        out = {syl("liang", 3)};
        out.front().leads = true;
    }
    return out;
}

// A decimal amount: 二点五 keeps 二; the cents' zeros at the end unsaid.
std::vector<Syllable> decimalOf(std::uint64_t whole, const std::string& cents) {
    std::string fraction = cents;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::vector<Syllable> out = cardinalSyllables(whole);
    // Nothing left after the zeros means a whole amount, so 2.00 is said with 两 while 2.50 is èr
    // diǎn wǔ. Zeros in front stay: "05" gives líng wǔ.
    if (fraction.empty()) return whole == 2 ? amountOf(2) : out;
    out.push_back(syl("dian", 3));
    // The string must hold digits only, as each character less '0' is used as an index into
    // kDigits.
    for (const char c : fraction) out.push_back(kDigits[static_cast<std::size_t>(c - '0')]);
    return out;
}

std::vector<Syllable> measure(const std::string& reading) { return wordSyllables(reading, true); }

void addMoney(std::vector<Case>& out) {
    std::mt19937_64 draw(20261223);
    // The length is drawn first, one to five digits, and then a number of exactly that length: for
    // 3, low is 100 and the result lies in 100 to 999. Drawing straight from 1 to 99999 would make
    // about nine in ten numbers five digits long.
    const auto sample = [&] {
        const unsigned length = 1 + static_cast<unsigned>(draw() % 5);
        std::uint64_t low = 1;
        for (unsigned k = 1; k < length; ++k) low *= 10;
        return low + draw() % (9 * low);
    };
    // Fifteen fixed amounts come first and 45 sampled ones fill up to 60. The position decides the
    // spelling below: 2 is at index 1 and is written ¥2. An amount inserted here therefore gives
    // those after it another spelling.
    std::vector<std::uint64_t> amounts{1, 2, 3, 5, 10, 12, 20, 22, 100, 200, 1000, 1200, 2000, 10000, 20000};
    while (amounts.size() < 60) amounts.push_back(sample());
    for (std::size_t k = 0; k < amounts.size(); ++k) {
        const std::uint64_t n = amounts[k];
        const std::string digits = std::to_string(n);
        switch (k % 8) {
        case 0: out.push_back({"money swept", digits + "元", said(joined({amountOf(n), measure("yuan2")}))}); break;
        case 1: out.push_back({"money swept", "¥" + digits, said(joined({amountOf(n), measure("yuan2")}))}); break;
        case 2: out.push_back({"money swept", digits + "块钱", said(joined({amountOf(n), measure("kuai4 qian2")}))}); break;
        case 3: out.push_back({"money swept", digits + "美元", said(joined({amountOf(n), measure("mei3 yuan2")}))}); break;
        case 4:
            out.push_back({"money swept", "人民币" + digits + "元",
                           said(joined({words("ren2 min2 bi4"), amountOf(n), measure("yuan2")}))});
            break;
        case 5: out.push_back({"money swept", digits + "块", said(joined({amountOf(n), measure("kuai4")}))}); break;
        case 6: {
            // 00 can be drawn too; 20.00元 is then expected as a whole amount, because decimalOf()
            // strips the zeros.
            const std::string cents = padded(static_cast<unsigned>(draw() % 100));
            out.push_back({"money swept", digits + "." + cents + "元",
                           said(joined({decimalOf(n, cents), measure("yuan2")}))});
            break;
        }
        // The sign stands before the number but is said after it, as with ¥ above: $22 is 22 and
        // then měi yuán.
        default: out.push_back({"money swept", "$" + digits, said(joined({amountOf(n), measure("mei3 yuan2")}))}); break;
        }
    }
    // Ten thousands and hundred millions of yuan: the unit after the number.
    for (const std::uint64_t n : {1u, 2u, 3u, 5u, 12u, 20u, 22u, 200u, 1000u}) {
        // cardinalSyllables() serves here in place of amountOf(), as the amount is n times the
        // unit: 2万 is 20000, where 两 is due to leading 万 and not to the whole amount being 2.
        out.push_back({"money swept", std::to_string(n) + "万元",
                       said(joined({cardinalSyllables(n * 10000), measure("yuan2")}))});
        // n is 64 bits wide and has to be: 1000亿 is 100000000000, more than 32 bits can hold.
        out.push_back({"money swept", std::to_string(n) + "亿元",
                       said(joined({cardinalSyllables(n * 100000000), measure("yuan2")}))});
    }
    // Dimes: 毛 in speech, 角 in writing.
    for (unsigned n = 1; n <= 9; ++n) {
        // Stops at 9, since ten of these make one yuan.
        out.push_back({"money swept", std::to_string(n) + "毛", said(joined({amountOf(n), measure("mao2")}))});
        out.push_back({"money swept", std::to_string(n) + "角", said(joined({amountOf(n), measure("jiao3")}))});
    }
    // A last digit without a unit of its own goes through naming(): 2块2 is liǎng kuài èr, while
    // 3块5毛 counts both parts. After a bare RMB or CNY amount, eitherOf() lets yuán be said or left
    // out. The slash before 月, 斤, 人 or 天 is read měi.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             {"5元", joined({amountOf(5), measure("yuan2")})},
             {"5.50元", joined({decimalOf(5, "50"), measure("yuan2")})},
             {"0.8元", joined({decimalOf(0, "8"), measure("yuan2")})},
             {"2.5元", joined({decimalOf(2, "5"), measure("yuan2")})},
             {"¥1,200", joined({amountOf(1200), measure("yuan2")})},
             {"1.2万元", joined({decimalOf(1, "2"), measure("wan4"), measure("yuan2")})},
             {"3亿元", joined({amountOf(300000000), measure("yuan2")})},
             {"5块钱", joined({amountOf(5), measure("kuai4 qian2")})},
             {"2毛", joined({amountOf(2), measure("mao2")})},
             {"2毛钱", joined({amountOf(2), measure("mao2 qian2")})},
             {"两块五", words("liang3 kuai4 wu3")},
             {"2块5", joined({amountOf(2), measure("kuai4"), naming(5)})},
             {"3块5毛", joined({amountOf(3), measure("kuai4"), amountOf(5), measure("mao2")})},
             {"100美元", joined({amountOf(100), measure("mei3 yuan2")})},
             {"RMB 500", joined({words("ren2 min2 bi4"), amountOf(500), eitherOf("(yuan2|)")})},
             {"RMB500元", joined({words("ren2 min2 bi4"), amountOf(500), measure("yuan2")})},
             {"CNY 2,000", joined({words("ren2 min2 bi4"), amountOf(2000), eitherOf("(yuan2|)")})},
             {"USD 100", joined({amountOf(100), measure("mei3 yuan2")})},
             {"100 USD", joined({amountOf(100), measure("mei3 yuan2")})},
             {"EUR 20", joined({amountOf(20), measure("ou1 yuan2")})},
             {"两万元", joined({amountOf(20000), measure("yuan2")})},
             {"两千块", joined({amountOf(2000), measure("kuai4")})},
             {"¥2.00", joined({amountOf(2), measure("yuan2")})},
             {"¥1,200.50", joined({decimalOf(1200, "50"), measure("yuan2")})},
             {"12.5万", joined({decimalOf(12, "5"), measure("wan4")})},
             {"2万5", joined({amountOf(20000), naming(5)})},
             {"两万五千元", joined({cardinalSyllables(25000), measure("yuan2")})},
             {"2块2", joined({amountOf(2), measure("kuai4"), naming(2)})},
             {"22块", joined({amountOf(22), measure("kuai4")})},
             {"1块钱", joined({amountOf(1), measure("kuai4 qian2")})},
             {"5毛5", joined({amountOf(5), measure("mao2"), naming(5)})},
             {"100多块", joined({amountOf(100), words("duo1 kuai4")})},
             {"HK$200", joined({amountOf(200), measure("gang3 bi4")})},
             {"5000元/月", joined({amountOf(5000), measure("yuan2"), words("mei3 yue4")})},
             {"2元/斤", joined({amountOf(2), measure("yuan2"), words("mei3 jin1")})},
             {"2分钱", joined({amountOf(2), measure("fen1 qian2")})},
             {"¥ 50", joined({amountOf(50), measure("yuan2")})},
             {"$ 20", joined({amountOf(20), measure("mei3 yuan2")})},
             {"1.5元", joined({decimalOf(1, "5"), measure("yuan2")})},
             {"50元/人", joined({amountOf(50), measure("yuan2"), words("mei3 ren2")})},
             {"3次/天", joined({amountOf(3), measure("ci4"), words("mei3 tian1")})},
         })
        out.push_back({"money by hand", input, said(reading)});
}

// ---------------------------------------------------------------------------
// 两 and 二.

void addTwos(std::vector<Case>& out) {
    // Measure words of each tone; 层 counts in 层楼 (两层楼) while 楼 alone
    // names the floor (二楼).
    static const std::vector<std::pair<std::string, std::string>> measures{
        {"个", "ge4"},       {"本", "ben3"},     {"张", "zhang1"},    {"次", "ci4"},     {"位", "wei4"},
        {"天", "tian1"},     {"年", "nian2"},    {"岁", "sui4"},      {"斤", "jin1"},    {"米", "mi3"},
        {"公里", "gong1 li3"}, {"小时", "xiao3 shi2"}, {"分钟", "fen1 zhong1"}, {"倍", "bei4"}, {"层楼", "ceng2 lou2"},
        {"件", "jian4"},     {"条", "tiao2"},    {"台", "tai2"},      {"双", "shuang1"}, {"杯", "bei1"},
        {"种", "zhong3"},    {"家", "jia1"},     {"辆", "liang4"},    {"份", "fen4"},    {"场", "chang3"},
        {"只", "zhi1"},      {"把", "ba3"},      {"篇", "pian1"},     {"首", "shou3"},   {"间", "jian1"},
        {"套", "tao4"},      {"项", "xiang4"},   {"页", "ye4"},       {"箱", "xiang1"},  {"颗", "ke1"},
        {"根", "gen1"},      {"周", "zhou1"},    {"遍", "bian4"},     {"句", "ju4"},     {"封", "feng1"},
    };
    for (const auto& [written, reading] : measures) {
        // The numbers hold a 2 in different places: alone, last, and leading tens, hundreds,
        // thousands and ten thousands. Only 2 itself gets its 两 from amountOf(); the others follow
        // cardinalSyllables(), so 22个 ends its number in èr.
        for (const std::uint64_t n : {2u, 12u, 20u, 22u, 200u, 2000u, 2002u, 2222u, 1200u, 12000u, 20000u, 22000u}) {
            // Four digits before 年 are a year.
            if (written == "年" && n >= 1000 && n < 10000) continue;
            out.push_back({"two before measure words", std::to_string(n) + written,
                           said(joined({amountOf(n), measure(reading)}))});
        }
        // The amount written as a character must be read like the digit 2 above.
        out.push_back({"two before measure words", "两" + written, said(joined({amountOf(2), measure(reading)}))});
    }
    // Lookalikes part by meaning: 2楼 names a floor and takes èr, 2趟 counts and takes liǎng, and 2两
    // is èr liǎng because the measure is itself 两. Tones follow the next syllable: 一 is yi2 before
    // a fourth tone (一次) and yi4 before others (一天), 不 is bu2 before a fourth tone, and 两 is
    // liang2 before a third (两百). In 一二三 and 说一不二 the 一 keeps tone 1.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::vector<Syllable>>>{
             // Naming a place in a series.
             {"第二", words("di4 er4")},
             {"第2", words("di4 er4")},
             {"第二天", words("di4 er4 tian1")},
             {"第2次", words("di4 er4 ci4")},
             {"第22个", joined({words("di4"), naming(22), measure("ge4")})},
             {"二楼", words("er4 lou2")},
             {"2楼", words("er4 lou2")},
             {"2号", words("er4 hao4")},
             {"2年级", words("er4 nian2 ji2")},
             {"周二", words("zhou1 er4")},
             {"星期二", words("xing1 qi1 er4")},
             {"2两", words("er4 liang3")},
             // Decimals and fractions.
             {"二点五", joined({decimalOf(2, "5")})},
             {"2.5", decimalOf(2, "5")},
             {"2.5个", joined({decimalOf(2, "5"), measure("ge4")})},
             {"二分之一", words("er4 fen1 zhi1 yi1")},
             {"1/2", words("er4 fen1 zhi1 yi1")},
             {"2/3", words("san1 fen1 zhi1 er4")},
             {"百分之二", words("bai3 fen1 zhi1 er4")},
             {"2%", words("bai3 fen1 zhi1 er4")},
             // Larger numbers: 两 leads 千, 万 and 亿, 二 elsewhere as written.
             {"两千二百二十二", words("liang3 qian1 er4 bai3 er4 shi2 er4")},
             {"2222", cardinalSyllables(2222)},
             {"二百", words("er4 bai3")},
             {"两百", words("liang2 bai3")},
             {"二十二", words("er4 shi2 er4")},
             {"十二", words("shi2 er4")},
             {"两万二", words("liang3 wan4 er4")},
             {"一万二", words("yi2 wan4 er4")},
             {"一千二", words("yi4 qian1 er4")},
             {"一百二", words("yi4 bai3 er4")},
             {"2万2千", words("liang3 wan4 (er4|liang3) qian1")},
             {"22万", cardinalSyllables(220000)},
             // 一 and 不 beside them.
             {"一两个", words("yi4 liang3 ge4")},
             {"一两天", words("yi4 liang3 tian1")},
             {"两三个", words("liang3 san1 ge4")},
             {"一二三", words("yi1 er4 san1")},
             {"不到两天", words("bu2 dao4 liang3 tian1")},
             {"不到2个小时", words("bu2 dao4 liang3 ge4 xiao3 shi2")},
             {"不是2个", words("bu2 shi4 liang3 ge4")},
             {"不要两个", words("bu2 yao4 liang3 ge4")},
             {"不止两次", words("bu4 zhi[23] liang3 ci4")},
             {"一天两次", words("yi4 tian1 liang3 ci4")},
             {"一年2次", words("yi4 nian2 liang3 ci4")},
             {"一次2个", words("yi2 ci4 liang3 ge4")},
             {"一个不少", words("yi2 ge4 bu4 shao3")},
             {"说一不二", words("shuo1 yi1 bu2 er4")},
             {"独一无二", words("du2 yi1 wu2 er4")},
             {"一分为二", words("yi4 fen1 wei2 er4")},
             {"二比一", words("er4 bi3 yi1")},
             {"2比1", words("er4 bi3 yi1")},
             {"2个人", words("liang3 ge4 ren2")},
             {"两千零二", words("liang3 qian1 ling2 er4")},
             {"2002年", year(2002)},
             {"2两酒", words("er4 liang2 jiu3")},
             {"2号线", words("er4 hao4 xian4")},
             {"2口人", words("liang2 kou3 ren2")},
             {"2届", words("er4 jie4")},
             {"2趟", words("liang3 tang4")},
             {"2顿饭", words("liang3 dun4 fan4")},
             {"2成", words("liang3 cheng2")},
             {"得了2分", words("de2 le5 liang3 fen1")},
             {"2次方", words("er4 ci4 fang1")},
             {"22.2", words("er4 shi2 er4 dian3 er4")},
             {"2.0", words("er4 dian3 ling2")},
             {"不二价", words("bu2 er4 jia4")},
         })
        out.push_back({"two by hand", input, said(reading)});
}

// The first four functions each seed a generator of their own, so changing the draws in one leaves
// the cases of the others as they are. addTwos() draws nothing.
std::vector<Case> cases() {
    std::vector<Case> out;
    addDates(out);
    addClockTimes(out);
    addTelephones(out);
    addMoney(out);
    addTwos(out);
    return out;
}

// Where ours parts from the rules, by reason.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    std::map<std::string, Known> known;
    // Entries are keyed by the input text, so one entry covers an input that comes up in several
    // classes, and a later write replaces an earlier one. The order of the steps below therefore
    // matters.
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& reading) {
        known[input] = {Why::bothHeard, note, reading};
    };
    // 1 said yī where the rules say yāo (a kept choice: the tables take both).
    yiHeardForYao(all, known);
    // A clock's minutes under ten said without their zero (九点五分; kept choice).
    for (const Case& c : all) {
        const auto colon = c.input.find(':');
        // Goes on only for a colon followed by 0 and then something other than 0: 9:05 passes,
        // while 9:00 and 9:30 are skipped. Index colon + 2 stays in range because a 0 was just
        // found at colon + 1, and at size() a string gives a null character.
        if (colon == std::string::npos || c.input.compare(colon + 1, 1, "0") != 0 || c.input[colon + 2] == '0') continue;
        std::string reading = c.reading;
        const auto at = reading.find("dian3 ling2 ");
        if (at == std::string::npos) continue;
        // Twelve characters are "dian3 ling2 " with its last space. With líng gone, diǎn stands
        // right before the minute, and before wǔ or jiǔ a third tone rises to the second, so both
        // tones are allowed.
        reading.replace(at, 12, "dian[23] ");
        heard(c.input, "minutes under ten without 零", reading);
    }
    // Faults of ours left, by what they are.
    for (const auto& [note, inputs] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"一日 ending its stretch: nothing left says it was a date written in digits", {"1日", "1日（周三）"}},
         })
        for (const std::string& input : inputs) known[input] = {Why::oursLeft, note, ""};
    return known;
}

TEST(MandarinEverydayNumbers, AgreeWithTheRulesClassByClass) {
    const std::vector<Case> all = cases();
    // Agreement each class must keep; what is apart is listed by reason.
    const std::map<std::string, std::size_t> floors{
        {"dates swept", 365},       {"years swept", 40},          {"dates by hand", 19},
        {"clock times swept", 118}, {"clock times by hand", 44},  {"telephones swept", 11},
        {"telephones and codes by hand", 4}, {"money swept", 96}, {"money by hand", 41},
        {"two before measure words", 516},   {"two by hand", 65}};
    // The floors are tied to the case lists. Forty measure words with 13 spellings each, less the
    // four skipped years, make 516; the 47 times by hand, less 9:05, 2:02 and 1:01, make 44.
    // Whoever adds or removes cases, or changes the known disagreements, has to count them again.
    expectAgreement("Mandarin everyday numbers", all, knownDisagreements(all), floors, {"/", "¥", "$", "%", "～"});
}

}  // namespace mandarinEverydayNumbersTests
