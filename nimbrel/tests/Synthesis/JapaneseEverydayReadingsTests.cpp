// The numbers of everyday Japanese read on the voice's path (the shared
// normaliser, then the front end over Debian's ipadic), class by class: every
// day of a year in the writings of dates, with weekdays and the era; clock
// times sampled over the day; durations, halves and a day counted; ages;
// people counted, served and grouped; money in yen and dollars; shares in
// tenths and ratios; telephone numbers; ordinals and ranks; ranges with 〜, ～
// and から…まで. The kana are written by the rules of the grammar (the number
// words of JapaneseNumberWords.hpp and the counters below), not from the front
// end's tables; where the two part, the reason is listed.

#include "nimbrel/tests/support/JapaneseNumberWords.hpp"
#include "nimbrel/tests/support/JapaneseReadings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace japaneseEverydayReadingsTests {

namespace fs = std::filesystem;
using nimbrel::testing::japanese::alsoHeard;
using nimbrel::testing::japanese::cardinal;
using nimbrel::testing::japanese::clock;
using nimbrel::testing::japanese::counted;
using nimbrel::testing::japanese::Counter;
using nimbrel::testing::japanese::counterRules;
using nimbrel::testing::japanese::dayOfMonth;
using nimbrel::testing::japanese::grouped;
using nimbrel::testing::japanese::ipadic;
using nimbrel::testing::japanese::month;
using nimbrel::testing::japanese::Reader;
using nimbrel::testing::japanese::ReadingCase;
using nimbrel::testing::japanese::spelled;
using nimbrel::testing::japanese::year;

// ---------------------------------------------------------------------------
// The rules.

const Counter& hours() { return counterRules()[0]; }
const Counter& minutes() { return counterRules()[1]; }
const Counter& people() { return counterRules()[2]; }
const Counter& years() { return counterRules()[4]; }
const Counter& yen() { return counterRules()[5]; }
const Counter& times() { return counterRules()[8]; }
const Counter& ages() { return counterRules()[14]; }

// Counters of spans, ranks and shares, 1 to 10, a hundred and a thousand:
// 時間 takes 四 as よ and 七, 九 as しち, く as 時 does; months counted (か月)
// and ranks of the t row (等, 着) take the glottal stop after 一, 六 (k
// only), 八, 十; 番, 位, 号 and 割 keep the number as it is.
const Counter& hoursCounted() {
    static const Counter c{"時間", {"いちじかん", "にじかん", "さんじかん", "よじかん", "ごじかん", "ろくじかん", "しちじかん", "はちじかん",
                                   "くじかん", "じゅうじかん"},
                           "ひゃくじかん", "せんじかん"};
    return c;
}
const Counter& monthsCounted() {
    static const Counter c{"か月", {"いっかげつ", "にかげつ", "さんかげつ", "よんかげつ", "ごかげつ", "ろっかげつ", "ななかげつ", "はっかげつ",
                                   "きゅうかげつ", "じゅっかげつ"},
                           "ひゃっかげつ", "せんかげつ"};
    return c;
}
Counter plain(const std::string& written, const std::string& said) {
    Counter c{written, {}, "ひゃく" + said, "せん" + said};
    for (unsigned n = 1; n <= 10; ++n) c.upToTen[n - 1] = cardinal(n) + said;
    return c;
}
const std::vector<Counter>& ranks() {
    static const std::vector<Counter> c{
        plain("番", "ばん"), plain("番目", "ばんめ"), plain("位", "い"), plain("号", "ごー"), plain("割", "わり"),
        {"等", {"いっとー", "にとー", "さんとー", "よんとー", "ごとー", "ろくとー", "ななとー", "はっとー", "きゅうとー", "じゅっとー"},
         "ひゃくとー", "せんとー"},
        {"着", {"いっちゃく", "にちゃく", "さんちゃく", "よんちゃく", "ごちゃく", "ろくちゃく", "ななちゃく", "はっちゃく", "きゅうちゃく",
                "じゅっちゃく"},
         "ひゃくちゃく", "せんちゃく"},
    };
    return c;
}

// A day counted (a span): 一日 is いちにち, two to ten the native days, and
// 十四日, 二十日, 二十四日 as the days of a month are. The day of the month
// (ついたち) is a date's: after a month, or after 毎月, 今月, 来月.
std::string daysCounted(unsigned n) { return n == 1 ? "いちにち" : dayOfMonth(n); }

