// Japanese schedule text as invitations to a meeting write it, read on the
// voice's path (the shared normaliser, then the front end over Debian's
// ipadic), class by class: dates with their weekday and a span of hours,
// ranges of weekdays, time zones and their offsets, weeks of the month,
// durations, reminders and meeting numbers; and what stands beside them in
// the same mails: a town's block and lot, two measures parted by a slash, a
// building's name after its address. The kana come from the rules written
// below (the grammar's counters and JapaneseNumberWords.hpp), not from the
// front end's tables; where the two part, the reason is listed.

#include "nimbrel/tests/support/JapaneseNumberWords.hpp"
#include "nimbrel/tests/support/JapaneseReadings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace japaneseScheduleTextReadingsTests {

namespace fs = std::filesystem;
using nimbrel::testing::japanese::alsoHeard;
using nimbrel::testing::japanese::blockCounter;
using nimbrel::testing::japanese::cardinal;
using nimbrel::testing::japanese::clock;
using nimbrel::testing::japanese::counted;
using nimbrel::testing::japanese::counterRules;
using nimbrel::testing::japanese::dayOfMonth;
using nimbrel::testing::japanese::decimal;
using nimbrel::testing::japanese::ipadic;
using nimbrel::testing::japanese::month;
using nimbrel::testing::japanese::Reader;
using nimbrel::testing::japanese::ReadingCase;
using nimbrel::testing::japanese::spelled;

// ---------------------------------------------------------------------------
// The rules.
//
// - A date's weekday in brackets is said in full (（火） かようび); a weekday
//   at either end of a range or before a clock time (月〜金) by its short
//   name, the full one heard as much; 〜 and a hyphen between two times are
//   から.
// - An hour is 時, its minutes 分; half past is heard はん.
// - A time zone's letters are said by their names (JST じぇーえすてぃー), its
//   offset with プラス or マイナス and the hours as a number.
// - 第N before a weekday is だいN; listed by ・ each keeps its 第.
// - A number after a label (会議ID, パスコード) is read back digit by digit,
//   its groups parted by blanks.
// - After a town's name two numbers joined by a hyphen are its block and lot,
//   said with の (丁目 and 番 heard as much), rising or not: an address is
//   never a range. A range keeps から where a counter follows it or a word of
//   quantity comes before it.
// - Two measures parted by a slash (4K/60Hz, 5V/2A) are listed: each said,
//   the slash a pause. Ten before a unit in k, s, t or p takes the stop
//   (じゅっせんち), じゅう heard too.
// - After an address and a blank, a building's name is a word, never a
//   counter of the number before it (本町ビル ほんまちびる).

const std::array<const char*, 7> weekdayWritten{"日", "月", "火", "水", "木", "金", "土"};
const std::array<const char*, 7> weekdayShort{"にち", "げつ", "か", "すい", "もく", "きん", "ど"};
std::string weekdayFull(unsigned w) { return std::string(weekdayShort[w]) + "よーび"; }

// 0 for Sunday.
unsigned weekday(unsigned y, unsigned m, unsigned d) {
    static const std::array<unsigned, 12> shift{0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) --y;
    return (y + y / 4 - y / 100 + y / 400 + shift[m - 1] + d) % 7;
}

const std::string& minutesCounter() { return counterRules()[1].written; }

std::string minutesSaid(unsigned n) { return counted(counterRules()[1], n); }

// Hours counted: 時 with 間 (よじかん, くじかん).
std::string hoursSaid(unsigned n) { return clock(n, 0) + "かん"; }

// A measure: the number and the unit's kana; ten before k, s, t or p takes
// the stop, and one, six, eight or a hundred are heard with it too.
std::pair<std::string, std::vector<std::string>> measure(const std::string& written, const std::string& unit, bool stops) {
    std::string number = written.find('.') == std::string::npos ? cardinal(std::stoull(written)) : decimal(written);
    std::vector<std::string> heard;
    if (!stops) return {number + unit, heard};
    if (number.ends_with("じゅう")) {
        heard.push_back(number + unit);
        number.replace(number.size() - std::string("じゅう").size(), std::string::npos, "じゅっ");
    }
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"いち", "いっ"}, {"ろく", "ろっ"}, {"はち", "はっ"}, {"ひゃく", "ひゃっ"}})
        if (number.ends_with(from)) heard.push_back(number.substr(0, number.size() - from.size()) + to + unit);
    return {number + unit, heard};
}

