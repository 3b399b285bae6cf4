// How Japanese numbers are read on the voice's path (the shared normaliser,
// then the front end over Debian's ipadic), class by class: every number to a
// thousand, a fixed-seed sample to ten thousand and larger ones to 兆 grouped
// by 万, with and without commas and in full-width digits; decimals and
// negatives; the counters that change a number's sound or have readings of
// their own; percentages, prices, clock times, dates, ranges and telephone
// numbers. Each against the kana a speaker says, made by a rule set of this
// file's own from the grammar (not from the front end's tables), compared in
// phonemes as the reading tables are; where the two part, the reason is listed.

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "nimbrel/tests/support/JapaneseNumberWords.hpp"
#include "nimbrel/tests/support/JapaneseReadings.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace japaneseNumberReadingsTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using nimbrel::testing::japanese::comparable;
using nimbrel::testing::japanese::ipadic;
using nimbrel::testing::japanese::kanaPhonemes;
using nimbrel::testing::japanese::Reader;
using nimbrel::testing::japanese::sameSound;
using nimbrel::testing::japanese::signCopied;
using nimbrel::testing::japanese::Counter;
using nimbrel::testing::japanese::alsoHeard;
using nimbrel::testing::japanese::cardinal;
using nimbrel::testing::japanese::clock;
using nimbrel::testing::japanese::counted;
using nimbrel::testing::japanese::counterRules;
using nimbrel::testing::japanese::dayOfMonth;
using nimbrel::testing::japanese::decimal;
using nimbrel::testing::japanese::digitWords;
using nimbrel::testing::japanese::fullWidth;
using nimbrel::testing::japanese::group;
using nimbrel::testing::japanese::grouped;
using nimbrel::testing::japanese::month;
using nimbrel::testing::japanese::spelled;
using nimbrel::testing::japanese::year;

// ---------------------------------------------------------------------------
// The cases.

using Case = nimbrel::testing::japanese::ReadingCase;

// ---------------------------------------------------------------------------
// What stands beside numbers: units, fractions, more counters and marks.

// A unit said after a number keeps the number's reading, but for two
// changes at the join before a unit opening in k, s, t or p (キロ, センチ,
// パーセント): ten takes the stop (じゅっきろ, as じゅっぱーせんと), and one,
// six, eight and a hundred are heard with it as well as without (いちきろ and
// いっきろ, ろくせんち and ろっせんち); a unit in h, m, g, r, d, y is joined
// as it is (いちめーとる, ろくぐらむ). 4 before a unit is よん, but よ before
// 円 and 時間 (as counters take it).
struct Joined {
    // The first reading: what the number rules give once the join before the unit has been
    // applied. For 10 and きろ it is じゅっきろ, with the plain じゅうきろ already gone.
    std::string reading;
    // Readings a speaker may use as well, kept apart from the first so that a match with one of
    // them can be told from a match with the first. It stays empty when the join has a single
    // form, as for 5 and きろ.
    std::vector<std::string> heard;
};

// Joins a number's kana to a unit's. The number is taken by value because its ending is rewritten
// here. The two changes differ in kind: after ten the stop replaces the plain reading, while after
// one, six, eight and a hundred it is offered beside it. 20 and きろ give にじゅっきろ alone; 8 and せんち
// give はちせんち with はっせんち also heard.
Joined joined(std::string number, const std::string& unit) {
    // Voiced kana are code points of their own, so が or ど is not found here. ぱ to ぽ are listed but
    // は to ほ are not, which leaves へーほーめーとる joined as it is.
    static const std::string stops = "かきくけこさしすせそたちつてとぱぴぷぺぽ";
    // Sizes and positions are in bytes. A kana takes three bytes in UTF-8, so the unit's first
    // kana is cut by the size of か rather than by one, and the unit must therefore open with a
    // kana and not with a Latin letter or sign.
    const bool stopFollows = stops.find(unit.substr(0, std::string("か").size())) != std::string::npos;
    Joined out{number + unit, {}};
    if (!stopFollows) return out;
    // The ending decides, not the value, so 20, 90 and 110 take the stop as 10 does, and a decimal
    // would by its last digit word. Once じゅう has become じゅっ, none of the endings in the loop below
    // can match, so tens leave here with nothing in heard.
    if (number.ends_with("じゅう")) {
        number.replace(number.size() - std::string("じゅう").size(), std::string::npos, "じゅっ");
        out.reading = number + unit;
    }
    // The endings exclude one another, so at most one variant is added. 100 ends in ひゃく and gains
    // ひゃっ, but 300 (さんびゃく) and 600 (ろっぴゃく) end in びゃく and ぴゃく, which are different kana, and gain
    // nothing.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"いち", "いっ"}, {"ろく", "ろっ"}, {"はち", "はっ"},
                                   {"ひゃく", "ひゃっ"}})
        if (number.ends_with(from)) out.heard.push_back(number.substr(0, number.size() - from.size()) + to + unit);
    return out;
}

// One unit as it stands in the text and as it is spoken. The spoken forms must be in hiragana,
// with ー for a long vowel, because joined looks up their first kana.
struct Unit {
    std::string written, said;
    // The default initialiser lets a table row stop after two values when the unit has no shorter
    // name.
    std::vector<std::string> alsoSaid{};  // a shorter name heard as much (キロ for キロメートル)
};

// The table is built on the first call and handed out by reference. Each row costs 17 cases in the
// sweep below and takes four draws from its generator, so a new row moves the samples of the rows
// after it and of the fractions and counters that follow.
const std::vector<Unit>& unitRules() {
    static const std::vector<Unit> units{
        {"km", "きろめーとる", {"きろ"}},   {"m", "めーとる"},
        {"cm", "せんちめーとる", {"せんち"}}, {"mm", "みりめーとる", {"みり"}},
        {"kg", "きろぐらむ", {"きろ"}},     {"g", "ぐらむ"},
        {"mg", "みりぐらむ"},               {"L", "りっとる"},
        {"mL", "みりりっとる"},             {"℃", "ど"},
        {"°C", "ど"},                       {"%", "ぱーせんと"},
        {"GB", "ぎがばいと"},               {"MB", "めがばいと"},
        {"KB", "きろばいと"},               {"km/h", "きろめーとるまいじ", {"きろ"}},
        {"m²", "へーほーめーとる"},         {"ドル", "どる"},
        {"ユーロ", "ゆーろ"},               {"キロ", "きろ"},
        {"センチ", "せんち"},               {"メートル", "めーとる"},
    };
    return units;
}