// The weekday of a date in the Gregorian calendar, 0 for Sunday.
unsigned weekday(unsigned y, unsigned m, unsigned d) {
    static const std::array<unsigned, 12> shift{0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) --y;
    return (y + y / 4 - y / 100 + y / 400 + shift[m - 1] + d) % 7;
}
const std::array<const char*, 7> weekdayWritten{"日", "月", "火", "水", "木", "金", "土"};
const std::array<const char*, 7> weekdaySaid{"にちよーび", "げつよーび", "かよーび", "すいよーび", "もくよーび", "きんよーび", "どよーび"};

// A date's day, with 17 and 27 said with なな as well (じゅうななにち).
std::vector<std::string> dayHeard(const std::string& before, unsigned d, const std::string& after) {
    if (d % 10 != 7 || d == 7) return {};
    return {before + cardinal(d) + "にち" + after};
}

std::string twoDigits(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Ten before a unit in p takes the stop (ごじゅっぱーせんと); one, six, eight
// and a hundred are heard with it and without.
std::pair<std::string, std::vector<std::string>> percent(unsigned n) {
    std::string number = cardinal(n);
    if (number.ends_with("じゅう")) number.replace(number.size() - std::string("じゅう").size(), std::string::npos, "じゅっ");
    std::vector<std::string> heard;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"いち", "いっ"}, {"ろく", "ろっ"}, {"はち", "はっ"}, {"ひゃく", "ひゃっ"}})
        if (number.ends_with(from)) heard.push_back(number.substr(0, number.size() - from.size()) + to + "ぱーせんと");
    return {number + "ぱーせんと", heard};
}

// An amount in yen written with 億 and 万 as prices are (1億2000万円, 3万5000円).
std::string withMan(std::uint64_t n) {
    std::string out;
    if (n >= 100000000) out += std::to_string(n / 100000000) + "億";
    if (n / 10000 % 10000 != 0) out += std::to_string(n / 10000 % 10000) + "万";
    if (n % 10000 != 0) out += std::to_string(n % 10000);
    return out;
}

// ---------------------------------------------------------------------------
// The cases.

