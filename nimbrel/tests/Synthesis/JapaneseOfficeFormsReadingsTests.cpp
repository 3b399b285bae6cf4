// The written forms of offices read on the voice's path (the shared
// normaliser, then the front end over Debian's ipadic), class by class:
// addresses with 丁目, 番, 号, 番地 and hyphens, postal codes, buildings,
// floors and rooms; business figures (fiscal years, quarters, changes on the
// year, multiples, amounts in 万 and 億, prices with tax, discounts, business
// days, stays, shares per person); schedules and ranges of hours, days and
// weekdays; model numbers, order and member numbers, editions, versions,
// sizes and the names of standards. The kana come from the rules written
// below (the grammar's counters and the number words of
// JapaneseNumberWords.hpp), not from the front end's tables; where the two
// part, the reason is listed.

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
#include <utility>
#include <vector>

namespace japaneseOfficeFormsReadingsTests {

namespace fs = std::filesystem;
using nimbrel::testing::japanese::alsoHeard;
using nimbrel::testing::japanese::cardinal;
using nimbrel::testing::japanese::clock;
using nimbrel::testing::japanese::counted;
using nimbrel::testing::japanese::Counter;
using nimbrel::testing::japanese::counterRules;
using nimbrel::testing::japanese::dayOfMonth;
using nimbrel::testing::japanese::decimal;
using nimbrel::testing::japanese::grouped;
using nimbrel::testing::japanese::ipadic;
using nimbrel::testing::japanese::month;
using nimbrel::testing::japanese::Reader;
using nimbrel::testing::japanese::ReadingCase;
using nimbrel::testing::japanese::spelled;
using nimbrel::testing::japanese::spelledLetters;
using nimbrel::testing::japanese::spelledWithNo;
using nimbrel::testing::japanese::year;

// ---------------------------------------------------------------------------
// The rules.

const Counter& people() { return counterRules()[2]; }
const Counter& yen() { return counterRules()[5]; }
const Counter& floors() { return counterRules()[15]; }

// Counters in s and h: 刷 takes the glottal stop after 一, 八 and 十
// (いっさつ); 泊 and 版 are made p after 一, 三
// (さんぱく, さんぱん), 六, 八, 十 and h elsewhere.
const Counter& blocks() { return nimbrel::testing::japanese::blockCounter(); }
const Counter& nights() {
    static const Counter c{"泊", {"いっぱく", "にはく", "さんぱく", "よんはく", "ごはく", "ろっぱく", "ななはく", "はっぱく", "きゅうはく", "じゅっぱく"},
                           "ひゃっぱく", "せんぱく"};
    return c;
}
const Counter& printings() {
    static const Counter c{"刷", {"いっさつ", "にさつ", "さんさつ", "よんさつ", "ごさつ", "ろくさつ", "ななさつ", "はっさつ", "きゅうさつ", "じゅっさつ"},
                           "ひゃくさつ", "せんさつ"};
    return c;
}
const Counter& editions() {
    static const Counter c{"版", {"いっぱん", "にはん", "さんぱん", "よんはん", "ごはん", "ろっぱん", "ななはん", "はっぱん", "きゅうはん", "じゅっぱん"},
                           "ひゃっぱん", "せんぱん"};
    return c;
}

// 八 before ちょ and ぱ said without its stop is heard as well (はちちょうめ, はちはく).
std::vector<std::string> eightPlain(const std::string& reading) {
    std::vector<std::string> out;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"はっちょ", "はちちょ"}, {"はっぱ", "はちは"}})
        if (const auto at = reading.find(from); at != std::string::npos) out.push_back(std::string(reading).replace(at, from.size(), to));
    return out;
}

// Days of a stay: two to ten the native days (3泊4日: よっか).
std::string daysOfStay(unsigned n) { return n == 1 ? "いちにち" : dayOfMonth(n); }