// A fraction: the whole divided into (ぶん) first, then the part.
std::string fraction(unsigned whole, unsigned part) { return cardinal(whole) + "ぶんの" + cardinal(part); }

// Days counted (a span, not a date): 一日 is いちにち, the native days from
// two to ten, 十四日, 二十日 and 二十四日, the rest by 日 (にち).
std::string daysCounted(std::uint64_t n) {
    // One has to be caught before dayOfMonth, since the first of a month has a word of its own,
    // ついたち, which is not used for a span of one day.
    if (n == 1) return "いちにち";
    // Past 31 there is no such date, so longer spans are built from the plain number: 100 gives
    // ひゃくにち. The bound also keeps the narrowing cast from losing anything.
    if (n <= 31) return dayOfMonth(static_cast<unsigned>(n));
    return cardinal(n) + "にち";
}

// Adds the cases to the caller's list through add. It is a template so that the caller's lambda
// arrives as its own type with its defaulted last argument: the fractions are added with three
// arguments, which a std::function of the same signature would refuse. Among the marks, the same
// full-width － is expected as a range in 3－5 (さんからご) but as a subtraction in 5－3＝2 (ごひくさん), where
// an equals sign follows.
template <class Add>
void besideNumbers(const Add& add) {
    // A generator apart from the one in cases, so that draws added there do not move the numbers
    // here. The sequence of mt19937_64 is fixed by the standard and the values are cut down with
    // %, not with a library distribution, whose results may differ between implementations; the
    // cases are thus the same on every platform.
    std::mt19937_64 draw(20261220);
    // Draws the number of digits first and then a number of that length, so short numbers come as
    // often as long ones; a flat draw below 100,000 would give five digits nine times in ten. For
    // three digits low is 100 and the result lies in 100 to 999. Zero is never drawn. Both callers
    // pass 100,000, which five digits cannot reach, so the cap at below - 1 does not come into
    // play for them.
    const auto sample = [&](std::uint64_t below) {
        const unsigned length = 1 + static_cast<unsigned>(draw() % 5);
        std::uint64_t low = 1;
        for (unsigned k = 1; k < length; ++k) low *= 10;
        return std::min<std::uint64_t>(below - 1, low + draw() % (9 * low));
    };

    // Units after numbers, 1 to 10, a hundred, a thousand, ten thousand and a sample.
    for (const Unit& u : unitRules()) {
        // One to ten cover the endings that joined treats apart, a hundred adds ひゃく, and a
        // thousand and ten thousand are joins where nothing changes. Four samples bring it to 17
        // numbers for a unit; a sample may repeat one of the fixed ones.
        std::vector<std::uint64_t> ns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 1000, 10000};
        for (unsigned k = 0; k < 4; ++k) ns.push_back(sample(100000));
        for (const std::uint64_t n : ns) {
            const Joined j = joined(cardinal(n), u.said);
            std::vector<std::string> more = j.heard;
            // A shorter name goes through joined as well, because it meets the number at the same
            // join. For 1km the first reading is いちきろめーとる, and いっきろめーとる, いちきろ and いっきろ are
            // accepted beside it.
            for (const std::string& other : u.alsoSaid) {
                const Joined o = joined(cardinal(n), other);
                more.push_back(o.reading);
                more.insert(more.end(), o.heard.begin(), o.heard.end());
            }
            add("units after numbers", std::to_string(n) + u.written, j.reading, more);
        }
    }
    // With a blank, in full-width, and the other writings of the same units.
    for (const auto& [input, number, unit] : std::vector<std::tuple<std::string, std::uint64_t, std::string>>{
             {"5 km", 5, "きろめーとる"}, {"100 MB", 100, "めがばいと"}, {"３ｋｍ", 3, "きろめーとる"},
             {"２０℃", 20, "ど"}, {"30°C", 30, "ど"}, {"50㎡", 50, "へーほーめーとる"}, {"2㎏", 2, "きろぐらむ"},
             {"500ml", 500, "みりりっとる"}, {"8ℓ", 8, "りっとる"}, {"１０％", 10, "ぱーせんと"},
             {"4km", 4, "きろめーとる"}, {"6cm", 6, "せんちめーとる"}, {"8kg", 8, "きろぐらむ"},
             {"110km", 110, "きろめーとる"}, {"16GB", 16, "ぎがばいと"}, {"256GB", 256, "ぎがばいと"}}) {
        const Joined j = joined(cardinal(number), unit);
        std::vector<std::string> more = j.heard;
        // These rows carry the spoken unit and not a Unit, so the shorter name is found by its
        // opening: きろめーとる and きろぐらむ give きろ, せんちめーとる gives せんち. No unit in this list is itself the
        // short form, so no test for that is needed here.
        for (const char* shorter : {"きろ", "せんち"})
            if (unit.starts_with(shorter)) {
                const Joined o = joined(cardinal(number), shorter);
                more.push_back(o.reading);
                more.insert(more.end(), o.heard.begin(), o.heard.end());
            }
        add("units after numbers", input, j.reading, more);
    }
    // Temperatures below zero: マイナス, or 零下 (れーか) heard as well.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"-5℃", "まいなすごど"}, {"-10°C", "まいなすじゅうど"}, {"−3℃", "まいなすさんど"}, {"-0.5℃", "まいなすぜろてんごど"}}) {
        // Each reading in the list opens with まいなす, so replacing that many bytes from the start
        // leaves the number and unit whole: まいなすごど becomes れーかごど.
        std::string below = reading;
        below.replace(0, std::string("まいなす").size(), "れーか");
        add("units after numbers", input, reading, {below});
    }

    // Decimals before units.
    for (const auto& [input, number, unit] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"1.5キロ", "1.5", "きろ"},       {"0.8%", "0.8", "ぱーせんと"},   {"1.5kg", "1.5", "きろぐらむ"},
             {"2.5L", "2.5", "りっとる"},       {"36.5℃", "36.5", "ど"},         {"0.5mm", "0.5", "みりめーとる"},
             {"3.2GB", "3.2", "ぎがばいと"},    {"1.8m", "1.8", "めーとる"},     {"12.5%", "12.5", "ぱーせんと"},
             {"0.3秒", "0.3", "びょう"},        {"1.5時間", "1.5", "じかん"},    {"2.5cm", "2.5", "せんちめーとる"},
             {"9.8m²", "9.8", "へーほーめーとる"}, {"1.25ドル", "1.25", "どる"}, {"0.1mg", "0.1", "みりぐらむ"},
             {"4.6km", "4.6", "きろめーとる"},  {"0.01%", "0.01", "ぱーせんと"}, {"10.5km/h", "10.5", "きろめーとるまいじ"},
             {"3.5ユーロ", "3.5", "ゆーろ"},    {"7.2MB", "7.2", "めがばいと"}}) {
        // The join looks at the last digit after the point, not at the value. 0.8% ends in はち and
        // so is accepted with はっ before ぱーせんと too, while 1.5kg ends in ご and has one form.
        const Joined j = joined(decimal(number), unit);
        std::vector<std::string> more = j.heard;
        for (const char* shorter : {"きろ", "せんち"})
            if (unit.starts_with(shorter) && unit != shorter) {
                // Reached for longer names alone: for 1.5キロ the unit is already きろ, and the test
                // above keeps the same reading from being added a second time.
                const Joined o = joined(decimal(number), shorter);
                more.push_back(o.reading);
                more.insert(more.end(), o.heard.begin(), o.heard.end());
            }
        add("decimals before units", input, j.reading, more);
    }

    // Fractions: written with 分の and with a slash, every denominator to
    // twelve, then tens, a hundred and a thousand; a half as a decimal.
    for (unsigned whole = 2; whole <= 12; ++whole) {
        // The part is from 1 to whole - 1, so the fraction is below one. It is not reduced: were
        // 2/4 drawn, it would be expected as written, よんぶんのに. For a half the remainder is taken by
        // 1 and the part is 1 whatever is drawn.
        const unsigned part = 1 + static_cast<unsigned>(draw() % (whole - 1));
        // The slash puts the part first, and 分の puts the whole first, as speech does. Both
        // writings of one fraction must come out the same: 3/4 and 4分の3 are both よんぶんのさん.
        add("fractions", std::to_string(part) + "/" + std::to_string(whole), fraction(whole, part));
        add("fractions", std::to_string(whole) + "分の" + std::to_string(part), fraction(whole, part));
    }
    // The pairs give the whole first, the order in which fraction takes them, so {4, 3} is written
    // 3/4. Some repeat a fraction from the loop above, as 1/2 does, and are counted again.
    for (const auto& [whole, part] : std::vector<std::pair<unsigned, unsigned>>{
             {4, 1}, {4, 3}, {5, 2}, {8, 5}, {2, 1}, {3, 2}, {10, 1}, {10, 7}, {100, 1}, {100, 3}, {1000, 1}, {8, 3}, {6, 1}, {20, 1}, {16, 9}})
        add("fractions", std::to_string(part) + "/" + std::to_string(whole), fraction(whole, part));
    // Other writings of the same fractions: kanji numerals, single characters such as ¾,
    // full-width digits and a noun straight after. A whole number before a fraction is joined with
    // と, so 2½ is にとにぶんのいち.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"0.5", "ぜろてんご"}, {"4分の3", fraction(4, 3)}, {"3分の1", fraction(3, 1)}, {"10分の1", fraction(10, 1)},
             {"100分の1", fraction(100, 1)}, {"三分の一", fraction(3, 1)}, {"½", fraction(2, 1)}, {"¾", fraction(4, 3)}, {"⅓", fraction(3, 1)},
             {"⅝", fraction(8, 5)}, {"2½", cardinal(2) + "と" + fraction(2, 1)},
             {"１/４", fraction(4, 1)}, {"3/4カップ", fraction(4, 3) + "かっぷ"}})
        add("fractions", input, reading);

    // Counters, swept: 1 to 20, a hundred, a thousand, ten thousand and a sample.
    std::vector<Counter> counters;
    // The sweep goes to ten thousand and beyond, so counters without a form for a hundred are left
    // out. The rest are copied, as more counters are added to this list below.
    for (const Counter& c : counterRules())
        if (!c.hundred.empty()) counters.push_back(c);
    // The readings run from 1 to 10 in order, then a hundred, then a thousand. In the h row three
    // and a thousand voice the counter (さんびき, せんびき), while one, six, eight, ten and a hundred take
    // the stop and ぴ.
    counters.push_back({"匹", {"いっぴき", "にひき", "さんびき", "よんひき", "ごひき", "ろっぴき", "ななひき", "はっぴき", "きゅうひき", "じゅっぴき"},
                        "ひゃっぴき", "せんびき"});
    counters.push_back({"杯", {"いっぱい", "にはい", "さんばい", "よんはい", "ごはい", "ろっぱい", "ななはい", "はっぱい", "きゅうはい", "じゅっぱい"},
                        "ひゃっぱい", "せんばい"});
    // In the s row six keeps ろく, unlike in the h and k rows (ろくさつ, but ろっぴき and ろっかげつ). A hundred
    // keeps ひゃく in the first reading, and the form with the stop is added as also heard in the
    // sweep.
    counters.push_back({"冊", {"いっさつ", "にさつ", "さんさつ", "よんさつ", "ごさつ", "ろくさつ", "ななさつ", "はっさつ", "きゅうさつ", "じゅっさつ"},
                        "ひゃくさつ", "せんさつ"});
    counters.push_back({"週間", {"いっしゅうかん", "にしゅうかん", "さんしゅうかん", "よんしゅうかん", "ごしゅうかん", "ろくしゅうかん",
                                 "ななしゅうかん", "はっしゅうかん", "きゅうしゅうかん", "じゅっしゅうかん"},
                        "ひゃくしゅうかん", "せんしゅうかん"});
    // Three ways to write one counter, which must all sound alike; the kana are shared so that the
    // three cannot drift apart.
    for (const char* months : {"ヶ月", "か月", "カ月"})
        counters.push_back({months, {"いっかげつ", "にかげつ", "さんかげつ", "よんかげつ", "ごかげつ", "ろっかげつ", "ななかげつ", "はっかげつ",
                                     "きゅうかげつ", "じゅっかげつ"},
                            "ひゃっかげつ", "せんかげつ"});
    // Hours as a span keep the short forms of the clock, よ, しち and く, and じ is voiced, so no
    // number takes the stop before it.
    counters.push_back({"時間", {"いちじかん", "にじかん", "さんじかん", "よじかん", "ごじかん", "ろくじかん", "しちじかん", "はちじかん",
                                 "くじかん", "じゅうじかん"},
                        "ひゃくじかん", "せんじかん"});
    counters.push_back({"秒", {"いちびょう", "にびょう", "さんびょう", "よんびょう", "ごびょう", "ろくびょう", "ななびょう", "はちびょう",
                               "きゅうびょう", "じゅうびょう"},
                        "ひゃくびょう", "せんびょう"});
    for (const Counter& c : counters) {
        // Twenty-nine numbers for a counter. Going to 20 and not 10 brings in the joins after じゅう,
        // as in 11 and 18, and the samples reach numbers that end in tens, hundreds and thousands.
        std::vector<std::uint64_t> ns;
        for (std::uint64_t n = 1; n <= 20; ++n) ns.push_back(n);
        for (const std::uint64_t n : {100u, 1000u, 10000u}) ns.push_back(n);
        for (unsigned k = 0; k < 6; ++k) ns.push_back(sample(100000));
        for (const std::uint64_t n : ns) {
            const std::string reading = counted(c, n);
            std::vector<std::string> more;
            // Adds the reading with one join changed, and nothing when the join is not there, so
            // it can be called for any number of the counter. The last match is taken because the
            // counter stands at the end: for 13階, じゅうさんがい also allows じゅうさんかい.
            const auto swapped = [&](const std::string& from, const std::string& to) {
                if (const auto at = reading.rfind(from); at != std::string::npos)
                    more.push_back(reading.substr(0, at) + to + reading.substr(at + from.size()));
            };
            // Twenty years of age has the native word はたち, from which no swap of a join could make
            // the regular form, so that one is added whole.
            if (c.written == "歳" && n == 20) more.push_back("にじゅっさい");
            if (c.written == "階") swapped("さんがい", "さんかい");
            if (c.written == "時間") swapped("くじかん", "きゅうじかん");
            // Matches a plain hundred at the end, as in 100冊; 300冊 ends in びゃくさつ, which is other
            // kana, and gets no variant.
            if (c.written == "冊") swapped("ひゃくさつ", "ひゃっさつ");
            if (c.written == "週間") swapped("ひゃくしゅうかん", "ひゃっしゅうかん");
            add("counters swept", std::to_string(n) + c.written, reading, more);
        }
    }
    // Days counted, and days and minutes as spans (間).
    for (const std::uint64_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 24u, 30u, 100u, 1000u, 10000u}) {
        // The span is the counted days with かん after them, so 3 gives みっかかん. The two alternatives
        // below are written out in full, かん included, for the days where なな and きゅう are heard
        // beside しち and く.
        const std::string reading = daysCounted(n);
        std::vector<std::string> more;
        if (n == 17) more.push_back("じゅうななにちかん");
        if (n == 19) more.push_back("じゅうきゅうにちかん");
        add("counters swept", std::to_string(n) + "日間", reading + "かん", more);
    }
    for (const std::uint64_t n : {1u, 3u, 5u, 6u, 8u, 10u, 15u, 20u, 30u, 45u, 90u}) {
        // counterRules is used by position here and in the clock times: the hour must stay its
        // first entry and the minute its second. Five minutes give ごふん and then ごふんかん.
        add("counters swept", std::to_string(n) + "分間", counted(counterRules()[1], n) + "かん");
    }

    // Marks between and before numbers.
    for (const auto& [input, reading, more] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {"3～5", "さんからご", {}},
             {"10～20km", "じゅうからにじゅっきろめーとる", {"じゅうからにじゅっきろ"}},
             {"1〜2週間", "いちからにしゅうかん", {}},
             {"3×4", "さんかけるよん", {}},
             {"12÷3", "じゅうにわるさん", {}},
             {"2＋3", "にたすさん", {"にぷらすさん"}},
             {"2+3", "にたすさん", {"にぷらすさん"}},
             {"3－5", "さんからご", {}},
             {"5－3＝2", "ごひくさんいこーるに", {"ごひくさんわに"}},
             {"−3", "まいなすさん", {}},
             {"3×4＝12", "さんかけるよんいこーるじゅうに", {"さんかけるよんわじゅうに"}},
             {"2+3=5", "にたすさんいこーるご", {"にたすさんわご", "にぷらすさんいこーるご"}},
             {"10÷2=5", "じゅうわるにいこーるご", {"じゅうわるにわご"}},
             {"±5", "ぷらすまいなすご", {}},
             {"±0.5mm", "ぷらすまいなすぜろてんごみりめーとる", {"ぷらすまいなすぜろてんごみり"}},
             {"№5", "なんばーご", {}},
             {"No.3", "なんばーさん", {}},
             {"第3", "だいさん", {}},
             {"第10回", "だいじゅっかい", {}},
             {"第2章", "だいにしょー", {}},
             {"第4条", "だいよんじょー", {}},
             {"第7", "だいなな", {"だいしち"}},
             {"第9", "だいきゅう", {"だいく"}},
             {"第100号", "だいひゃくごー", {}},
             {"第1四半期", "だいいちしはんき", {}},
             {"1920×1080", "せんきゅうひゃくにじゅうかけるせんはちじゅう", {"せんきゅうひゃくにじゅうばいせんはちじゅう"}},
             {"2×2m", "にかけるにめーとる", {}},
         })
        add("marks", input, reading, more);
}