std::vector<ReadingCase> cases() {
    std::vector<ReadingCase> out;
    const auto add = [&](const std::string& kind, const std::string& input, const std::string& reading,
                         const std::vector<std::string>& more = {}) {
        out.push_back({kind, input, reading, alsoHeard(reading, more)});
    };
    std::mt19937 draw(20261220);

    // Every day of 2026, each in a writing drawn by the seed.
    {
        const std::array<unsigned, 12> length{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const std::string y = year(2026), era = "れーわはちねん";
        for (unsigned m = 1; m <= 12; ++m)
            for (unsigned d = 1; d <= length[m - 1]; ++d) {
                const std::string md = std::to_string(m) + "月" + std::to_string(d) + "日";
                const unsigned w = weekday(2026, m, d);
                const std::string said = month(m) + dayOfMonth(d), day = weekdaySaid[w];
                const std::string brackets = std::string(draw() % 2 ? "(" : "（") + weekdayWritten[w] + (draw() % 2 ? ")" : "）");
                switch (draw() % 7) {
                case 0: add("dates, every day", "2026年" + md, y + said, dayHeard(y + month(m), d, "")); break;
                case 1: add("dates, every day", "2026/" + std::to_string(m) + "/" + std::to_string(d), y + said, dayHeard(y + month(m), d, "")); break;
                case 2: add("dates, every day", "2026/" + twoDigits(m) + "/" + twoDigits(d), y + said, dayHeard(y + month(m), d, "")); break;
                case 3: add("dates, every day", md, said, dayHeard(month(m), d, "")); break;
                case 4: add("dates, every day", md + brackets, said + day, dayHeard(month(m), d, day)); break;
                case 5: add("dates, every day", "令和8年" + md, era + said, dayHeard(era + month(m), d, "")); break;
                default:
                    add("dates, every day", std::to_string(m) + "/" + std::to_string(d) + brackets, said + day, dayHeard(month(m), d, day));
                }
            }
    }
    // The days of a month after words that name the month, and alone in a
    // date's brackets.
    for (unsigned d = 1; d <= 31; ++d) {
        add("days of the month", "毎月" + std::to_string(d) + "日", "まいつき" + dayOfMonth(d), dayHeard("まいつき", d, ""));
        if (d % 3 == 0) add("days of the month", "来月" + std::to_string(d) + "日から", "らいげつ" + dayOfMonth(d) + "から", dayHeard("らいげつ", d, "から"));
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"今月1日", "こんげつついたち"},
             {"先月20日", "せんげつはつか"},
             {"1日（水）", "ついたちすいよーび"},
             {"14日(金)", "じゅうよっかきんよーび"},
             {"24日（月）", "にじゅうよっかげつよーび"},
         })
        add("days of the month", input, reading);
    // Months, and the eras' years: 元年 the first, 四 よ, 七 しち (なな heard), 九 きゅう (く heard).
    for (unsigned m = 1; m <= 12; ++m) add("months and eras", std::to_string(m) + "月から", month(m) + "から");
    for (const auto& [era, said, last] : std::vector<std::tuple<std::string, std::string, unsigned>>{
             {"令和", "れーわ", 10}, {"平成", "へーせー", 31}, {"昭和", "しょうわ", 64}})
        for (unsigned n = 2; n <= last; n += era == "昭和" ? 7 : era == "平成" ? 3 : 1) add("months and eras", era + std::to_string(n) + "年", said + year(n));
    add("months and eras", "令和元年", "れーわがんねん");
    add("months and eras", "平成元年5月1日", "へーせーがんねんごがつついたち");

    // Clock times drawn over the day: hh:mm, 時 and 分, 午前 and 午後, 半.
    for (unsigned k = 0; k < 150; ++k) {
        const unsigned h = draw() % 24, m = draw() % 60;
        std::vector<std::string> more;
        if (m == 30) more.push_back(clock(h, 0) + "はん");
        switch (draw() % 4) {
        case 0: add("clock times, sampled", std::to_string(h) + ":" + twoDigits(m), clock(h, m), more); break;
        case 1: add("clock times, sampled", twoDigits(h) + ":" + twoDigits(m), clock(h, m), more); break;
        case 2:
            add("clock times, sampled", std::to_string(h) + "時" + (m > 0 ? std::to_string(m) + "分" : ""), clock(h, m), more);
            break;
        default: {
            const bool morning = h < 12;
            const unsigned h12 = morning ? h : h - 12;
            const std::string written = (morning ? "午前" : "午後") + std::to_string(h12) + "時" + (m > 0 ? std::to_string(m) + "分" : "");
            std::vector<std::string> prefixed;
            for (const std::string& r : more) prefixed.push_back((morning ? "ごぜん" : "ごご") + r);
            add("clock times, sampled", written, (morning ? "ごぜん" : "ごご") + clock(h12, m), prefixed);
        }
        }
    }
    for (unsigned h = 0; h <= 12; ++h) add("clock times, sampled", std::to_string(h) + "時半", (h == 0 ? "れーじ" : counted(hours(), h)) + "はん");
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"午前10時15分", "ごぜんじゅうじじゅうごふん"},
             {"0時", "れーじ"},
             {"0:00", "れーじ"},
             {"12:00", "じゅうにじ"},
             {"14:30", "じゅうよじさんじゅっぷん"},
             {"午後3時半", "ごごさんじはん"},
         })
        add("clock times, sampled", input, reading, {reading.ends_with("さんじゅっぷん") ? "じゅうよじはん" : reading});

    // Durations: minutes, hours and their halves, months and years and their
    // halves, spans of years, and a day counted.
    for (unsigned n = 1; n <= 60; ++n) add("durations", std::to_string(n) + "分かかります", counted(minutes(), n) + "かかります");
    for (unsigned n = 1; n <= 12; ++n) {
        add("durations", std::to_string(n) + "時間半", counted(hoursCounted(), n) + "はん",
            {n == 7 ? "ななじかんはん" : n == 9 ? "きゅうじかんはん" : ""});
        add("durations", std::to_string(n) + "年半", counted(years(), n) + "はん");
        add("durations", std::to_string(n) + (n % 2 ? "か月" : "ヶ月") + "半", counted(monthsCounted(), n) + "はん");
    }
    for (unsigned n = 1; n <= 20; ++n) add("durations", std::to_string(n) + "年間", counted(years(), n) + "かん");
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned h = 1 + draw() % 23, m = 1 + draw() % 59;
        add("durations", std::to_string(h) + "時間" + std::to_string(m) + "分", counted(hoursCounted(), h) + counted(minutes(), m),
            {h % 10 == 7 || h % 10 == 9 ? cardinal(h) + "じかん" + counted(minutes(), m) : ""});
    }
    for (unsigned n = 1; n <= 10; ++n) add("durations", std::to_string(n) + "日かかります", daysCounted(n) + "かかります");
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"1日中", "いちにちじゅう"},
             {"1日3回", "いちにちさんかい"},
             {"1日あたり", "いちにちあたり"},
             {"1日に2回", "いちにちににかい"},
             {"丸1日", "まるいちにち"},
             {"3時間", "さんじかん"},
             {"2週間", "にしゅうかん"},
             {"3か月", "さんかげつ"},
             {"3ヶ月", "さんかげつ"},
             {"1年半", "いちねんはん"},
             {"1分", "いっぷん"},
             {"6分", "ろっぷん"},
             {"10分", "じゅっぷん"},
             {"30分", "さんじゅっぷん"},
         })
        add("durations", input, reading);

    // Ages: 才 as 歳, before a noun and after 満.
    for (unsigned n = 1; n <= 20; ++n) add("ages", std::to_string(n) + "才", counted(ages(), n), {n == 20 ? "にじゅっさい" : ""});
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"20歳", "はたち", {"にじゅっさい"}},
             {"1歳", "いっさい", {}},
             {"8歳", "はっさい", {}},
             {"20歳の誕生日", "はたちのたんじょーび", {"にじゅっさいのたんじょーび"}},
             {"3歳児", "さんさいじ", {}},
             {"1歳児", "いっさいじ", {}},
             {"満18歳", "まんじゅうはっさい", {}},
             {"60歳以上", "ろくじゅっさいいじょー", {}},
             {"30代", "さんじゅうだい", {}},
             {"10代の", "じゅうだいの", {}},
         })
        add("ages", input, reading, more);

    // People: counted, served (様), in portions (人前), shares (人分), groups (人組).
    for (unsigned n = 1; n <= 20; ++n) {
        add("people", std::to_string(n) + "人で", counted(people(), n) + "で");
        if (n <= 6) {
            add("people", std::to_string(n) + "人様", counted(people(), n) + "さま");
            add("people", std::to_string(n) + "名様", cardinal(n) + "めーさま");
            add("people", std::to_string(n) + "人分", counted(people(), n) + "ぶん");
        }
    }
    // A portion counts by the Sino-Japanese reading: いちにんまえ, ににんまえ
    // (ひとりまえ and ふたりまえ are heard too); a group by the native one.
    for (unsigned n = 1; n <= 5; ++n) {
        const std::string sino = n == 1 ? "いちにん" : n == 2 ? "ににん" : counted(people(), n);
        add("people", std::to_string(n) + "人前", sino + "まえ", {n <= 2 ? counted(people(), n) + "まえ" : ""});
        if (n >= 2) add("people", std::to_string(n) + "人組", counted(people(), n) + "ぐみ");
    }
    add("people", "5人に1人", "ごにんにひとり");
    add("people", "7人", "ななにん");
    add("people", "4人", "よにん");

    // Money: amounts drawn by the seed in yen with commas, the yen sign and
    // 万; dollars and euros.
    for (unsigned k = 0; k < 60; ++k) {
        const unsigned length = 1 + draw() % 9;
        std::uint64_t low = 1;
        for (unsigned j = 1; j < length; ++j) low *= 10;
        const std::uint64_t n = low + draw() % (9 * low);
        const std::string reading = counted(yen(), n);
        switch (k % 4) {
        case 0: add("money", grouped(n, ",") + "円", reading); break;
        case 1: add("money", (k % 8 == 1 ? "¥" : "￥") + grouped(n, ","), reading); break;
        case 2: add("money", std::to_string(n) + "円", reading); break;
        default: add("money", (n >= 10000 ? withMan(n) : grouped(n, ",")) + "円", reading);
        }
    }
    for (unsigned k = 0; k < 16; ++k) {
        const std::uint64_t n = 1 + draw() % (k < 8 ? 100 : 100000);
        add("money", k % 2 ? "$" + grouped(n, ",") : std::to_string(n) + "ドル", cardinal(n) + "どる");
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"1,000円", "せんえん"},
             {"5万円", "ごまんえん"},
             {"1億2000万円", "いちおくにせんまんえん"},
             {"¥3,000", "さんぜんえん"},
             {"100ドル", "ひゃくどる"},
             {"$50", "ごじゅうどる"},
             {"€20", "にじゅうゆーろ"},
             {"50セント", "ごじゅっせんと"},
             {"税込1,100円", "ぜーこみせんひゃくえん"},
             {"10万ドル", "じゅうまんどる"},
         })
        add("money", input, reading, {reading == "ごじゅっせんと" ? "ごじゅうせんと" : reading});

    // Shares: percentages 1 to 100, tenths (割) and their hundredths (分 ぶ),
    // ratios with a colon or 対.
    for (unsigned n = 1; n <= 100; n += n < 20 ? 1 : 7) {
        const auto [reading, heard] = percent(n);
        add("shares and ratios", std::to_string(n) + "%", reading, heard);
    }
    for (unsigned n = 1; n <= 10; ++n) add("shares and ratios", std::to_string(n) + "割", counted(ranks()[4], n));
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"3割引", "さんわりびき"},
             {"3割5分", "さんわりごぶ"},
             {"2割3分4厘", "にわりさんぶよんりん"},
             {"1:2", "いちたいに"},
             {"3:1", "さんたいいち"},
             {"16:9", "じゅうろくたいきゅう"},
             {"4:3", "よんたいさん"},
             {"比率は1:1", "ひりつわいちたいいち"},
             {"2対1", "にたいいち"},
             {"50%", "ごじゅっぱーせんと"},
         })
        add("shares and ratios", input, reading);

    // Telephone numbers drawn by the seed in the numbering plan's shapes,
    // digit by digit.
    {
        const auto digits = [&](unsigned count) {
            std::string s;
            for (unsigned j = 0; j < count; ++j) s += static_cast<char>('0' + draw() % 10);
            return s;
        };
        const std::array<std::string, 8> heads{"03", "06", "045", "011", "0120", "0570", "090", "080"};
        for (unsigned k = 0; k < 32; ++k) {
            const std::string head = heads[k % heads.size()];
            std::string phone;
            if (head == "0120" || head == "0570") phone = head + "-" + digits(3) + "-" + digits(3);
            else if (head.size() == 2 || head[2] == '0') phone = head + "-" + digits(4) + "-" + digits(4);
            else phone = head + "-" + digits(3) + "-" + digits(4);
            add("telephone", phone, spelled(phone));
        }
    }
    for (const std::string phone : {"03-1234-5678", "0120-123-456", "090-1234-5678", "03(1234)5678", "03 1234 5678", "050-1234-5678"})
        add("telephone", phone, spelled(phone));
    add("telephone", "０３－１２３４－５６７８", spelled("03-1234-5678"));

    // Ordinals and ranks: 第 before a count, 番目, 位, 号, 番, 等, 着.
    for (unsigned n = 1; n <= 20; ++n) {
        add("ordinals", "第" + std::to_string(n) + "回", "だい" + counted(times(), n));
        for (const Counter& c : ranks())
            if (c.written != "割" && (n <= 10 || n % 4 == 0)) add("ordinals", std::to_string(n) + c.written, counted(c, n));
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"第1位", "だいいちい"}, {"第3号", "だいさんごー"}, {"3番線", "さんばんせん"}, {"101号室", "ひゃくいちごーしつ"}})
        add("ordinals", input, reading);

    // Ranges: between days, hours, amounts and counts, with 〜, ～ and から…まで.
    for (unsigned k = 0; k < 40; ++k) {
        const std::string mark = k % 3 == 0 ? "〜" : k % 3 == 1 ? "～" : "から";
        const std::string closing = k % 3 == 2 ? "まで" : "";
        const unsigned m = 1 + draw() % 12, d1 = 1 + draw() % 27, d2 = d1 + 1 + draw() % 3;
        const unsigned h1 = draw() % 22, h2 = h1 + 1 + draw() % 2;
        const std::uint64_t a = 100 * (1 + draw() % 50), b = a + 100 * (1 + draw() % 50);
        switch (k % 4) {
        case 0:
            add("ranges", std::to_string(m) + "月" + std::to_string(d1) + "日" + mark + std::to_string(d2) + "日" + closing,
                month(m) + dayOfMonth(d1) + "から" + dayOfMonth(d2) + closing, dayHeard(month(m) + dayOfMonth(d1) + "から", d2, closing));
            break;
        case 1:
            add("ranges", std::to_string(h1) + "時" + mark + std::to_string(h2) + "時" + closing,
                clock(h1, 0) + "から" + clock(h2, 0) + closing);
            break;
        case 2:
            add("ranges", grouped(a, ",") + "円" + mark + grouped(b, ",") + "円" + closing,
                counted(yen(), a) + "から" + counted(yen(), b) + closing);
            break;
        default:
            add("ranges", std::to_string(h1) + ":00" + mark + std::to_string(h2) + ":30" + closing,
                clock(h1, 0) + "から" + clock(h2, 30) + closing, {clock(h1, 0) + "から" + clock(h2, 0) + "はん" + closing});
        }
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"3日から5日まで", "みっかからいつかまで"},
             {"10日まで", "とおかまで"},
             {"20日から", "はつかから"},
             {"3月1日～3月31日", "さんがつついたちからさんがつさんじゅういちにち"},
             {"1月〜3月", "いちがつからさんがつ"},
             {"3〜5人", "さんからごにん"},
             {"5%〜10%", "ごぱーせんとからじゅっぱーせんと"},
             {"2024年〜2026年", "にせんにじゅうよねんからにせんにじゅうろくねん"},
         })
        add("ranges", input, reading);

    // Other writings of the same classes: ISO dates, AM and PM, zero
    // minutes, kanji, a price's closing hyphen, bills and shops.
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"2026-01-05", year(2026) + month(1) + dayOfMonth(5), {}},
             {"AM10:00", "ごぜんじゅうじ", {}},
             {"PM3:30", "ごごさんじさんじゅっぷん", {"ごごさんじはん"}},
             {"午後2時～4時", "ごごにじからよじ", {}},
             {"10時00分", "じゅうじ", {"じゅうじぜろふん", "じゅうじれーふん"}},
             {"10時05分", "じゅうじごふん", {}},
             {"24時", "にじゅうよじ", {}},
             {"0時30分", "れーじさんじゅっぷん", {"れーじはん"}},
             {"¥1,000-", "せんえん", {}},
             {"1万円札", "いちまんえんさつ", {}},
             {"100円ショップ", "ひゃくえんしょっぷ", {}},
             {"5割引", "ごわりびき", {}},
             {"約3割", "やくさんわり", {}},
             {"二〇二六年一月一日", year(2026) + "いちがつついたち", {}},
             {"五月五日", "ごがついつか", {}},
             {"二十日", "はつか", {}},
             {"1月1日付", "いちがつついたちづけ", {}},
             {"令和7年度", "れーわしちねんど", {}},
             {"2025年度", "にせんにじゅうごねんど", {}},
             {"20代後半", "にじゅうだいこーはん", {}},
             {"1人1個", "ひとりいっこ", {}},
             {"12月25日（木）10:00〜", "じゅうにがつにじゅうごにちもくよーびじゅうじから", {}},
             {"1月1日〜3日", "いちがつついたちからみっか", {}},
             {"30秒", "さんじゅうびょう", {}},
             {"1時間30分", "いちじかんさんじゅっぷん", {"いちじかんはん"}},
             {"午前9時から午後6時まで", "ごぜんくじからごごろくじまで", {}},
             {"9時～18時", "くじからじゅうはちじ", {}},
             {"14時～", "じゅうよじから", {}},
             {"3泊4日", "さんぱくよっか", {}},
             {"7月7日", "しちがつなのか", {}},
             {"8月8日", "はちがつよーか", {}},
             {"9月9日", "くがつここのか", {}},
             {"4月4日", "しがつよっか", {}},
         })
        add("other writings", input, reading, more);

    // How often and how long ago or after: per day, week, month (つき) and
    // year (ねん), after (後) and before (前).
    for (unsigned n = 1; n <= 5; ++n) {
        add("frequencies and spans", "1日" + std::to_string(n) + "回", "いちにち" + counted(times(), n));
        add("frequencies and spans", "週" + std::to_string(n) + "回", "しゅう" + counted(times(), n));
        add("frequencies and spans", "月" + std::to_string(n) + "回", "つき" + counted(times(), n));
        add("frequencies and spans", "年" + std::to_string(n) + "回", "ねん" + counted(times(), n));
        add("frequencies and spans", std::to_string(n) + "日後", daysCounted(n) + "ご", {n == 1 ? "いちにちご" : ""});
        add("frequencies and spans", std::to_string(n) + "週間後", (n == 1 ? "いっしゅうかん" : cardinal(n) + "しゅうかん") + "ご");
        add("frequencies and spans", std::to_string(n) + "ヶ月前", counted(monthsCounted(), n) + "まえ");
        add("frequencies and spans", std::to_string(n) + "年後", counted(years(), n) + "ご");
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"9:00-17:00", "くじからじゅうしちじ", {}},
             {"10時〜12時半", "じゅうじからじゅうにじはん", {}},
             {"夜8時", "よるはちじ", {}},
             {"朝9時から", "あさくじから", {}},
             {"20:00まで", "にじゅうじまで", {}},
             {"10時間半", "じゅうじかんはん", {}},
             {"90分", "きゅうじゅっぷん", {}},
             {"5日間", "いつかかん", {}},
             {"24時間営業", "にじゅうよじかんえーぎょー", {}},
             {"5歳未満", "ごさいみまん", {}},
             {"80歳", "はちじゅっさい", {}},
             {"10人以上", "じゅうにんいじょー", {}},
             {"大人2名", "おとなにめー", {}},
             {"子ども1人", "こどもひとり", {}},
             {"1人暮らし", "ひとりぐらし", {}},
             {"1人1人", "ひとりひとり", {}},
             {"1円", "いちえん", {}},
             {"14円", "じゅうよえん", {}},
             {"月額980円", "げつがくきゅうひゃくはちじゅうえん", {}},
             {"年収500万円", "ねんしゅーごひゃくまんえん", {}},
             {"3.5億円", "さんてんごおくえん", {}},
             {"1兆円", "いっちょーえん", {}},
             {"5,000円札", "ごせんえんさつ", {}},
             {"前年比120%", "ぜんねんひひゃくにじゅっぱーせんと", {}},
             {"2:3:5", "にたいさんたいご", {}},
             {"10:30:15", "じゅうじさんじゅっぷんじゅうごびょう", {}},
             {"12:10:10", "じゅうにじじゅっぷんじゅうびょう", {}},
             {"0:00:05", "れーじごびょう", {}},
             {"110番", "ひゃくとおばん", {}},
             {"119番", "ひゃくじゅうきゅうばん", {}},
             {"1号車", "いちごーしゃ", {}},
             {"5番出口", "ごばんでぐち", {}},
             {"第2回目", "だいにかいめ", {}},
             {"第3水曜日", "だいさんすいよーび", {}},
             {"10〜15分", "じゅうからじゅうごふん", {}},
             {"3,000〜5,000円", "さんぜんからごせんえん", {"さんぜんえんからごせんえん"}},
             {"十月十日", "じゅうがつとおか", {}},
             {"二十四日", "にじゅうよっか", {}},
             {"2つ目", "ふたつめ", {}},
             {"10日（土）", "とおかどよーび", {}},
             {"2004年", "にせんよねん", {}},
             {"3年2組", "さんねんにくみ", {}},
             {"1年1組", "いちねんいちくみ", {}},
             {"2組の", "ふたくみの", {"にくみの"}},
             {"1ヵ月", "いっかげつ", {}},
             {"１ヶ月", "いっかげつ", {}},
         })
        add("everyday phrases", input, reading, more);
    return out;
}

// Where ours is neither the rules' reading nor one heard, by reason.
std::map<std::string, std::string> faultsLeft() { return {}; }

TEST(JapaneseEverydayReadings, AgreeWithReadingsMadeByRuleClassByClass) {
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const Reader reader;
    // Agreement with the rules' first reading each class must keep; the rest
    // is a reading also heard or listed above.
    const std::map<std::string, std::size_t> floors{
        {"dates, every day", 341}, {"days of the month", 43}, {"months and eras", 39}, {"clock times, sampled", 157},
        {"durations", 149},        {"ages", 27},              {"people", 50},          {"money", 80},
        {"shares and ratios", 45}, {"telephone", 39},         {"ordinals", 102},        {"ranges", 45},
        {"other writings", 30},     {"frequencies and spans", 40}, {"everyday phrases", 45},
    };
    nimbrel::testing::japanese::expectReadingsByClass(
        reader, "Japanese everyday numbers", cases(), faultsLeft(), floors,
        {"=", "/", "+", "%", ":", "～", "〜", "−", "－", "（", "）", "¥", "￥", "$", "€"});
}

}  // namespace japaneseEverydayReadingsTests