// Ten and its multiples before a unit in p take the stop (じゅっぱーせんと);
// one, six, eight and a hundred are heard with it and without.
std::pair<std::string, std::vector<std::string>> percentOf(const std::string& written) {
    std::string number = written.find('.') == std::string::npos ? cardinal(std::stoull(written)) : decimal(written);
    if (number.ends_with("じゅう")) number.replace(number.size() - std::string("じゅう").size(), std::string::npos, "じゅっ");
    std::vector<std::string> heard;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"いち", "いっ"}, {"ろく", "ろっ"}, {"はち", "はっ"}, {"ひゃく", "ひゃっ"}})
        if (number.ends_with(from)) heard.push_back(number.substr(0, number.size() - from.size()) + to + "ぱーせんと");
    return {number + "ぱーせんと", heard};
}

// The weekdays, 0 for Sunday: as written, their short names, their full ones.
unsigned weekday(unsigned y, unsigned m, unsigned d) {
    static const std::array<unsigned, 12> shift{0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) --y;
    return (y + y / 4 - y / 100 + y / 400 + shift[m - 1] + d) % 7;
}
const std::array<const char*, 7> weekdayWritten{"日", "月", "火", "水", "木", "金", "土"};
const std::array<const char*, 7> weekdayShort{"にち", "げつ", "か", "すい", "もく", "きん", "ど"};
std::string weekdayFull(unsigned w) { return std::string(weekdayShort[w]) + "よーび"; }

// Place names before their numbers, as read.
const std::vector<std::pair<std::string, std::string>>& places() {
    static const std::vector<std::pair<std::string, std::string>> p{
        {"東京都港区芝公園", "とーきょーとみなとくしばこーえん"},
        {"大阪市北区梅田", "おーさかしきたくうめだ"},
        {"千代田区丸の内", "ちよだくまるのうち"},
        {"渋谷区道玄坂", "しぶやくどーげんざか"},
        {"名古屋市中区栄", "なごやしなかくさかえ"},
        {"新宿区西新宿", "しんじゅくくにししんじゅく"},
        {"福岡市博多区博多駅前", "ふくおかしはかたくはかたえきまえ"},
        {"横浜市西区高島", "よこはましにしくたかしま"},
    };
    return p;
}

// ---------------------------------------------------------------------------
// The cases.