// Builds the whole list in a fixed order. Readings come from two sources: the rule functions for
// sweeps and samples, and kana written out by hand where the words around a number matter. Both
// spell the sound and not the usual orthography, so the particle は is written わ and long vowels
// take ー, as in きおんわまいなすさんど.
std::vector<Case> cases() {
    std::vector<Case> out;
    // The one way into the list, also handed on to besideNumbers. The kind is the name of the
    // class under which a case is counted, and it has to match a key of the floors in the test
    // letter for letter.
    const auto add = [&](const std::string& kind, const std::string& input, const std::string& reading,
                         const std::vector<std::string>& more = {}) {
        out.push_back({kind, input, reading, alsoHeard(reading, more)});
    };
    // Both ends are included, which makes 1001 cases, and the floor for this class is the same
    // number: each of them has to give the first reading.
    for (unsigned n = 0; n <= 1000; ++n) add("cardinal 0-1000", std::to_string(n), cardinal(n));

    // Draws are taken in order by the numbers to ten thousand and then by the larger ones. One
    // more draw in the first loop would therefore change every sampled large number, and with them
    // what their floors were set against.
    std::mt19937_64 draw(20261219);
    for (unsigned k = 0; k < 120; ++k) {
        // The remainder is 0 to 8999, so n runs from 1001, just past the full sweep above, to
        // 10,000.
        const unsigned n = 1001 + static_cast<unsigned>(draw() % 9000);
        const std::string reading = cardinal(n);
        add("cardinal to 10,000", std::to_string(n), reading);
        add("cardinal to 10,000", grouped(n, ","), reading);
        // One number in four is repeated in full-width digits, and these alternate between commas
        // and none, as k is or is not a multiple of eight. That gives 30 cases, to which the four
        // short ones below are added.
        if (k % 4 == 0) add("full-width digits", fullWidth(grouped(n, k % 8 == 0 ? "," : "")), reading);
    }
    // Each round thousand, for the changes at three and eight (さんぜん, はっせん), and hundreds after a
    // thousand that change likewise, such as 1300 and 8800.
    for (const unsigned n : {1000u, 2000u, 3000u, 4000u, 5000u, 6000u, 7000u, 8000u, 9000u, 10000u, 1300u, 3600u, 8800u, 6300u})
        add("cardinal to 10,000", grouped(n, ","), cardinal(n));
    for (const std::string n : {"7", "30", "600", "805"}) add("full-width digits", fullWidth(n), cardinal(std::stoull(n)));

    // Larger: the units of the grouping by 万, and a log-uniform sample to 兆.
    std::vector<std::uint64_t> large{10'000,         100'000,        1'000'000,         10'000'000,     100'000'000,
                                     1'000'000'000,  10'000'000'000, 100'000'000'000,   1'000'000'000'000,
                                     10'000'000'000'000, 20'000,     30'000'000,        80'000'000,     600'000'000,
                                     800'000'000,    11'000,         12'345'678,        100'010'000,    1'200'000'000'000,
                                     3'000'000'000'000, 8'000'000'000'000, 110'000,     1'001'000,      300'000};
    // Fills up to 60 numbers, so a fixed value added above takes the place of a drawn one and the
    // size of the class stays the same. The length is 5 to 13 digits, each as likely as another,
    // and thirteen digits reach 兆.
    while (large.size() < 60) {
        const unsigned length = 5 + static_cast<unsigned>(draw() % 9);
        std::uint64_t low = 1;
        for (unsigned k = 1; k < length; ++k) low *= 10;
        large.push_back(low + draw() % (9 * low));
    }
    for (const std::uint64_t n : large) {
        // Commas mark the digits as one amount, so the cardinal is the one reading given here. The
        // same number without them may be a code, and from thirteen digits on the reading digit by
        // digit is accepted too.
        add("larger, commas", grouped(n, ","), cardinal(n));
        // Thirteen digits or more with no commas are heard as a code too (a card's, a barcode's).
        const std::string plain = std::to_string(n);
        add("larger, plain", plain, cardinal(n), plain.size() >= 13 ? std::vector<std::string>{spelled(plain)} : std::vector<std::string>{});
    }
    // Written with the units in kanji, as papers and prices write them.
    const std::vector<std::pair<std::string, std::string>> withUnits{
        {"1万", "いちまん"},         {"3万", "さんまん"},         {"10万", "じゅうまん"},       {"100万", "ひゃくまん"},
        {"1000万", "いっせんまん"},  {"1億", "いちおく"},         {"6億", "ろくおく"},          {"8億", "はちおく"},
        {"10億", "じゅうおく"},      {"1兆", "いっちょー"},       {"8兆", "はっちょー"},        {"10兆", "じゅっちょー"},
        {"2兆", "にちょー"},         {"1兆2000億", "いっちょーにせんおく"}, {"3億5000万", "さんおくごせんまん"},
        {"1.5億", "いってんごおく"}, {"2.5万", "にてんごまん"},
    };
    // A thousand before 万 is いっせん and not the bare せん of 1,000円. One and eight take the stop
    // before 兆 (いっちょー, はっちょー) but not before 億 (いちおく, はちおく).
    for (const auto& [input, reading] : withUnits) add("larger, with units", input, reading);

    // Kept as text, since the digits are read as written: 3.0 as a floating-point value could not
    // be told from 3, and the zeros of 2.05 and 0.001 are spoken.
    for (const std::string d : {"3.14", "0.5", "2.05", "1.5", "8.2", "10.5", "6.7", "100.1", "12.34", "0.001", "1.25",
                                "3.0", "4.9", "9.99", "0.75", "20.5", "7.7", "1000.5"})
        add("decimals", d, decimal(d));
    // Written out by hand to show the join with what follows. One before the point is いっ, and a
    // decimal does not take the native words for people: 1.5人 is いってんごにん, though 1人 is ひとり.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"1.5倍", "いってんごばい"},
             {"0.5秒", "ぜろてんごびょう"},
             {"2.5時間", "にてんごじかん"},
             {"３．１４", "さんてんいちよん"},
             {"1.5人", "いってんごにん"},
         })
        add("decimals", input, reading);
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"-5", "まいなすご"},
             {"-1", "まいなすいち"},
             {"-10", "まいなすじゅう"},
             {"-3.5", "まいなすさんてんご"},
             {"-273", "まいなすにひゃくななじゅうさん"},
             {"-0.5", "まいなすぜろてんご"},
             {"-1,000", "まいなすせん"},
             {"気温は-3度", "きおんわまいなすさんど"},
         })
        add("negatives", input, reading);

    // Counters, 1 to 10 and a few larger.
    for (const Counter& c : counterRules()) {
        // The usual numbers, with 11, 14 and 20 to show that the last part of a number decides the
        // join. The lists below replace this one where it would give numbers that are not said.
        std::vector<unsigned> ns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 20, 100, 1000};
        // Hours stop at 24. 14, 17 and 19 are there because four, seven and nine have readings of
        // their own before 時 and keep them after ten.
        if (c.written == "時") ns = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 17, 19, 20, 24};
        if (c.written == "月") ns = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // 21 follows 20 to check that the native word for twenty does not spill over into the next
        // age.
        if (c.written == "歳") ns = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 20, 21, 100};
        if (c.written == "階") ns = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 20, 30, 100};
        for (const unsigned n : ns) {
            std::vector<std::string> more;
            if (c.written == "歳" && n == 20) more.push_back("にじゅっさい");
            if (c.written == "階" && n == 3) more.push_back("さんかい");
            // The class is named after the counter as written, so a counter added to the rules
            // makes a new class here and needs a floor of its own in the test.
            add(std::string("counter ") + c.written, std::to_string(n) + c.written, counted(c, n), more);
        }
    }
    // Larger numbers before the counters that count them.
    for (const Counter& c : counterRules()) {
        if (c.hundred.empty()) continue;
        // Chosen for their endings: 13, 16, 18, 101 and 108 end in digits that may change the
        // join, the others in tens, hundreds and thousands. 10000 ends in 万, where the stop does
        // not arise.
        for (const unsigned n : {13u, 16u, 18u, 30u, 40u, 45u, 70u, 90u, 101u, 108u, 300u, 600u, 800u, 3000u, 8000u, 10000u, 1001u})
            add("counters, larger", std::to_string(n) + c.written, counted(c, n));
    }
    // Other counters of the same kinds: k, s, t and h rows taking the stop,
    // h voiced after 三 (さんばい, さんびき, さんぞく, さんげん).
    const std::vector<std::pair<std::string, std::vector<std::pair<unsigned, std::string>>>> others{
        {"ヶ月", {{1, "いっかげつ"}, {2, "にかげつ"}, {3, "さんかげつ"}, {4, "よんかげつ"}, {6, "ろっかげつ"}, {8, "はっかげつ"}, {10, "じゅっかげつ"}}},
        {"週間", {{1, "いっしゅうかん"}, {3, "さんしゅうかん"}, {8, "はっしゅうかん"}, {10, "じゅっしゅうかん"}}},
        {"杯", {{1, "いっぱい"}, {2, "にはい"}, {3, "さんばい"}, {4, "よんはい"}, {6, "ろっぱい"}, {8, "はっぱい"}, {10, "じゅっぱい"}}},
        {"匹", {{1, "いっぴき"}, {2, "にひき"}, {3, "さんびき"}, {4, "よんひき"}, {6, "ろっぴき"}, {8, "はっぴき"}, {10, "じゅっぴき"}}},
        {"冊", {{1, "いっさつ"}, {2, "にさつ"}, {3, "さんさつ"}, {8, "はっさつ"}, {10, "じゅっさつ"}}},
        {"泊", {{1, "いっぱく"}, {2, "にはく"}, {3, "さんぱく"}, {6, "ろっぱく"}, {8, "はっぱく"}, {10, "じゅっぱく"}}},
        {"足", {{1, "いっそく"}, {2, "にそく"}, {3, "さんぞく"}, {4, "よんそく"}, {8, "はっそく"}, {10, "じゅっそく"}}},
        {"軒", {{1, "いっけん"}, {2, "にけん"}, {3, "さんげん"}, {4, "よんけん"}, {6, "ろっけん"}, {8, "はっけん"}, {10, "じゅっけん"}}},
        {"頭", {{1, "いっとー"}, {2, "にとー"}, {3, "さんとー"}, {8, "はっとー"}, {10, "じゅっとー"}}},
        {"倍", {{1, "いちばい"}, {2, "にばい"}, {3, "さんばい"}, {10, "じゅうばい"}, {100, "ひゃくばい"}}},
        {"秒", {{1, "いちびょう"}, {4, "よんびょう"}, {7, "ななびょう"}, {10, "じゅうびょう"}}},
        {"時間", {{1, "いちじかん"}, {4, "よじかん"}, {7, "しちじかん"}, {9, "くじかん"}, {10, "じゅうじかん"}, {24, "にじゅうよじかん"}}},
    };
    // These readings are typed in and not made by counted. For counters that are also swept, such
    // as 匹 and 時間, they check the same words by a second route.
    for (const auto& [written, readings] : others) {
        for (const auto& [n, reading] : readings) {
            std::vector<std::string> more;
            // For seven and nine hours the clock forms しち and く come first, and the ordinary なな
            // and きゅう are accepted as well.
            if (written == "時間" && (n == 7 || n == 9))
                more.push_back(n == 7 ? "ななじかん" : "きゅうじかん");
            if (written == "頭" && n == 3) more.push_back("さんどー");
            add("other counters", std::to_string(n) + written, reading, more);
        }
    }
    // Counted words in phrases: a span (間), an ordinal (第, 目), after (後).
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"第1回", "だいいっかい"},
             {"3人で", "さんにんで"},
             {"5個ずつ", "ごこずつ"},
             {"2日後", "ふつかご"},
             {"3日間", "みっかかん"},
             {"10日間", "とおかかん"},
             {"4年間", "よねんかん"},
             {"1人ずつ", "ひとりずつ"},
             {"8時から", "はちじから"},
             {"6本目", "ろっぽんめ"},
             {"1回目", "いっかいめ"},
             {"2人目", "ふたりめ"},
             {"3つ", "みっつ"},
             {"1日", "いちにち"},
             {"7日間", "なのかかん"},
             {"第3位", "だいさんい"},
             {"3番目", "さんばんめ"},
             {"1位", "いちい"},
             {"3度", "さんど"},
             {"25℃", "にじゅうごど"},
             {"12時間", "じゅうにじかん"},
             {"24時間365日", "にじゅうよじかんさんびゃくろくじゅうごにち"},
             {"2024年度", "にせんにじゅうよねんど"},
             {"4年生", "よねんせー"},
             {"4年目", "よねんめ"},
             {"1990年代", "せんきゅうひゃくきゅうじゅうねんだい"},
             {"7人目", "ななにんめ"},
             {"3日目", "みっかめ"},
             {"14日間", "じゅうよっかかん"},
             {"0人", "ぜろにん"},
             {"0円", "ぜろえん"},
             {"100万人", "ひゃくまんにん"},
             {"3億人", "さんおくにん"},
             {"1/3", "さんぶんのいち"},
             {"2/3", "さんぶんのに"},
             {"電話番号は090-1234-5678です", "でんわばんごーわぜろきゅうぜろいちにーさんよんごーろくななはちです"},
         })
        add("in phrases", input, reading);
    // Numbers in the sentences of calls, with the words around them.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"会議は3時からです", "かいぎわさんじからです"},
             {"参加者は5名です", "さんかしゃわごめーです"},
             {"2人で行きます", "ふたりでいきます"},
             {"10分後に", "じゅっぷんごに"},
             {"5分前", "ごふんまえ"},
             {"3ヶ月後", "さんかげつご"},
             {"約1,000人", "やくせんにん"},
             {"毎月15日", "まいつきじゅうごにち"},
             {"1時間半", "いちじかんはん"},
             {"2泊3日", "にはくみっか"},
             {"4人家族", "よにんかぞく"},
             {"1人当たり", "ひとりあたり"},
             {"12月31日まで", "じゅうにがつさんじゅういちにちまで"},
             {"8時半に", "はちじはんに"},
             {"6本のペン", "ろっぽんのぺん"},
             {"在庫は300個です", "ざいこわさんびゃっこです"},
         })
        add("in sentences", input, reading);
    // The days of a month, after the month.
    for (unsigned d = 1; d <= 31; ++d) {
        // Moves the month along with the day, so the months are covered without a second loop. All
        // 31 pairs are real dates: the 31st falls in month 1 + 31 % 12 = 8, the 30th in July and
        // the 29th in June.
        const unsigned m = 1 + d % 12;
        std::vector<std::string> more;
        // Made from the plain cardinal, which has なな for seven, while the first reading comes from
        // dayOfMonth. The 17th falls in June here, so ろくがつじゅうななにち is accepted.
        if (d == 17 || d == 27) more.push_back(month(m) + cardinal(d) + "にち");  // じゅうななにち
        add("counter 日 (a date)", std::to_string(m) + "月" + std::to_string(d) + "日", month(m) + dayOfMonth(d), more);
    }

    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"50%", "ごじゅっぱーせんと"},
             {"10%", "じゅっぱーせんと"},
             {"1%", "いちぱーせんと"},
             {"8%", "はちぱーせんと"},
             {"100%", "ひゃくぱーせんと"},
             {"3.5%", "さんてんごぱーせんと"},
             {"25%", "にじゅうごぱーせんと"},
             {"4%", "よんぱーせんと"},
             {"6%", "ろくぱーせんと"},
             {"0.1%", "ぜろてんいちぱーせんと"},
             {"７％", "ななぱーせんと"},
         }) {
        // The stop before ぱ is heard too (いっぱーせんと, ろっぱーせんと, ひゃっぱーせんと).
        std::vector<std::string> more;
        // The readings above are typed in whole, so the variant is made by changing the end of the
        // string and not by joined. Each pattern takes in the ぱ so that it matches at the join
        // alone: 0.1% ends in いちぱーせんと and also allows ぜろてんいっぱーせんと. 10% has the stop in its first
        // reading and matches none of them.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"いちぱ", "いっぱ"}, {"はちぱ", "はっぱ"},
                                       {"ろくぱ", "ろっぱ"}, {"ひゃくぱ", "ひゃっぱ"}})
            if (reading.ends_with(from + "ーせんと")) more.push_back(reading.substr(0, reading.size() - (from + "ーせんと").size()) + to + "ーせんと");
        add("percent", input, reading, more);
    }

    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"1万円", "いちまんえん"},
             {"3万円", "さんまんえん"},
             {"4万円", "よんまんえん"},
             {"10万円", "じゅうまんえん"},
             {"100万円", "ひゃくまんえん"},
             {"1000万円", "いっせんまんえん"},
             {"1億円", "いちおくえん"},
             {"2.5万円", "にてんごまんえん"},
             {"1万5000円", "いちまんごせんえん"},
             {"1億2000万円", "いちおくにせんまんえん"},
             {"1万2千円", "いちまんにせんえん"},
             {"1,000万円", "いっせんまんえん"},
             {"3千円", "さんぜんえん"},
             {"5百円", "ごひゃくえん"},
             {"7万円", "ななまんえん"},
             {"9万円", "きゅうまんえん"},
         })
        add("yen with 万", input, reading);

    // A currency sign stands before the number but is spoken after it, so ¥1,500 and 1,500円 share
    // one reading. Four is よ directly before 円 (¥4 is よえん), but よん in the list above, where 万
    // comes between them.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"¥1,500", "せんごひゃくえん"},
             {"1,500円", "せんごひゃくえん"},
             {"¥100", "ひゃくえん"},
             {"¥10,000", "いちまんえん"},
             {"3,980円", "さんぜんきゅうひゃくはちじゅうえん"},
             {"¥2,800", "にせんはっぴゃくえん"},
             {"1,000円", "せんえん"},
             {"8,000円", "はっせんえん"},
             {"¥300", "さんびゃくえん"},
             {"600円", "ろっぴゃくえん"},
             {"¥4", "よえん"},
             {"￥1,980", "せんきゅうひゃくはちじゅうえん"},
             {"12,345円", "いちまんにせんさんびゃくよんじゅうごえん"},
             {"価格は1,500円です", "かかくわせんごひゃくえんです"},
             {"$100", "ひゃくどる"},
             {"100ドル", "ひゃくどる"},
             {"€50", "ごじゅうゆーろ"},
             {"1,234,567円", "ひゃくにじゅうさんまんよんせんごひゃくろくじゅうななえん"},
             {"¥1,000,000", "ひゃくまんえん"},
             {"500円玉", "ごひゃくえんだま"},
         })
        add("money", input, reading);

    // The pairs are hour and minute. They include four, seven and nine on both sides of the colon,
    // where the hour and the minute differ in sound: 4:04 has よ for the hour and よん for the
    // minutes.
    for (const auto& [h, m] : std::vector<std::pair<unsigned, unsigned>>{
             {14, 30}, {9, 5}, {10, 0}, {7, 45}, {0, 15}, {12, 0}, {4, 10}, {8, 8}, {6, 6}, {3, 3}, {1, 1}, {11, 11},
             {9, 40}, {17, 20}, {23, 59}, {4, 4}, {19, 7}, {21, 9}}) {
        // Minutes are padded to two digits and hours are not, as clock times are usually written:
        // 9 and 5 give 9:05.
        const std::string written = std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
        std::vector<std::string> more;
        // Half past is also heard as はん, so 14:30 may be じゅうよじはん. The hour comes from the first
        // entry of counterRules.
        if (m == 30) more.push_back(counted(counterRules()[0], h) + "はん");
        // Midnight is also heard as ぜろじ. The single midnight pair has fifteen minutes, so counted
        // is not asked for zero minutes; a pair of 0 and 0 added to the list would do that.
        if (h == 0) more.push_back("ぜろじ" + counted(counterRules()[1], m));
        add("clock times", written, clock(h, m), more);
    }
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"9時半", "くじはん"},
             {"4時半", "よじはん"},
             {"午後3時", "ごごさんじ"},
             {"午前7時30分", "ごぜんしちじさんじゅっぷん"},
             {"14時", "じゅうよじ"},
             {"9時15分", "くじじゅうごふん"},
         })
        add("clock times", input, reading);

    // The readings of full dates are put together from the same three functions, so 2024年3月5日 and
    // 2024/3/5 are held to one string. The years of an era are written out, and a weekday in
    // brackets is expected in full, (火) as かよーび.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"2024年3月5日", year(2024) + month(3) + dayOfMonth(5)},
             {"2024/3/5", year(2024) + month(3) + dayOfMonth(5)},
             {"2023年12月24日", year(2023) + month(12) + dayOfMonth(24)},
             {"2019年4月1日", year(2019) + month(4) + dayOfMonth(1)},
             {"1999年9月9日", year(1999) + month(9) + dayOfMonth(9)},
             {"2027/7/7", year(2027) + month(7) + dayOfMonth(7)},
             {"2024/04/14", year(2024) + month(4) + dayOfMonth(14)},
             {"2000年1月20日", year(2000) + month(1) + dayOfMonth(20)},
             {"1989年", year(1989)},
             {"2014年", year(2014)},
             {"2017年", year(2017)},
             {"令和6年", "れーわろくねん"},
             {"平成31年4月30日", "へーせーさんじゅういちねんしがつさんじゅうにち"},
             {"昭和64年", "しょうわろくじゅうよねん"},
             {"3月5日(火)", "さんがついつかかよーび"},
         })
        add("dates", input, reading);

    // When the counter is written once, the first number stays bare and only the last one joins
    // with it: 1～2時間 is いちからにじかん. When both ends carry their own, both are read with it, as in
    // くじからじゅうしちじ. A plain hyphen between two numbers before a counter is a range too, not a minus.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"3〜5人", "さんからごにん"},
             {"10〜20個", "じゅうからにじゅっこ"},
             {"1～2時間", "いちからにじかん"},
             {"5-10人", "ごからじゅうにん"},
             {"100〜200円", "ひゃくからにひゃくえん"},
             {"9時〜17時", "くじからじゅうしちじ"},
             {"3〜4本", "さんからよんほん"},
             {"2〜3回", "にからさんかい"},
             {"10〜20分", "じゅうからにじゅっぷん"},
             {"1〜3本", "いちからさんぼん"},
             {"9:00〜17:00", "くじからじゅうしちじ"},
             {"3月5日〜7日", "さんがついつかからなのか"},
             {"午前0時", "ごぜんれーじ"},
         })
        add("ranges", input, reading);

    // Telephone numbers are read digit by digit, with two and five drawn out (にー, ごー) and nothing
    // said for the hyphens, as the sentence with 090-1234-5678 above spells out.
    for (const std::string phone : {"03-1234-5678", "090-1234-5678", "0120-123-456", "06-6123-4567", "045-987-6543",
                                    "080-2468-1357"})
        add("telephone", phone, spelled(phone));
    besideNumbers(add);
    return out;
}