struct Unit {
    std::string written, kana, shortKana;
    bool stops;
};
const std::vector<Unit>& units() {
    static const std::vector<Unit> u{
        {"Hz", "へるつ", "", false},         {"GHz", "ぎがへるつ", "", false},  {"GB", "ぎがばいと", "", false},
        {"TB", "てらばいと", "", true},      {"V", "ぼると", "", false},        {"A", "あんぺあ", "", false},
        {"W", "わっと", "", false},          {"kg", "きろぐらむ", "きろ", true}, {"cm", "せんちめーとる", "せんち", true},
        {"K", "けー", "", true},
    };
    return u;
}
const Unit& unitOf(const std::string& written) {
    for (const Unit& u : units())
        if (u.written == written) return u;
    return units().front();
}

// Town names before their blocks, as read.
const std::vector<std::pair<std::string, std::string>>& towns() {
    static const std::vector<std::pair<std::string, std::string>> t{
        {"梅田", "うめだ"},         {"銀座", "ぎんざ"},         {"大阪市北区梅田", "おーさかしきたくうめだ"},
        {"中央区銀座", "ちゅーおーくぎんざ"}, {"六本木", "ろっぽんぎ"}, {"大手町", "おーてまち"},
        {"博多駅前", "はかたえきまえ"}, {"港区芝公園", "みなとくしばこーえん"},
    };
    return t;
}