std::vector<ReadingCase> cases() {
    std::vector<ReadingCase> out;
    const auto add = [&](const std::string& kind, const std::string& input, const std::string& reading,
                         const std::vector<std::string>& more = {}) {
        std::vector<std::string> heard = alsoHeard(reading, more);
        for (const std::string& h : std::vector<std::string>(heard))
            for (const std::string& e : eightPlain(h)) heard.push_back(e);
        out.push_back({kind, input, reading, heard});
    };
    std::mt19937 draw(20261221);
    const auto digits = [&](unsigned count) {
        std::string s;
        for (unsigned j = 0; j < count; ++j) s += static_cast<char>('0' + draw() % 10);
        return s;
    };

    // Addresses: a block, a lot and a house after a town's name. Written
    // with hyphens they are said with の (the front end's choice, heard as
    // much as 丁目, 番, 号, which is listed as heard); written with their
    // counters, by them; a lot of the older registers by 番地.
    for (unsigned k = 0; k < 64; ++k) {
        const auto& [place, said] = places()[draw() % places().size()];
        const unsigned a = 1 + draw() % 9, b = 1 + draw() % 30, c = 1 + draw() % 30;
        const std::string as = std::to_string(a), bs = std::to_string(b), cs = std::to_string(c);
        const std::string byCounters = counted(blocks(), a) + cardinal(b) + "ばん" + cardinal(c) + "ごー";
        switch (k % 5) {
        case 0:
            add("addresses swept", place + as + "-" + bs + "-" + cs, said + cardinal(a) + "の" + cardinal(b) + "の" + cardinal(c),
                {said + byCounters});
            break;
        case 1: add("addresses swept", place + as + "丁目" + bs + "番" + cs + "号", said + byCounters); break;
        case 2:
            add("addresses swept", place + as + "丁目" + bs + "-" + cs, said + counted(blocks(), a) + cardinal(b) + "の" + cardinal(c),
                {said + byCounters});
            break;
        case 3: add("addresses swept", place + std::to_string(b * 10 + c) + "番地", said + cardinal(b * 10 + c) + "ばんち"); break;
        default:
            add("addresses swept", place + as + "丁目" + bs + "番地の" + cs,
                said + counted(blocks(), a) + cardinal(b) + "ばんちの" + cardinal(c));
        }
    }
    // An address and its floor after a blank: two numbers, not one.
    for (unsigned k = 0; k < 12; ++k) {
        const auto& [place, said] = places()[draw() % places().size()];
        const unsigned a = 1 + draw() % 9, b = 1 + draw() % 30, c = 1 + draw() % 30, f = 1 + draw() % 20;
        const std::string floor = counted(floors(), f);
        add("addresses swept", place + std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(c) + " " + std::to_string(f) + (k % 2 ? "F" : "階"),
            said + cardinal(a) + "の" + cardinal(b) + "の" + cardinal(c) + floor,
            {said + counted(blocks(), a) + cardinal(b) + "ばん" + cardinal(c) + "ごー" + floor, f == 3 ? said + cardinal(a) + "の" + cardinal(b) + "の" + cardinal(c) + "さんかい" : ""});
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"港区芝公園4-2-8 3F", "みなとくしばこーえんよんのにのはちさんがい", {"みなとくしばこーえんよんのにのはちさんかい"}},
             {"梅田1-2-3 梅田ビル12階", "うめだいちのにのさんうめだびるじゅうにかい", {}},
             {"東京都港区芝公園4丁目2番8号 東京タワービル5F", "とーきょーとみなとくしばこーえんよんちょーめにばんはちごーとーきょーたわーびるごかい", {}},
             {"東京都港区芝公園4-2-8", "とーきょーとみなとくしばこーえんよんのにのはち", {"とーきょーとみなとくしばこーえんよんちょーめにばんはちごー"}},
             {"大阪市北区梅田1丁目2番3号", "おーさかしきたくうめだいっちょーめにばんさんごー", {}},
             {"梅田1-2-3", "うめだいちのにのさん", {"うめだいっちょーめにばんさんごー"}},
             {"丸の内2丁目7番2号", "まるのうちにちょーめななばんにごー", {}},
             {"西新宿2-8-1", "にししんじゅくにのはちのいち", {"にししんじゅくにちょーめはちばんいちごー"}},
             {"芝公園4丁目2-8", "しばこーえんよんちょーめにのはち", {"しばこーえんよんちょーめにばんはちごー"}},
             {"字大川123番地", "あざおーかわひゃくにじゅうさんばんち", {}},
             {"8丁目", "はっちょーめ", {}},
             {"10丁目", "じゅっちょーめ", {}},
             // A block and a lot, without the house.
             {"芝公園4-2", "しばこーえんよんのに", {"しばこーえんよんちょーめにばん"}},
             {"梅田3-10", "うめださんのじゅう", {"うめださんちょーめじゅうばん"}},
             {"大阪市中央区本町2-3-4 本町ビル8F", "おーさかしちゅーおーくほんまちにのさんのよんほんまちびるはっかい", {}},
         })
        add("addresses", input, reading, more);

    // Postal codes, digit by digit: the hyphen unsaid or said の, 〒 unsaid
    // or ゆうびんばんごう.
    for (unsigned k = 0; k < 24; ++k) {
        const std::string code = std::to_string(1 + draw() % 9) + digits(2) + "-" + digits(4);
        const std::string first = spelled(code);
        std::vector<std::string> heard{spelledWithNo(code)};
        switch (k % 3) {
        case 0:
            heard.push_back("ゆーびんばんごー" + first);
            heard.push_back("ゆーびんばんごー" + spelledWithNo(code));
            add("postal codes swept", "〒" + code, first, heard);
            break;
        case 1: add("postal codes swept", code, first, heard); break;
        default: add("postal codes swept", "郵便番号" + code, "ゆーびんばんごー" + first, {"ゆーびんばんごー" + spelledWithNo(code)});
        }
    }
    // Written without the hyphen after 〒.
    for (unsigned k = 0; k < 6; ++k) {
        const std::string code = std::to_string(1 + draw() % 9) + digits(6);
        add("postal codes swept", std::string(k % 2 ? "〒 " : "〒") + code, spelled(code),
            {"ゆーびんばんごー" + spelled(code), spelled(code.substr(0, 3)) + "の" + spelled(code.substr(3))});
    }
    for (const std::string code : {"105-0011", "100-0005", "530-0001"}) {
        add("postal codes swept", "〒" + code, spelled(code), {spelledWithNo(code), "ゆーびんばんごー" + spelled(code)});
        add("postal codes swept", code, spelled(code), {spelledWithNo(code)});
    }

    // Buildings, floors and rooms: 階 (三 さんがい, さんかい heard), F as 階
    // (its letter said heard too), B for 地下, 階建て, 号室 as a number (its
    // digits one by one heard as well).
    for (unsigned n = 1; n <= 20; ++n) {
        const std::string floor = counted(floors(), n);
        const std::vector<std::string> floorHeard{n == 3 ? "さんかい" : "", cardinal(n) + "えふ"};
        add("buildings and rooms", std::to_string(n) + "F", floor, floorHeard);
        if (n <= 5) add("buildings and rooms", "B" + std::to_string(n) + "F", "ちか" + floor, {n == 3 ? "ちかさんかい" : "", "びー" + cardinal(n) + "えふ"});
        if (n % 4 == 1) add("buildings and rooms", "地下" + std::to_string(n) + "階", "ちか" + floor, {n == 3 ? "ちかさんかい" : ""});
        add("buildings and rooms", std::to_string(n) + "階建て", floor + "だて", {n == 3 ? "さんかいだて" : ""});
    }
    for (unsigned k = 0; k < 24; ++k) {
        const unsigned room = (1 + draw() % 15) * 100 + 1 + draw() % 20;
        std::string byDigits = spelled(std::to_string(room)), withMaru = byDigits;
        for (auto at = withMaru.find("ぜろ"); at != std::string::npos; at = withMaru.find("ぜろ")) withMaru.replace(at, std::string("ぜろ").size(), "まる");
        add("buildings and rooms", std::to_string(room) + "号室", cardinal(room) + "ごーしつ", {byDigits + "ごーしつ", withMaru + "ごーしつ"});
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"301号室", "さんびゃくいちごーしつ", {"さんまるいちごーしつ"}},
             {"3F", "さんがい", {"さんかい", "さんえふ"}},
             {"B1F", "ちかいっかい", {"びーいちえふ"}},
             {"地下1階", "ちかいっかい", {}},
             {"12階建て", "じゅうにかいだて", {}},
             {"ビル3F", "びるさんがい", {"びるさんかい"}},
             {"1F受付", "いっかいうけつけ", {}},
             {"2F会議室", "にかいかいぎしつ", {}},
             {"A棟3階", "えーとーさんがい", {"えーとーさんかい"}},
             {"5階502号室", "ごかいごひゃくにごーしつ", {}},
         })
        add("buildings and rooms", input, reading, more);

    // Business figures.
    for (unsigned y = 2018; y <= 2030; ++y) add("business figures", std::to_string(y) + "年度", year(y) + "ど");
    for (unsigned q = 1; q <= 4; ++q) {
        add("business figures", "第" + std::to_string(q) + "四半期", "だい" + cardinal(q) + "しはんき");
        // The quarter written by its letter is said so (さんきゅー) or as the quarter.
        add("business figures", std::to_string(q) + "Q", cardinal(q) + "きゅー", {"だい" + cardinal(q) + "しはんき"});
    }
    for (unsigned k = 0; k < 24; ++k) {
        const bool tenth = k % 3 == 2;
        const std::string written = tenth ? std::to_string(1 + draw() % 30) + "." + std::to_string(1 + draw() % 9) : std::to_string(1 + draw() % 60);
        const auto [reading, heard] = percentOf(written);
        const std::string change = k % 2 ? "増" : "減", changeSaid = k % 2 ? "ぞー" : "げん";
        const std::string base = k % 4 < 2 ? "前年比" : "前年同期比", baseSaid = k % 4 < 2 ? "ぜんねんひ" : "ぜんねんどーきひ";
        std::vector<std::string> more;
        for (const std::string& h : heard) more.push_back(baseSaid + h + changeSaid);
        add("business figures", base + written + "%" + change, baseSaid + reading + changeSaid, more);
    }
    for (unsigned k = 0; k < 12; ++k) {
        const std::string times = std::to_string(1 + draw() % 9) + "." + std::to_string(1 + draw() % 9);
        add("business figures", "約" + times + "倍", "やく" + decimal(times) + "ばい");
        const std::string oku = std::to_string(1 + draw() % 20) + "." + std::to_string(1 + draw() % 9);
        add("business figures", oku + "億円", decimal(oku) + "おくえん");
        const std::uint64_t man = (1 + draw() % 9) * 1000;
        add("business figures", grouped(man, ",") + "万円", counted(yen(), man * 10000));
        const std::uint64_t price = 100 + draw() % 9900;
        add("business figures", "¥" + grouped(price, ",") + (k % 2 ? "(税込)" : "（税抜）"), counted(yen(), price) + (k % 2 ? "ぜーこみ" : "ぜーぬき"));
    }
    for (unsigned n = 1; n <= 9; ++n) {
        add("business figures", std::to_string(n) + "割引", cardinal(n) + "わりびき");
        const auto [reading, heard] = percentOf(std::to_string(n * 10));
        std::vector<std::string> more;
        for (const std::string& h : heard) more.push_back(h + "おふ");
        add("business figures", std::to_string(n * 10) + "%オフ", reading + "おふ", more);
        add("business figures", std::to_string(n * 10) + "%OFF", reading + "おふ", more);
    }
    for (unsigned n = 1; n <= 10; ++n) {
        add("business figures", std::to_string(n) + "営業日", cardinal(n) + "えーぎょーび");
        add("business figures", std::to_string(n) + "泊" + std::to_string(n + 1) + "日", counted(nights(), n) + daysOfStay(n + 1));
        add("business figures", std::to_string(n) + "名様", cardinal(n) + "めーさま");
        add("business figures", std::to_string(n) + "人あたり", counted(people(), n) + "あたり");
        add("business figures", std::to_string(n) + "倍", cardinal(n) + "ばい");
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"2026年度", "にせんにじゅうろくねんど", {}},
             {"第3四半期", "だいさんしはんき", {}},
             {"上期", "かみき", {"じょーき"}},
             {"下期", "しもき", {"かき"}},
             {"上半期の売上", "かみはんきのうりあげ", {"じょーはんきのうりあげ"}},
             {"前年比12%増", "ぜんねんひじゅうにぱーせんとぞー", {}},
             {"前年同期比3.5%減", "ぜんねんどーきひさんてんごぱーせんとげん", {}},
             {"約1.5倍", "やくいってんごばい", {}},
             {"1.5億円", "いってんごおくえん", {}},
             {"3,000万円", "さんぜんまんえん", {}},
             {"¥1,980(税込)", "せんきゅうひゃくはちじゅうえんぜーこみ", {}},
             {"税抜き1,800円", "ぜーぬきせんはっぴゃくえん", {}},
             {"2割引", "にわりびき", {}},
             {"30%オフ", "さんじゅっぱーせんとおふ", {}},
             {"5営業日", "ごえーぎょーび", {}},
             {"3泊4日", "さんぱくよっか", {}},
             {"1人あたり", "ひとりあたり", {}},
             {"10名様", "じゅうめーさま", {}},
             {"売上高1,234億円", "うりあげだかせんにひゃくさんじゅうよんおくえん", {}},
             // Accounts write a loss or a fall with a triangle (さんかく heard as well).
             {"前年比▲3%", "ぜんねんひまいなすさんぱーせんと", {"ぜんねんひさんかくさんぱーせんと"}},
             {"営業損益△120万円", "えーぎょーそんえきまいなすひゃくにじゅうまんえん", {"えーぎょーそんえきさんかくひゃくにじゅうまんえん"}},
             {"3割OFF", "さんわりおふ", {}},
             // A price closed by a hyphen, as bills write it.
             {"合計¥12,345-", "ごーけーいちまんにせんさんびゃくよんじゅうごえん", {}},
             {"¥980-です", "きゅうひゃくはちじゅうえんです", {}},
             {"¥1,000-2,000", "せんえんからにせんえん", {}},
             {"¥500〜800", "ごひゃくえんからはっぴゃくえん", {}},
             {"3,000-5,000円", "さんぜんからごせんえん", {"さんぜんえんからごせんえん"}},
             {"営業利益は前年比8.2%増", "えーぎょーりえきわぜんねんひはってんにぱーせんとぞー", {}},
         })
        add("business figures", input, reading, more);

    // Schedules and ranges: hours and days with 〜 (から), weekdays short
    // (their full names heard: 月〜金 げつようびからきんようび), a date's
    // weekday in brackets said in full.
    for (unsigned k = 0; k < 24; ++k) {
        const unsigned h1 = 6 + draw() % 6, h2 = h1 + 4 + draw() % 9, m2 = (draw() % 2) * 30;
        const std::string mark = k % 2 ? "〜" : "～";
        std::vector<std::string> half;
        if (m2 == 30) half.push_back(clock(h1, 0) + "から" + clock(h2, 0) + "はん");
        switch (k % 3) {
        case 0:
            add("schedules and ranges", std::to_string(h1) + ":00" + mark + std::to_string(h2) + ":" + (m2 ? "30" : "00"),
                clock(h1, 0) + "から" + clock(h2, m2), half);
            break;
        case 1:
            add("schedules and ranges", std::to_string(h1) + "時" + mark + std::to_string(h2) + "時", clock(h1, 0) + "から" + clock(h2, 0));
            break;
        default:
            add("schedules and ranges", "平日" + std::to_string(h1) + "時から", "へーじつ" + clock(h1, 0) + "から");
        }
    }
    for (unsigned from = 1; from <= 6; ++from)
        for (unsigned to = from + 1; to <= 7; ++to) {
            const unsigned f = from % 7, t = to % 7;
            add("schedules and ranges", std::string(weekdayWritten[f]) + "〜" + weekdayWritten[t],
                std::string(weekdayShort[f]) + "から" + weekdayShort[t], {weekdayFull(f) + "から" + weekdayFull(t)});
            // Listed by ・: the short names run together, or the full ones.
            add("schedules and ranges", std::string(weekdayWritten[f]) + "・" + weekdayWritten[t],
                std::string(weekdayShort[f]) + weekdayShort[t], {weekdayFull(f) + weekdayFull(t)});
        }
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned m = 1 + draw() % 12, d1 = 1 + draw() % 24, d2 = d1 + 1 + draw() % 4;
        const unsigned w1 = weekday(2026, m, d1), w2 = weekday(2026, m, d2);
        // 17 and 27 with なな are heard too, on either side.
        const auto day = [](unsigned d, bool nana) { return nana && d % 10 == 7 && d != 7 ? cardinal(d) + "にち" : dayOfMonth(d); };
        std::vector<std::string> heard;
        for (const bool first : {false, true})
            for (const bool second : {false, true})
                heard.push_back(month(m) + day(d1, first) + weekdayFull(w1) + "から" + day(d2, second) + weekdayFull(w2));
        add("schedules and ranges",
            std::to_string(m) + "月" + std::to_string(d1) + "日(" + weekdayWritten[w1] + ")〜" + std::to_string(d2) + "日(" + weekdayWritten[w2] + ")",
            month(m) + dayOfMonth(d1) + weekdayFull(w1) + "から" + dayOfMonth(d2) + weekdayFull(w2), heard);
    }
    // The same written month/day.
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned m1 = 1 + draw() % 12, d1 = 1 + draw() % 28, m2 = m1 % 12 + 1, d2 = 1 + draw() % 28;
        const auto day = [](unsigned d, bool nana) { return nana && d % 10 == 7 && d != 7 ? cardinal(d) + "にち" : dayOfMonth(d); };
        std::vector<std::string> heard;
        for (const bool first : {false, true})
            for (const bool second : {false, true}) heard.push_back(month(m1) + day(d1, first) + "から" + month(m2) + day(d2, second));
        add("schedules and ranges",
            std::to_string(m1) + "/" + std::to_string(d1) + (k % 3 == 0 ? "〜" : k % 3 == 1 ? "～" : "-") + std::to_string(m2) + "/" + std::to_string(d2),
            month(m1) + dayOfMonth(d1) + "から" + month(m2) + dayOfMonth(d2), heard);
    }
    for (unsigned w = 0; w < 7; ++w) {
        add("schedules and ranges", std::string("毎週") + weekdayWritten[w] + "曜", "まいしゅー" + std::string(weekdayShort[w]) + "よー");
        add("schedules and ranges", std::string("隔週") + weekdayWritten[w] + "曜日", "かくしゅー" + weekdayFull(w));
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"10:00〜18:00", "じゅうじからじゅうはちじ", {}},
             {"9時〜17時", "くじからじゅうしちじ", {}},
             {"月〜金", "げつからきん", {"げつよーびからきんよーび"}},
             {"土日祝", "どにちしゅく", {}},
             {"土日祝日は休み", "どにちしゅくじつわやすみ", {}},
             {"平日10時から", "へーじつじゅうじから", {}},
             {"12月20日(日)〜25日(金)", "じゅうにがつはつかにちよーびからにじゅうごにちきんよーび", {}},
             {"毎週月曜", "まいしゅーげつよー", {}},
             {"隔週", "かくしゅー", {}},
             {"月・水・金", "げつすいきん", {"げつよーびすいよーびきんよーび"}},
             {"毎週火・木", "まいしゅーかもく", {"まいしゅーかよーびもくよーび"}},
             {"12/28〜1/4", "じゅうにがつにじゅうはちにちからいちがつよっか", {}},
             {"受付時間：9:00～17:00", "うけつけじかんくじからじゅうしちじ", {}},
             {"営業時間:10:00〜19:00", "えーぎょーじかんじゅうじからじゅうくじ", {}},
             {"3/31まで", "さんがつさんじゅういちにちまで", {}},
             {"4/1から", "しがつついたちから", {}},
             {"11:00〜14:00／17:00〜22:00", "じゅういちじからじゅうよじじゅうしちじからにじゅうにじ", {}},
             {"月〜金 9:00〜17:30", "げつからきんくじからじゅうしちじさんじゅっぷん",
              {"げつよーびからきんよーびくじからじゅうしちじさんじゅっぷん", "げつよーびからきんよーびくじからじゅうしちじはん"}},
             {"受付時間 10:00〜", "うけつけじかんじゅうじから", {}},
         })
        add("schedules and ranges", input, reading, more);

    // Model numbers and codes: a model's letters by name and its number as
    // a number, the hyphen after the letters unsaid (its digits one by one
    // heard, as is the hyphen said の); a number after 番号 or No. digit by
    // digit; editions by 版; versions with てん, each part a whole number;
    // sizes as decimals; standards by their letters' names.
    const std::string letters = "ABCDEFGHJKLMNPRSTWXZ";
    for (unsigned k = 0; k < 16; ++k) {
        std::string caps;
        for (int j = 0; j < 2; ++j) caps += letters[draw() % letters.size()];
        const std::string number = std::to_string(1 + draw() % 9) + digits(2 + k % 2);
        const auto [name, nameHeard] = spelledLetters(caps);
        std::vector<std::string> heard{name + spelled(number), name + "の" + spelled(number), name + "の" + cardinal(std::stoull(number))};
        for (const std::string& h : nameHeard) heard.push_back(h + cardinal(std::stoull(number)));
        add("model numbers and codes", "型番" + caps + "-" + number, "かたばん" + name + cardinal(std::stoull(number)), heard);
    }
    for (unsigned k = 0; k < 12; ++k) {
        const std::string order = std::to_string(1 + draw() % 9) + digits(4 + k % 3);
        add("model numbers and codes", "注文番号" + std::string(k % 2 ? "No." : "No. ") + order, "ちゅーもんばんごーなんばー" + spelled(order));
        const std::string member = "00" + digits(5);
        add("model numbers and codes", "会員番号" + member, "かいいんばんごー" + spelled(member));
    }
    for (unsigned n = 1; n <= 10; ++n) {
        add("model numbers and codes", "第" + std::to_string(n) + "版", "だい" + counted(editions(), n));
        add("model numbers and codes", "第" + std::to_string(n) + "刷", "だい" + counted(printings(), n));
    }
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned major = 1 + draw() % 9, minor = draw() % 12;
        const std::string v = std::to_string(major) + "." + std::to_string(minor);
        // The major part as a decimal's whole part (いってん), the minor a whole number (2.10 にてんじゅう).
        std::string said = decimal(std::to_string(major) + ".0");
        said.resize(said.size() - std::string("ぜろ").size());
        said += minor == 0 ? "ぜろ" : cardinal(minor);
        add("model numbers and codes", "Ver." + v, "ばーじょん" + said, {"ぶいいーあーる" + said});
    }
    for (const std::string size : {"3.5", "2.5", "13.3", "15.6", "6.1", "27", "55", "65"}) {
        const std::string said = size.find('.') == std::string::npos ? cardinal(std::stoull(size)) : decimal(size);
        add("model numbers and codes", size + "インチ", said + "いんち");
    }
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"型番 AB-1234", "かたばんえーびーせんにひゃくさんじゅうよん", {"かたばんえーびーいちにーさんよん", "かたばんえーびーのいちにーさんよん"}},
             {"注文番号 No.48213", "ちゅーもんばんごーなんばーよんはちにーいちさん", {}},
             {"会員番号 0012345", "かいいんばんごーぜろぜろいちにーさんよんごー", {}},
             {"第2版", "だいにはん", {}},
             {"Ver.3.1", "ばーじょんさんてんいち", {}},
             {"Ver.2.10", "ばーじょんにてんじゅう", {"ばーじょんにてんいちぜろ"}},
             // A version's first part may keep its いち before てん (いちてん), as heard.
             {"Ver.1.2.3", "ばーじょんいってんにてんさん", {"ばーじょんいちてんにてんさん"}},
             {"3.5インチ", "さんてんごいんち", {}},
             {"4K", "よんけー", {}},
             {"8K", "はちけー", {"はっけー"}},
             {"5G", "ごじー", {"ふぁいぶじー"}},
             {"4G", "よんじー", {"ふぉーじー"}},
             {"USB-C", "ゆーえすびーしー", {}},
             {"USB Type-C", "ゆーえすびーたいぷしー", {}},
             {"Type-C", "たいぷしー", {}},
             {"Ver2.0", "ばーじょんにてんぜろ", {}},
             {"第3版第2刷", "だいさんぱんだいにさつ", {}},
             // A product's or a model's number after its label, read back digit by digit.
             {"品番 12-345", "ひんばんいちにーさんよんごー", {}},
             {"型番 1234-56", "かたばんいちにーさんよんごーろく", {}},
             {"Wi-Fi 6", "わいふぁいしっくす", {"わいふぁいろく"}},
             {"4K対応", "よんけーたいおー", {}},
             {"5G回線", "ごじーかいせん", {}},
         })
        add("model numbers and codes", input, reading, more);
    return out;
}