// Where ours is neither the books' reading nor one heard, by reason.
std::map<std::string, std::string> faultsLeft() { return {}; }

// Reads the whole list once and judges it by class. Many floors equal the size of their class, so
// there no case may slip to a second reading: 254 is twice 120 samples and 14 fixed numbers.
// Others leave room, such as 47 of 60 for the larger numbers with commas. Adding or removing
// cases, or changing the order of the draws, means going over the floors again.
TEST(JapaneseNumberReadings, AgreeWithReadingsMadeByRuleClassByClass) {
    // Checked before the Reader is built, so a machine without the dictionary reports the test as
    // skipped and not as failed.
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "mecab-ipadic-utf8 missing";
    const Reader reader;
    // Signs the voice says nothing for, if they reach the phonemes.
    const std::initializer_list<std::string_view> unsaidSigns{"=", "/", "+", "%", "×", "÷", "±", "⁄", "№", "℃", "°", "²", "～", "〜", "−", "－", "＝", "＋"};
    const std::vector<Case> all = cases();
    // Empty at present, so no disagreement is excused by a listed reason.
    const std::map<std::string, std::string> left = faultsLeft();
    // Agreement with the books' first reading each class must keep; the rest
    // is a reading also heard or listed above.
    const std::map<std::string, std::size_t> floors{
        {"cardinal 0-1000", 1001},
        {"cardinal to 10,000", 254},
        {"full-width digits", 34},
        {"larger, commas", 47},
        {"larger, plain", 40},
        {"larger, with units", 17},
        {"decimals", 23},
        {"negatives", 8},
        {"counter 時", 17},
        {"counter 分", 15},
        {"counter 人", 15},
        {"counter 月", 12},
        {"counter 年", 14},
        {"counter 円", 15},
        {"counter 個", 15},
        {"counter 本", 15},
        {"counter 回", 15},
        {"counter 件", 15},
        {"counter 枚", 15},
        {"counter 台", 15},
        {"counter 社", 15},
        {"counter 名", 15},
        {"counter 歳", 14},
        {"counter 階", 15},
        {"counters, larger", 238},
        {"other counters", 69},
        {"in phrases", 36},
        {"counter 日 (a date)", 29},
        {"percent", 9},
        {"yen with 万", 16},
        {"money", 20},
        {"clock times", 23},
        {"dates", 13},
        {"ranges", 12},
        {"in sentences", 16},
        {"telephone", 6},
        {"units after numbers", 391},
        {"decimals before units", 20},
        {"fractions", 50},
        {"counters swept", 697},
        {"marks", 24},
    };
    nimbrel::testing::japanese::expectReadingsByClass(reader, "Japanese numbers", all, left, floors, unsaidSigns);
}

}  // namespace japaneseNumberReadingsTests