// Buildings whose names open with a kanji that counts after a number.
const std::vector<std::pair<std::string, std::string>>& buildings() {
    static const std::vector<std::pair<std::string, std::string>> b{
        {"本町ビル", "ほんまちびる"},   {"本社ビル", "ほんしゃびる"}, {"本館", "ほんかん"},
        {"日本橋ビル", "にほんばしびる"}, {"台東ビル", "たいとーびる"}, {"月島ビル", "つきしまびる"},
        {"人形町ビル", "にんぎょーちょーびる"}, {"名古屋ビル", "なごやびる"},
    };
    return b;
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
    const auto digits = [&](unsigned count) {
        std::string s = std::to_string(1 + draw() % 9);
        while (s.size() < count) s += static_cast<char>('0' + draw() % 10);
        return s;
    };

    // Dates with their weekday and a span of hours, as invitations write them.
    for (unsigned k = 0; k < 24; ++k) {
        const unsigned m = 1 + draw() % 12, d = 1 + draw() % 28, w = weekday(2026, m, d);
        const unsigned h1 = 8 + draw() % 10, m1 = (draw() % 2) * 30, length = 30 * (1 + draw() % 4);
        const unsigned h2 = h1 + (m1 + length) / 60, m2 = (m1 + length) % 60;
        const auto hhmm = [](unsigned h, unsigned mm) { return std::to_string(h) + ":" + (mm ? std::to_string(mm) : "00"); };
        const std::string date = month(m) + dayOfMonth(d) + weekdayFull(w);
        std::vector<std::string> heard;
        // 17日 and 27日 with なな, and half past はん.
        if (d % 10 == 7 && d != 7) heard.push_back(month(m) + cardinal(d) + "にち" + weekdayFull(w));
        const std::string span = clock(h1, m1) + "から" + clock(h2, m2);
        std::vector<std::string> more;
        for (const std::string& start : std::vector<std::string>{date, heard.empty() ? date : heard.front()}) {
            if (m1 == 30 || m2 == 30)
                more.push_back(start + (m1 == 30 ? clock(h1, 0) + "はん" : clock(h1, 0)) + "から" + (m2 == 30 ? clock(h2, 0) + "はん" : clock(h2, 0)));
            more.push_back(start + span);
        }
        switch (k % 3) {
        case 0:
            add("invitation dates swept", std::to_string(m) + "月" + std::to_string(d) + "日（" + weekdayWritten[w] + "）" + hhmm(h1, m1) + "〜" + hhmm(h2, m2),
                date + span, more);
            break;
        case 1:
            add("invitation dates swept", std::to_string(m) + "/" + std::to_string(d) + "(" + weekdayWritten[w] + ") " + std::to_string(h1) + "時〜",
                date + clock(h1, 0) + "から", heard.empty() ? std::vector<std::string>{} : std::vector<std::string>{heard.front() + clock(h1, 0) + "から"});
            break;
        default:
            add("invitation dates swept", std::to_string(m) + "/" + std::to_string(d) + "（" + weekdayWritten[w] + "）" + hhmm(h1, m1) + "-" + hhmm(h2, m2),
                date + span, more);
        }
    }
    // Ranges of weekdays: in brackets, in full; bare before hours, short.
    for (unsigned from = 1; from <= 5; ++from)
        for (unsigned to = from + 1; to <= 6; ++to) {
            add("weekday ranges", std::string("（") + weekdayWritten[from] + "）〜（" + weekdayWritten[to] + "）",
                weekdayFull(from) + "から" + weekdayFull(to));
            const unsigned h1 = 8 + draw() % 3, h2 = 17 + draw() % 4;
            add("weekday ranges", std::string(weekdayWritten[from]) + "〜" + weekdayWritten[to] + " " + std::to_string(h1) + ":00-" + std::to_string(h2) + ":00",
                std::string(weekdayShort[from]) + "から" + weekdayShort[to] + clock(h1, 0) + "から" + clock(h2, 0),
                {weekdayFull(from) + "から" + weekdayFull(to) + clock(h1, 0) + "から" + clock(h2, 0)});
        }

    // Time zones and offsets.
    for (unsigned n = 0; n <= 12; ++n) {
        add("time zones", "UTC+" + std::to_string(n), "ゆーてぃーしーぷらす" + cardinal(n));
        if (n % 3 == 2) add("time zones", "UTC-" + std::to_string(n), "ゆーてぃーしーまいなす" + cardinal(n));
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"JST", "じぇーえすてぃー", {}},
             {"10:00 JST", "じゅうじじぇーえすてぃー", {}},
             {"14:00〜15:30（JST）", "じゅうよじからじゅうごじさんじゅっぷんじぇーえすてぃー", {"じゅうよじからじゅうごじはんじぇーえすてぃー"}},
             {"午前10時（日本時間）", "ごぜんじゅうじにほんじかん", {"ごぜんじゅうじにっぽんじかん"}},
             {"日本時間 午後3時", "にほんじかんごごさんじ", {"にっぽんじかんごごさんじ"}},
             {"GMT+9", "じーえむてぃーぷらすきゅう", {}},
             {"UTC+9", "ゆーてぃーしーぷらすきゅう", {}},
         })
        add("time zones", input, reading, more);

    // Weeks of the month, durations, reminders.
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned a = 1 + draw() % 3, b = a + 1 + draw() % (4 - a), w = 1 + draw() % 5;
        add("weeks and durations", "第" + std::to_string(a) + "・第" + std::to_string(b) + weekdayWritten[w] + "曜",
            "だい" + cardinal(a) + "だい" + cardinal(b) + weekdayShort[w] + "よー");
        add("weeks and durations", "毎月第" + std::to_string(a) + weekdayWritten[w] + "曜日", "まいつきだい" + cardinal(a) + weekdayFull(w));
    }
    for (const unsigned n : {5u, 10u, 15u, 20u, 30u, 45u, 60u, 90u, 120u}) {
        add("weeks and durations", "所要時間：約" + std::to_string(n) + minutesCounter(), "しょよーじかんやく" + minutesSaid(n));
        add("weeks and durations", std::to_string(n) + "分前にリマインド", minutesSaid(n) + "まえにりまいんど");
    }
    for (unsigned n = 1; n <= 4; ++n) {
        add("weeks and durations", "所要時間：約" + std::to_string(n) + "時間", "しょよーじかんやく" + hoursSaid(n));
        add("weeks and durations", std::to_string(n) + "時間前にリマインド", hoursSaid(n) + "まえにりまいんど");
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"毎週火曜", "まいしゅーかよー", {}},
             {"毎週火曜14時から", "まいしゅーかよーじゅうよじから", {}},
             {"隔週金曜 16:00〜", "かくしゅーきんよーじゅうろくじから", {}},
             {"第1・第3木曜", "だいいちだいさんもくよー", {}},
             {"毎月第2水曜日", "まいつきだいにすいよーび", {}},
             {"所要時間：約30分", "しょよーじかんやくさんじゅっぷん", {}},
             {"15分前にリマインド", "じゅうごふんまえにりまいんど", {}},
             {"開始10分前", "かいしじゅっぷんまえ", {}},
             {"9:00-18:00（土日祝除く）", "くじからじゅうはちじどにちしゅくのぞく", {}},
         })
        add("weeks and durations", input, reading, more);

    // Meeting numbers after their labels, digit by digit.
    for (unsigned k = 0; k < 12; ++k) {
        const std::string a = digits(3), b = digits(k % 2 ? 3 : 4), c = digits(4);
        const std::string label = k % 3 == 0 ? "会議ID：" : k % 3 == 1 ? "ミーティングID: " : "会議ID ", said = k % 3 == 1 ? "みーてぃんぐあいでぃー" : "かいぎあいでぃー";
        add("meeting numbers", label + a + " " + b + " " + c, said + spelled(a + b + c));
        const std::string code = digits(6);
        add("meeting numbers", (k % 2 ? "パスコード：" : "パスコード: ") + code, "ぱすこーど" + spelled(code));
    }
    add("meeting numbers", "会議ID：812 3456 7890", "かいぎあいでぃー" + spelled("81234567890"));

    // A town's block and lot: rising or not, never a range; a range keeps
    // から where a counter follows or a word of quantity leads.
    for (unsigned k = 0; k < 24; ++k) {
        const auto& [town, said] = towns()[draw() % towns().size()];
        const unsigned a = 1 + draw() % 9, b = a + 1 + draw() % 20;
        const std::string byCounters = said + counted(blockCounter(), a) + cardinal(b) + "ばん";
        switch (k % 3) {
        case 0: add("blocks and lots", town + std::to_string(a) + "-" + std::to_string(b), said + cardinal(a) + "の" + cardinal(b), {byCounters}); break;
        case 1:
            add("blocks and lots", town + std::to_string(a) + "-" + std::to_string(b) + "にあります", said + cardinal(a) + "の" + cardinal(b) + "にあります",
                {byCounters + "にあります"});
            break;
        default:
            add("blocks and lots", "〒" + digits(3) + "-" + digits(4) + " " + town + std::to_string(a) + "-" + std::to_string(b), "", {});
            out.back().reading = spelled(out.back().input.substr(3, 8)) + said + cardinal(a) + "の" + cardinal(b);
            out.back().heard = alsoHeard(out.back().reading);
            // 〒 said ゆうびんばんごう is heard as well.
            for (const std::string& prefix : {std::string(), std::string("ゆーびんばんごー")}) {
                for (const std::string& h : alsoHeard(prefix + spelled(out.back().input.substr(3, 8)) + byCounters)) out.back().heard.push_back(h);
                if (!prefix.empty())
                    for (const std::string& h : alsoHeard(prefix + out.back().reading)) out.back().heard.push_back(h);
            }
        }
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"梅田3-10", "うめださんのじゅう", {"うめださんちょーめじゅうばん"}},
             {"銀座4-12 銀座ビル5F", "ぎんざよんのじゅうにぎんざびるごかい", {"ぎんざよんちょーめじゅうにばんぎんざびるごかい"}},
             {"10-20ページ", "じゅうからにじゅっぺーじ", {"じゅうからにじゅうぺーじ"}},
             {"約10-20人", "やくじゅうからにじゅうにん", {}},
             {"第3-5章", "だいさんからごしょー", {}},
             {"1000-2000円", "せんからにせんえん", {"せんえんからにせんえん"}},
         })
        add("blocks and lots", input, reading, more);

    // Two measures parted by a slash.
    const std::vector<std::pair<std::string, std::string>> pairs{{"K", "Hz"}, {"GB", "GB"}, {"V", "A"}, {"GHz", "GHz"}, {"TB", "TB"}, {"cm", "kg"}, {"V", "W"}};
    for (unsigned k = 0; k < 21; ++k) {
        const auto& [u1, u2] = pairs[k % pairs.size()];
        const Unit &first = unitOf(u1), &second = unitOf(u2);
        const auto value = [&](const Unit& u) {
            if (u.written == "K") return std::string(draw() % 2 ? "4" : "8");
            if (u.written == "GHz") return std::to_string(1 + draw() % 5) + (draw() % 2 ? "." + std::to_string(1 + draw() % 9) : "");
            if (u.written == "cm") return std::to_string(150 + draw() % 40);
            return std::to_string(1 + draw() % 300);
        };
        const std::string v1 = value(first), v2 = value(second);
        const auto [r1, h1] = measure(v1, first.kana, first.stops);
        const auto [r2, h2] = measure(v2, second.kana, second.stops);
        std::vector<std::string> heard;
        for (const std::string& a : h1) heard.push_back(a + r2);
        for (const std::string& b : h2) heard.push_back(r1 + b);
        for (const std::string& a : h1)
            for (const std::string& b : h2) heard.push_back(a + b);
        // センチ and キロ for the whole unit.
        std::vector<std::string> shortened;
        for (std::string h : std::vector<std::string>{r1 + r2}) {
            for (const Unit* u : {&first, &second})
                if (!u->shortKana.empty())
                    if (const auto at = h.find(u->kana); at != std::string::npos) h.replace(at, u->kana.size(), u->shortKana);
            shortened.push_back(h);
        }
        heard.insert(heard.end(), shortened.begin(), shortened.end());
        add("measures parted by a slash", v1 + u1 + "/" + v2 + u2, r1 + r2, heard);
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"4K/60Hz", "よんけーろくじゅうへるつ", {}},
             {"8K/120Hz", "はちけーひゃくにじゅうへるつ", {"はっけーひゃくにじゅうへるつ"}},
             {"2.4GHz/5GHz", "にてんよんぎがへるつごぎがへるつ", {}},
             {"8GB/256GB", "はちぎがばいとにひゃくごじゅうろくぎがばいと", {}},
             {"5V/2A", "ごぼるとにあんぺあ", {}},
             {"180cm/75kg", "ひゃくはちじゅっせんちめーとるななじゅうごきろぐらむ", {"ひゃくはちじゅっせんちななじゅうごきろ", "ひゃくはちじゅうせんちめーとるななじゅうごきろぐらむ"}},
             {"4K/60Hz対応", "よんけーろくじゅうへるつたいおー", {}},
             // A unit per another (no number after the slash) stays 毎.
             {"100km/h", "ひゃくきろめーとるまいじ", {"ひゃっきろめーとるまいじ"}},
         })
        add("measures parted by a slash", input, reading, more);

    // A building's name after its address and a blank.
    for (unsigned k = 0; k < 16; ++k) {
        const auto& [town, said] = towns()[draw() % towns().size()];
        const auto& [building, buildingSaid] = buildings()[k % buildings().size()];
        const unsigned a = 1 + draw() % 9, b = 1 + draw() % 30, c = 1 + draw() % 30, f = 2 + draw() % 10;
        const std::string address = said + cardinal(a) + "の" + cardinal(b) + "の" + cardinal(c);
        const std::string byCounters = said + counted(blockCounter(), a) + cardinal(b) + "ばん" + cardinal(c) + "ごー";
        const std::string floor = k % 2 ? std::to_string(f) + "F" : std::string(), floorSaid = k % 2 ? counted(counterRules()[15], f) : std::string();
        std::vector<std::string> heard{byCounters + buildingSaid + floorSaid};
        if (f == 3 && k % 2) {
            heard.push_back(address + buildingSaid + "さんかい");
            heard.push_back(byCounters + buildingSaid + "さんかい");
        }
        add("buildings after an address",
            town + std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(c) + " " + building + floor, address + buildingSaid + floorSaid, heard);
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"大阪市中央区本町2-3-4 本町ビル8F", "おーさかしちゅーおーくほんまちにのさんのよんほんまちびるはっかい", {}},
             {"梅田1-2-3 本館", "うめだいちのにのさんほんかん", {}},
             {"芝公園4丁目2番8号 本社ビル", "しばこーえんよんちょーめにばんはちごーほんしゃびる", {}},
             // A counter standing alone after a number and a blank keeps counting.
             {"ソースコード 2000 行", "そーすこーどにせんぎょー", {}},
             {"ペン 3 本", "ぺんさんぼん", {}},
         })
        add("buildings after an address", input, reading, more);

    // Invitations as written, by hand.
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"3月3日（火）14:00〜15:30", "さんがつみっかかよーびじゅうよじからじゅうごじさんじゅっぷん", {"さんがつみっかかよーびじゅうよじからじゅうごじはん"}},
             {"3/3(火) 14時〜", "さんがつみっかかよーびじゅうよじから", {}},
             {"（月）〜（金）", "げつよーびからきんよーび", {}},
             {"月〜金 9:00-18:00", "げつからきんくじからじゅうはちじ", {"げつよーびからきんよーびくじからじゅうはちじ"}},
             {"日時：3月3日（火）14:00〜15:30（JST）", "にちじさんがつみっかかよーびじゅうよじからじゅうごじさんじゅっぷんじぇーえすてぃー",
              {"にちじさんがつみっかかよーびじゅうよじからじゅうごじはんじぇーえすてぃー"}},
             {"所在地：梅田3-10 梅田ビル2F", "しょざいちうめださんのじゅううめだびるにかい", {"しょざいちうめださんちょーめじゅうばんうめだびるにかい"}},
             {"開始15分前にリマインドします", "かいしじゅうごふんまえにりまいんどします", {}},
             {"会議ID：812 3456 7890 パスコード：123456", "かいぎあいでぃー" + spelled("81234567890") + "ぱすこーど" + spelled("123456"), {}},
         })
        add("invitations by hand", input, reading, more);
    return out;
}