// Where ours is neither the rules' reading nor one heard, by reason.
std::map<std::string, std::string> faultsLeft() {
    return {
        // 字 of a village's section is あざ; ipadic has only じ (fault of ours left).
        {"字大川123番地", "字 read じ, not the section's あざ (fault of ours left)"},
        // Osaka's 本町 is ほんまち; ipadic gives the ほんちょう of other towns so named.
        {"大阪市中央区本町2-3-4 本町ビル8F", "Osaka's 本町 read ほんちょう (fault of ours left)"},
    };
}

TEST(JapaneseOfficeFormsReadings, AgreeWithReadingsMadeByRuleClassByClass) {
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const Reader reader;
    // Agreement with the rules' first reading each class must keep; the rest
    // is a reading also heard or listed above.
    const std::map<std::string, std::size_t> floors{
        {"addresses swept", 76},   {"addresses", 13},           {"postal codes swept", 19},        {"buildings and rooms", 84},
        {"business figures", 192}, {"schedules and ranges", 71}, {"model numbers and codes", 100},
    };
    nimbrel::testing::japanese::expectReadingsByClass(
        reader, "Japanese office forms", cases(), faultsLeft(), floors,
        {"=", "/", "+", "%", ":", "～", "〜", "−", "－", "（", "）", "(", ")", "¥", "￥", "〒", "-", "."});
}

}  // namespace japaneseOfficeFormsReadingsTests