// Where ours is neither the rules' reading nor one heard, by reason.
std::map<std::string, std::string> faultsLeft() {
    std::map<std::string, std::string> left;
    for (const ReadingCase& c : cases()) {
        // ipadic reads the town's 町 まち (にんぎょうまち), not ちょう.
        if (c.input.find("人形町") != std::string::npos) left[c.input] = "人形町 read にんぎょうまち (fault of ours left)";
    }
    // Osaka's 本町 is ほんまち; ipadic gives the ほんちょう of other towns so named.
    left["大阪市中央区本町2-3-4 本町ビル8F"] = "Osaka's 本町 read ほんちょう (fault of ours left)";
    return left;
}

TEST(JapaneseScheduleTextReadings, AgreeWithReadingsMadeByRuleClassByClass) {
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const Reader reader;
    // Agreement with the rules' first reading each class must keep; the rest
    // is a reading also heard or listed above.
    const std::map<std::string, std::size_t> floors{
        {"invitation dates swept", 20}, {"weekday ranges", 15}, {"time zones", 22}, {"weeks and durations", 59},
        {"meeting numbers", 25}, {"blocks and lots", 22}, {"measures parted by a slash", 29}, {"buildings after an address", 18},
        {"invitations by hand", 7},
    };
    nimbrel::testing::japanese::expectReadingsByClass(
        reader, "Japanese schedule text", cases(), faultsLeft(), floors,
        {"=", "/", "+", "%", ":", "～", "〜", "−", "－", "（", "）", "(", ")", "¥", "￥", "〒", "-", "."});
}

}  // namespace japaneseScheduleTextReadingsTests
