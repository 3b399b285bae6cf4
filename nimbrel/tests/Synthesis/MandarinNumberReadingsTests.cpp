// How Mandarin numbers are said on the program's path (the front end's own
// number reading, the shared normaliser, then segmentation, pinyin and tone
// sandhi), class by class: every cardinal to 1000, a fixed-seed sample to ten
// thousand and larger ones to 万亿 written plain, with commas and in
// full-width digits; the tone of 一 and third-tone sandhi inside numbers and
// before measure words, ordinals, 二 against 两, decimals, percentages,
// negatives, fractions, money, clock times, dates, years, ranges and numbers
// said digit by digit. The expected pinyin, with the tones as said, comes
// from the rule set written from the grammar (MandarinNumberRules.hpp), or
// is written by hand by those rules; where ours parts from it, the reason is
// listed.

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/MandarinReadings.hpp"
#include "nimbrel/tests/support/MandarinNumberRules.hpp"
#include "nimbrel/tests/support/MandarinTables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace MandarinNumberReadingsTests {

using namespace nimbrel;
using nimbrel::testing::mandarin::Alternatives;
using nimbrel::testing::mandarin::bare;
using nimbrel::testing::mandarin::saidAs;
using namespace nimbrel::testing::mandarin::rules;


// Writes n in decimal with a comma before each group of three digits counted from the right.
// Working from the right keeps the positions still to be visited valid while the string grows:
// 1000500 becomes "1000,500" at position 4 and then "1,000,500" at position 1. Below 1000 the loop
// never runs, and 100000 gets no comma in front because position 0 is excluded.
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // The position is signed on purpose: a one-digit number starts at -2, and the last step of the
    // loop may go below zero. With an unsigned type both would wrap to a huge index and the insert
    // would throw.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// Turns ASCII digits into their full-width forms, U+FF10 to U+FF19, and passes every other byte
// through unchanged, so bytes of text that is already UTF-8 would survive. It exists to feed the
// normaliser the same number in a second script.
std::string fullWidth(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        if (c < '0' || c > '9') {
            out += c;
            continue;
        }
        // The ten full-width digits are consecutive code points, so the digit's value is simply
        // added to that of the full-width zero. The three lines after it write the code point as
        // three UTF-8 bytes: for '5' it is 0xFF15, which gives EF, BC and 95.
        const unsigned code = 0xFF10u + static_cast<unsigned>(c - '0');
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// ---------------------------------------------------------------------------
// What stands beside numbers: units and measure words, fractions and
// decimals before them, marks.

// The same number before either of two names of one measure whose first
// syllables share a tone (公里 and 千米), the names as alternatives.
std::string measuredEither(std::uint64_t n, const std::string& measure, const std::string& other, Two two = Two::liang) {
    // Splits a reading into its syllables at blanks. The blank added at the end flushes the last
    // syllable, which would otherwise be lost, and the check for an empty token means that doubled
    // blanks add nothing.
    const auto tokens = [](const std::string& reading) {
        std::vector<std::string> out;
        std::string token;
        for (const char c : reading + " ") {
            if (c != ' ') token += c;
            else if (!token.empty()) out.push_back(std::exchange(token, {}));
        }
        return out;
    };
    // Both readings are built in full and cut apart afterwards, so the alternatives carry whatever
    // tones measured gives them in context, not the bare ones passed in as arguments.
    const std::vector<std::string> first = tokens(measured(n, measure, two)), second = tokens(measured(n, other, two));
    const std::size_t own = measureSyllables(measure).size(), otherOwn = measureSyllables(other).size();
    std::string out;
    // The number's own syllables are taken from the first reading alone. That holds only because
    // both measures open on the same tone, so a tone change at the end of the number comes out
    // alike for the two. A pair such as mi3 and gong1 would need separate readings of the number
    // as well.
    for (std::size_t k = 0; k + own < first.size(); ++k) out += first[k] + " ";
    // Joins the syllables from a given index to the end with single blanks. The index is the
    // reading's length less the measure's own syllable count, so a reading must end in exactly as
    // many syllables as measureSyllables reports for its measure.
    const auto join = [](const std::vector<std::string>& t, std::size_t from) {
        std::string s;
        for (std::size_t k = from; k < t.size(); ++k) s += (s.empty() ? "" : " ") + t[k];
        return s;
    };
    // The result is the shared number followed by a group with both names. For 5 with gong1 li3
    // and qian1 mi3 that is "wu3 (gong1 li3|qian1 mi3)", the same notation the tables written by
    // hand use further down.
    return out + "(" + join(first, first.size() - own) + "|" + join(second, second.size() - otherOwn) + ")";
}

// One measure to be swept after many numbers. The fields are filled by position, so a row that
// gives another name has to spell out the choice of 二 or 两 before it, even when that is the
// default.
struct MeasureRule {
    // The written form is put directly after the digits with no blank between them. The said form
    // is pinyin, or Latin letters where the unit is spoken as its letters, as for GB.
    std::string written, said;
    // Passed on to measured to settle how a 2 before this measure is said. Rows that leave it out
    // ask for 两; the temperature signs and GB ask for either.
    Two two = Two::liang;
    std::string alsoSaid{};  // another name heard as much (千米 for 公里, 度 for 摄氏度)
};

// The measures addBesideNumbers sweeps, built on the first call and handed out by reference after
// that. A unit sign may have two names, since km can be said 公里 or 千米, but a measure written in
// hanzi has just the one it is written with. Where a second name is given, it must open on the
// same tone as the first, because measuredEither takes the number's syllables from one reading
// only.
const std::vector<MeasureRule>& measureRules() {
    static const std::vector<MeasureRule> rules{
        {"km", "gong1 li3", Two::liang, "qian1 mi3"}, {"m", "mi3"},       {"cm", "li2 mi3"},
        {"mm", "hao2 mi3"},                          {"kg", "qian1 ke4", Two::liang, "gong1 jin1"},
        {"g", "ke4"},                                {"mg", "hao2 ke4"},  {"L", "sheng1"},
        {"mL", "hao2 sheng1"},                       {"°C", "she4 shi4 du4", Two::either, "du4"},
        {"℃", "she4 shi4 du4", Two::either, "du4"},  {"GB", "GB", Two::either},
        {"km/h", "gong1 li3 mei3 xiao3 shi2", Two::liang, "qian1 mi3 mei3 xiao3 shi2"},
        {"m²", "ping2 fang1 mi3"},                   {"公里", "gong1 li3"}, {"米", "mi3"},
        {"厘米", "li2 mi3"},                         {"千克", "qian1 ke4"}, {"公斤", "gong1 jin1"},
        {"克", "ke4"},                               {"升", "sheng1"},     {"毫升", "hao2 sheng1"},
        {"元", "yuan2"},                             {"块", "kuai4"},      {"美元", "mei3 yuan2"},
        {"欧元", "ou1 yuan2"},                       {"小时", "xiao3 shi2"}, {"分钟", "fen1 zhong1"},
        {"秒", "miao3"},
    };
    return rules;
}

// Appends the cases where something stands beside the number: units, temperatures below zero,
// fractions, decimals, marks, scores and versions. Readings for the swept measures come from the
// rule set, while the tables hold readings written out by hand.
void addBesideNumbers(std::vector<Case>& out) {
    // A fixed seed makes each run test the same numbers, and the sequence of this engine is laid
    // down by the C++ standard. The draws are reduced with % because the standard's distributions
    // may differ between libraries. All draws in this function share the one engine, so adding a
    // measure or another draw shifts the samples after it.
    std::mt19937_64 draw(20261220);
    // Picks the number of digits first, one to five, and then a number of that length, so that
    // short numbers turn up as often as long ones. For three digits low is 100 and the draw adds 0
    // to 899, giving 100 to 999; a zero is never drawn.
    const auto sample = [&] {
        const unsigned length = 1 + static_cast<unsigned>(draw() % 5);
        std::uint64_t low = 1;
        for (unsigned k = 1; k < length; ++k) low *= 10;
        return low + draw() % (9 * low);
    };
    for (const MeasureRule& m : measureRules()) {
        // The fixed numbers cover the spots where readings change: 1 and 2 before a measure, the
        // third tones of 5 and 9, ten on its own, 2 inside 22, and each round unit up to ten
        // thousand. With the four samples added, every measure is tried with twenty numbers.
        std::vector<std::uint64_t> ns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 22, 100, 1000, 10000};
        for (unsigned k = 0; k < 4; ++k) ns.push_back(sample());
        for (const std::uint64_t n : ns) {
            // An empty second name selects the single reading. For L the result is what measured
            // returns, while for km it is a reading with both names in a group.
            const std::string reading = m.alsoSaid.empty() ? measured(n, m.said, m.two) : measuredEither(n, m.said, m.alsoSaid, m.two);
            out.push_back({"units after numbers", std::to_string(n) + m.written, reading});
        }
    }
    // Percentages swept: 百分之 before the number.
    for (const std::uint64_t n : {2u, 3u, 7u, 10u, 11u, 15u, 30u, 45u, 60u, 80u, 1000u})
        out.push_back({"units after numbers", std::to_string(n) + "%", "bai3 fen1 zhi1 " + cardinal(n)});
    // Written forms the sweep doesn't reach: a blank before the unit, full-width digits and
    // letters, the single sign ㎡, ml in small letters, and numbers already in hanzi. The last kind
    // must keep the 两 or 二 that was written, as in 两米, where 两 takes tone 2 before the third tone
    // of 米.
    for (const auto& [input, reading] : std::vector<std::pair<std::string, std::string>>{
             {"5 km", measured(5, "gong1 li3") }, {"１２ＧＢ", measured(12, "GB")},
             {"3kg", measuredEither(3, "qian1 ke4", "gong1 jin1")},
             {"50㎡", measured(50, "ping2 fang1 mi3")}, {"500ml", measured(500, "hao2 sheng1")},
             {"两公里", "liang3 gong1 li3"}, {"二十二公斤", "er4 shi2 er4 gong1 jin1"}, {"两千克", "liang3 qian1 ke4"},
             {"两米", "liang2 mi3"}, {"两个小时", "liang3 ge4 xiao3 shi2"}, {"22kg", "er4 shi2 er4 (qian1 ke4|gong1 jin1)"},
             {"2000米", "liang3 qian1 mi3"}, {"200克", "(er4|liang3) bai3 ke4"}, {"12元", "shi2 er4 yuan2"},
         })
        out.push_back({"units after numbers", input, reading});

    // Below zero: 零下 before a temperature, 负 heard too.
    for (const auto& [input, number] : std::vector<std::pair<std::string, std::string>>{
             {"-5°C", "wu3"}, {"-10℃", "shi2"}, {"−3℃", "san1"}, {"-2°C", "(er4|liang3)"}, {"-0.5℃", "ling2 dian[23] wu3"}})
        out.push_back({"below zero", input, "(ling2 xia4|fu4) " + number + " (she4 shi4 du4|du4)"});

    // In these readings [23] takes either tone. 点 before 五 may be said with tone 2 or 3, since
    // third tones meet there, but before 一, 二 or 八 it is plainly dian3. The digit before a unit
    // changes in the same way: 2.5米 ends in wu2 mi3, while 1.5公里 keeps wu3 before gong1.
    const std::vector<std::pair<std::string, std::string>> decimals{
        {"1.5公里", "yi1 dian[23] wu3 gong1 li3"},
        {"1.5km", "yi1 dian[23] wu3 (gong1 li3|qian1 mi3)"},
        {"0.5kg", "ling2 dian[23] wu3 (qian1 ke4|gong1 jin1)"},
        {"2.5米", "er4 dian[23] wu2 mi3"},
        {"36.5℃", "san1 shi2 liu4 dian[23] wu3 (she4 shi4 du4|du4)"},
        {"0.8%", "bai3 fen1 zhi1 ling2 dian3 ba1"},
        {"1.5小时", "yi1 dian[23] wu2 xiao3 shi2"},
        {"2.5GB", "er4 dian[23] wu3 GB"},
        {"0.3秒", "ling2 dian3 san1 miao3"},
        {"9.9元", "jiu[23] dian[23] jiu3 yuan2"},
        {"3.5升", "san1 dian[23] wu3 sheng1"},
        {"1.2m", "yi1 dian3 er4 mi3"},
        {"12.5cm", "shi2 er4 dian[23] wu3 li2 mi3"},
        {"0.5mm", "ling2 dian[23] wu3 hao2 mi3"},
        {"1/2小时", "er4 fen1 zhi1 yi1 xiao3 shi2"},
        {"3/4公里", "si4 fen1 zhi1 san1 gong1 li3"},
        {"四分之三公里", "si4 fen1 zhi1 san1 gong1 li3"},
        {"2/3", "san1 fen1 zhi1 er4"},
        {"5/8", "ba1 fen1 zhi1 wu3"},
        {"1/5", "wu3 fen1 zhi1 yi1"},
        {"7/10", "shi2 fen1 zhi1 qi1"},
        {"1/1000", "yi4 qian1 fen1 zhi1 yi1"},
        {"0.5", "ling2 dian[23] wu3"},
        {"1.25美元", "yi1 dian3 er4 wu2 mei3 yuan2"},
    };
    for (const auto& [input, reading] : decimals) out.push_back({"fractions and decimals before units", input, reading});
    // One fraction for each denominator from 2 to 12. Starting at 2 matters, because with 1 the
    // remainder below would be taken by zero.
    for (unsigned whole = 2; whole <= 12; ++whole) {
        // The numerator stays between 1 and one less than the denominator: for 4 the draw gives 0
        // to 2, so 1 to 3. Nothing is reduced, so 2/4 would be expected as it is written.
        const unsigned part = 1 + static_cast<unsigned>(draw() % (whole - 1));
        // The order turns round between writing and speech: the denominator is said first, so 3/4
        // is si4 fen1 zhi1 san1.
        out.push_back({"fractions and decimals before units", std::to_string(part) + "/" + std::to_string(whole),
                       cardinal(whole) + " fen1 zhi1 " + cardinal(part)});
    }

    // The same dash is read by what surrounds it. In 5-3=2 the equals sign makes it a subtraction,
    // jian3, whereas the bare 3-5 among the ranges is dao4. In 2×2米 the first 2 is a plain factor,
    // er4, and the second is counted by 米, hence liang2.
    const std::vector<std::pair<std::string, std::string>> marks{
        {"3~5", "san1 dao4 wu3"},
        {"3～5", "san1 dao4 wu3"},
        {"3~5km", "san1 dao4 wu3 (gong1 li3|qian1 mi3)"},
        {"10～20公斤", "shi2 dao4 er4 shi2 gong1 jin1"},
        {"3×4", "san1 cheng2 si4"},
        {"12÷3", "shi2 er4 chu2 yi3 san1"},
        {"2+3", "er4 jia1 san1"},
        {"2＋3", "er4 jia1 san1"},
        {"2+3=5", "er4 jia1 san1 deng3 yu2 wu3"},
        {"5−3=2", "wu[23] jian3 san1 deng3 yu2 er4"},
        {"5-3=2", "wu[23] jian3 san1 deng3 yu2 er4"},
        {"3×4=12", "san1 cheng2 si4 deng3 yu2 shi2 er4"},
        {"10÷2=5", "shi2 chu2 yi3 er4 deng3 yu2 wu3"},
        {"±5", "zheng4 fu4 wu3"},
        {"±0.5mm", "zheng4 fu4 ling2 dian[23] wu3 hao2 mi3"},
        {"第3", "di4 san1"},
        {"第2章", "di4 er4 zhang1"},
        {"第10", "di4 shi2"},
        {"第100名", "di4 yi4 bai3 ming2"},
        {"1920×1080", cardinal(1920) + " cheng2 " + cardinal(1080)},
        {"2×2米", "er4 cheng2 liang2 mi3"},
    };
    for (const auto& [input, reading] : marks) out.push_back({"marks", input, reading});

    // A colon between numbers of a score or a ratio is 比 where a word says
    // so; a version's number is a decimal, its Latin name as written.
    const std::vector<std::pair<std::string, std::string>> scores{
        {"比分3:2", "bi3 fen1 san1 bi3 er4"},
        {"比分是2:2", "bi3 fen1 shi4 er4 bi3 er4"},
        {"以3:1获胜", "yi3 san1 bi3 yi1 huo4 sheng4"},
        {"比例为1:1", "bi3 li4 wei2 yi1 bi3 yi1"},
        {"2:0战胜对手", "er4 bi3 ling2 zhan4 sheng4 dui4 shou3"},
        {"赔率1:3", "pei2 lv4 yi1 bi3 san1"},
        {"3比2", "san1 bi3 er4"},
        {"5G网络", "wu3 g wang3 luo4"},
        {"4K电视", "si4 k dian4 shi4"},
        {"3D打印", "san1 d da3 yin4"},
        {"2.0版本", "er4 dian3 ling2 ban[23] ben3"},
        {"版本2.10", "ban[23] ben3 er4 dian3 yi1 ling2"},
        {"v3.10", "v san1 dian3 yi1 ling2"},
        {"长3.10米", "chang2 san1 dian3 yi1 mi3"},
        {"第2版", "di4 er4 ban3"},
        {"Windows 10", "windows shi2"},
        {"iPhone 15", "iphone shi2 wu3"},
        {"Python 3.10", "python san1 dian3 yi1 ling2"},
    };
    for (const auto& [input, reading] : scores) out.push_back({"scores, ratios and versions", input, reading});
}

// Builds the full list, each case being a class, the text as written and the expected reading. The
// class is a plain string that the floors in the test use as their key, so both places must spell
// it alike. Any row added here also calls for a higher floor there.
std::vector<Case> cases() {
    std::vector<Case> out;
    // Both ends are included, which makes 1001 cases, the floor of this class.
    for (unsigned n = 0; n <= 1000; ++n) out.push_back({"cardinal 0-1000", std::to_string(n), cardinal(n)});

    // This engine is separate from the one in addBesideNumbers, so a change to the draws in one
    // function leaves the samples of the other as they were.
    std::mt19937_64 draw(20261219);
    for (unsigned k = 0; k < 200; ++k) {
        // The remainder runs from 0 to 8999, so n lies between 1001 and 10000 with both ends
        // possible.
        const std::uint64_t n = 1001 + draw() % 9000;
        // Odd rounds are written with commas and even ones plain, so half of the 200 samples test
        // each form against the same kind of reading.
        out.push_back({"cardinal 1001-10000", k % 2 ? grouped(n) : std::to_string(n), cardinal(n)});
    }

    // Larger ones: places skipped, two of a unit, ten leading and inside,
    // then drawn log-uniform up to ten thousand 亿.
    std::vector<std::uint64_t> large{10005,        100005,         10100,          1000500,       100005000,
                                     100000005,    1000000000000,  100000000,      20000,         200000000,
                                     2000000000000, 220000,        110000,         1100000,       101000,
                                     10010,        120000,         1000010000,     3000000000005, 12000,
                                     22000,        10000000,       10005000,       1000000010,    100010000000,
                                     210000,       1010000,        2200000000,     102000000,     1000000000001};
    // The thirty numbers listed above are filled up to ninety. The loop counts what was kept and
    // not what was drawn, so a number that is skipped below gets replaced and the class keeps its
    // full size, which its floor relies on.
    while (large.size() < 90) {
        // Five to thirteen digits. At thirteen, low is 10 to the power of 12 and the largest
        // number is just under 10 to the power of 13, far inside 64 bits, so neither the product
        // nor the sum can overflow.
        const unsigned length = 5 + static_cast<unsigned>(draw() % 9);
        std::uint64_t low = 1;
        for (unsigned k = 1; k < length; ++k) low *= 10;
        const std::uint64_t n = low + draw() % (9 * low);
        // Eleven digits opening 13 to 19 are a mobile's number (kept decision).
        if (length == 11 && n / 1000000000 >= 13) continue;
        large.push_back(n);
    }
    // Each number goes in three times with one expected reading, under a class of its own for each
    // way of writing it. A failure in one class alone then points at the handling of commas or of
    // full-width digits, not at the cardinal itself.
    for (const std::uint64_t n : large) {
        out.push_back({"larger, plain", std::to_string(n), cardinal(n)});
        out.push_back({"larger, commas", grouped(n), cardinal(n)});
        out.push_back({"larger, full-width", fullWidth(std::to_string(n)), cardinal(n)});
    }

    // Written in hanzi: the same readings with no normaliser in between.
    const std::vector<std::pair<std::string, std::string>> hanzi{
        {"一千零五", "yi4 qian1 ling2 wu3"},
        {"一万零一百", "yi2 wan4 ling2 yi[14] bai3"},
        {"十万零五", "shi2 wan4 ling2 wu3"},
        {"一百一十", "yi4 bai3 yi[14] shi2"},
        {"两百", "liang2 bai3"},
        {"二百", "er4 bai3"},
        {"两千", "liang3 qian1"},
        {"两万", "liang3 wan4"},
        {"二十二", "er4 shi2 er4"},
        {"三百五十", "san1 bai[23] wu3 shi2"},
        {"一亿零五千", "yi2 yi4 ling2 wu3 qian1"},
        {"一万亿", "yi2 wan4 yi4"},
        {"九千九百九十九", "jiu3 qian1 jiu2 bai[23] jiu3 shi2 jiu3"},
        {"两千零二十四", "liang3 qian1 ling2 er4 shi2 si4"},
    };
    for (const auto& [input, reading] : hanzi) out.push_back({"written in hanzi", input, reading});
    // These five share their class with the longer table of decimals further down; together they
    // make the 33 its floor asks for. The temperature here accepts 负 alone, while the cases below
    // zero in addBesideNumbers take 零下 or 负.
    const std::vector<std::pair<std::string, std::string>> more{
        {"3万5千", "san1 wan4 wu3 qian1"},
        {"1.2万", "yi1 dian3 er4 wan4"},
        {"3.5亿", "san1 dian[23] wu3 yi4"},
        {"1,000,000", "yi4 bai3 wan4"},
        {"-5℃", "fu4 wu3 she4 shi4 du4"},
    };
    for (const auto& [input, reading] : more) out.push_back({"decimals and negatives", input, reading});

    // When it counts, 一 is yi2 before a fourth tone and before 个, and yi4 before the other tones,
    // as in yi2 ci4 and yi4 ben3. As a digit or a place in a series it stays yi1. Many rows come
    // in pairs, digits and hanzi, to show that both routes agree. 1路公交车 and 一路小跑 look alike but
    // differ: the first names a bus route, the second is a set phrase.
    const std::vector<std::pair<std::string, std::string>> yi{
        // Counted: 一 changes by what follows.
        {"1个", "yi2 ge4"},
        {"1本", "yi4 ben3"},
        {"1次", "yi2 ci4"},
        {"1天", "yi4 tian1"},
        {"1年", "yi4 nian2"},
        {"1张纸", "yi4 zhang1 zhi3"},
        {"一个", "yi2 ge4"},
        {"一本书", "yi4 ben3 shu1"},
        {"一次", "yi2 ci4"},
        {"100个", "yi4 bai3 ge4"},
        {"1000人", "yi4 qian1 ren2"},
        {"10000元", "yi2 wan4 yuan2"},
        {"1亿", "yi2 yi4"},
        // Inside and at the end of a number it is a digit.
        {"11个", "shi2 yi1 ge4"},
        {"21本", "er4 shi2 yi1 ben3"},
        {"101个", "yi4 bai3 ling2 yi1 ge4"},
        {"一百", "yi4 bai3"},
        {"一千", "yi4 qian1"},
        {"一万", "yi2 wan4"},
        {"十一", "shi2 yi1"},
        // Naming a place in a series, it keeps tone 1.
        {"第一", "di4 yi1"},
        {"第1", "di4 yi1"},
        {"1楼", "yi1 lou2"},
        {"一楼", "yi1 lou2"},
        {"1号", "yi1 hao4"},
        {"一号", "yi1 hao4"},
        {"1年级", "yi1 nian2 ji2"},
        {"一年级", "yi1 nian2 ji2"},
        {"1等座", "yi1 deng3 zuo4"},
        {"一等座", "yi1 deng3 zuo4"},
        {"1季度", "yi1 ji4 du4"},
        {"一季度", "yi1 ji4 du4"},
        {"1班", "yi1 ban1"},
        {"第一期", "di4 yi1 qi1"},
        {"第1期", "di4 yi1 qi1"},
        {"一流", "yi1 liu2"},
        {"1月", "yi1 yue4"},
        {"1号线", "yi1 hao4 xian4"},
        {"第1名", "di4 yi1 ming2"},
        {"1单元", "yi1 dan1 yuan2"},
        // Third tones inside numbers.
        {"五百", "wu2 bai3"},
        {"500", "wu2 bai3"},
        {"九百九十九", "jiu2 bai[23] jiu3 shi2 jiu3"},
        {"99", "jiu3 shi2 jiu3"},
        {"550", "wu2 bai[23] wu3 shi2"},
        {"5本", "wu2 ben3"},
        {"9把", "jiu2 ba3"},
        {"五五", "wu2 wu3"},
        {"一五五九", "yi1 wu[23] wu[23] jiu3"},
        // More measure words of each tone, and more that name.
        {"1块钱", "yi2 kuai4 qian2"},
        {"1条", "yi4 tiao2"},
        {"1件", "yi2 jian4"},
        {"1位", "yi2 wei4"},
        {"1只", "yi4 zhi1"},
        {"1辆车", "yi2 liang4 che1"},
        {"1杯", "yi4 bei1"},
        {"1碗", "yi4 wan3"},
        {"1种", "yi4 zhong3"},
        {"1小时", "yi4 xiao3 shi2"},
        {"1分钟", "yi4 fen1 zhong1"},
        {"1公里", "yi4 gong1 li3"},
        {"1米", "yi4 mi3"},
        {"1倍", "yi2 bei4"},
        {"1岁", "yi2 sui4"},
        {"1家", "yi4 jia1"},
        {"1万个", "yi2 wan4 ge4"},
        {"1000多人", "yi4 qian1 duo1 ren2"},
        {"11万", "shi2 yi1 wan4"},
        {"31号", "san1 shi2 yi1 hao4"},
        {"1号楼", "yi1 hao4 lou2"},
        {"1路公交车", "yi1 lu4 gong1 jiao1 che1"},
        {"一路小跑", "yi2 lu4 xiao2 pao3"},
        {"一路顺风", "yi2 lu4 shun4 feng1"},
        {"1级标题", "yi1 ji2 biao1 ti2"},
        {"一等奖", "yi1 deng2 jiang3"},
        {"1月份", "yi1 yue4 fen4"},
        {"初一", "chu1 yi1"},
        {"555", "wu2 bai[23] wu3 shi2 wu3"},
        {"5505", "wu3 qian1 wu2 bai3 ling2 wu3"},
        {"5点", "wu2 dian3"},
        {"5秒", "wu2 miao3"},
        {"9种", "jiu2 zhong3"},
        {"5米", "wu2 mi3"},
        {"200本", "(er4|liang2) bai2 ben3"},
        {"５本", "wu2 ben3"},
    };
    for (const auto& [input, reading] : yi) out.push_back({"one and third tones", input, reading});

    // After 第 a lone 一 keeps tone 1, and so does one that ends the number, as in 第101. One that
    // multiplies a unit still changes: 第一百 has yi4 bai3 and 第1万 has yi2 wan4. 2 after 第 is er4
    // even before a measure word, so 第2个 differs from 2个.
    const std::vector<std::pair<std::string, std::string>> ordinals{
        {"第21", "di4 er4 shi2 yi1"},
        {"第二十一", "di4 er4 shi2 yi1"},
        {"第一百", "di4 yi4 bai3"},
        {"第100名", "di4 yi4 bai3 ming2"},
        {"第2名", "di4 er4 ming2"},
        {"第5章", "di4 wu3 zhang1"},
        {"第15天", "di4 shi2 wu3 tian1"},
        {"第3届", "di4 san1 jie4"},
        {"第10次", "di4 shi2 ci4"},
        {"第1001位", "di4 yi4 qian1 ling2 yi1 wei4"},
        {"第11", "di4 shi2 yi1"},
        {"第12名", "di4 shi2 er4 ming2"},
        {"第一千", "di4 yi4 qian1"},
        {"第1万", "di4 yi2 wan4"},
        {"第101", "di4 yi4 bai3 ling2 yi1"},
        {"第一次", "di4 yi1 ci4"},
        {"第1次", "di4 yi1 ci4"},
        {"第一个", "di4 yi1 ge4"},
        {"第2个", "di4 er4 ge4"},
        {"第22届", "di4 er4 shi2 er4 jie4"},
        {"第九十九", "di4 jiu3 shi2 jiu3"},
        {"第200", "di4 (er4|liang2) bai3"},
    };
    for (const auto& [input, reading] : ordinals) out.push_back({"ordinals", input, reading});

    // 2 is 两 when it counts something and 二 when it names a place, so 2个 is liang3 ge4 but 2楼 is
    // er4 lou2. The word after it decides: 2年 counts years and 2年级 names a grade. As the last
    // digit of a longer number it is always 二 here, as in 12个 and 22个. 两 itself turns to tone 2
    // before a third tone, as in 2本.
    const std::vector<std::pair<std::string, std::string>> twos{
        {"2个", "liang3 ge4"},
        {"2本", "liang2 ben3"},
        {"2次", "liang3 ci4"},
        {"2点", "liang2 dian3"},
        {"2天", "liang3 tian1"},
        {"2年", "liang3 nian2"},
        {"2万", "liang3 wan4"},
        {"2千", "liang3 qian1"},
        {"2000个", "liang3 qian1 ge4"},
        {"2月", "er4 yue4"},
        {"第2", "di4 er4"},
        {"2号", "er4 hao4"},
        {"2楼", "er4 lou2"},
        {"2年级", "er4 nian2 ji2"},
        {"12个", "shi2 er4 ge4"},
        {"22个", "er4 shi2 er4 ge4"},
        {"两个", "liang3 ge4"},
        {"两本", "liang2 ben3"},
        {"二月", "er4 yue4"},
        {"2", "er4"},
        {"2.5个", "er4 dian[23] wu3 ge4"},
        {"200个", "(er4|liang2) bai3 ge4"},
        {"2位", "liang3 wei4"},
        {"2张", "liang3 zhang1"},
        {"2岁", "liang3 sui4"},
        {"2块", "liang3 kuai4"},
        {"2周", "liang3 zhou1"},
        {"2小时", "liang2 xiao3 shi2"},
        {"2分钟", "liang3 fen1 zhong1"},
        {"2公里", "liang3 gong1 li3"},
        {"2倍", "liang3 bei4"},
        {"2人", "liang3 ren2"},
        {"2名", "liang3 ming2"},
        {"2辆", "liang3 liang4"},
        {"2米", "liang2 mi3"},
        {"2秒", "liang2 miao3"},
        {"2种", "liang2 zhong3"},
        {"2把", "liang2 ba3"},
        {"2碗", "liang2 wan3"},
        {"2号楼", "er4 hao4 lou2"},
        {"2路", "er4 lu4"},
        {"2班", "er4 ban1"},
        {"2期", "er4 qi1"},
        {"2季度", "er4 ji4 du4"},
        {"2等座", "er4 deng3 zuo4"},
        {"2级", "er4 ji2"},
        {"2月份", "er4 yue4 fen4"},
        {"2元", "liang3 yuan2"},
        {"2万元", "liang3 wan4 yuan2"},
        {"20个", "er4 shi2 ge4"},
        {"2年前", "liang3 nian2 qian2"},
        {"第2次", "di4 er4 ci4"},
        {"2楼2号", "er4 lou2 er4 hao4"},
        {"2个半小时", "liang3 ge4 ban4 xiao3 shi2"},
        {"22万", "er4 shi2 er4 wan4"},
        {"200万", "(er4|liang3) bai3 wan4"},
        {"12点", "shi2 er4 dian3"},
        {"2点半", "liang2 dian3 ban4"},
        {"10的2次方", "shi2 de5 er4 ci4 fang1"},
        {"2只猫", "liang3 zhi1 mao1"},
    };
    for (const auto& [input, reading] : twos) out.push_back({"two", input, reading});

    // After 点 the digits are said singly and zeros are kept, so 10.01 is shi2 dian3 ling2 yi1. The
    // minus appears as a hyphen, as the full-width sign and as the mathematical one, each expected
    // as fu4. With no measure word after it, -2 is er4 and -1 is yi1.
    const std::vector<std::pair<std::string, std::string>> decimals{
        {"3.14", "san1 dian3 yi1 si4"},
        {"0.5", "ling2 dian[23] wu3"},
        {"2.05", "er4 dian3 ling2 wu3"},
        {"10.01", "shi2 dian3 ling2 yi1"},
        {"1.1", "yi1 dian3 yi1"},
        {"0.125", "ling2 dian3 yi1 er4 wu3"},
        {"99.9", "jiu3 shi2 jiu[23] dian[23] jiu3"},
        {"-5", "fu4 wu3"},
        {"-3.5", "fu4 san1 dian[23] wu3"},
        {"-12", "fu4 shi2 er4"},
        {"-0.1", "fu4 ling2 dian3 yi1"},
        {"1,234.5", "yi4 qian1 (er4|liang2) bai3 san1 shi2 si4 dian[23] wu3"},
        {"１２.５", "shi2 er4 dian[23] wu3"},
        {"0.01", "ling2 dian3 ling2 yi1"},
        {"100.5", "yi4 bai[23] dian[23] wu3"},
        {"1.5", "yi1 dian[23] wu3"},
        {"10.5", "shi2 dian[23] wu3"},
        {"0.25", "ling2 dian3 er4 wu3"},
        {"-0.5", "fu4 ling2 dian[23] wu3"},
        {"-100", "fu4 yi4 bai3"},
        {"-1", "fu4 yi1"},
        {"-2", "fu4 er4"},
        {"-5度", "fu4 wu3 du4"},
        {"2.5万", "er4 dian[23] wu3 wan4"},
        {"1.5亿元", "yi1 dian[23] wu3 yi4 yuan2"},
        {"－5", "fu4 wu3"},
        {"−5", "fu4 wu3"},
        {"第１名", "di4 yi1 ming2"},
    };
    for (const auto& [input, reading] : decimals) out.push_back({"decimals and negatives", input, reading});

    // 百分之 goes before the number and the sign before that, so -3% opens with fu4. An empty branch
    // in a group makes those syllables optional: 10-20% may say 百分之 before either number, both or
    // neither. In contrast to the clock times, 3:2 has a single digit after the colon and is read
    // as a ratio.
    const std::vector<std::pair<std::string, std::string>> percent{
        {"50%", "bai3 fen1 zhi1 wu3 shi2"},
        {"0.5%", "bai3 fen1 zhi1 ling2 dian[23] wu3"},
        {"100%", "bai3 fen1 zhi1 yi4 bai3"},
        {"1%", "bai3 fen1 zhi1 yi1"},
        {"12.5%", "bai3 fen1 zhi1 shi2 er4 dian[23] wu3"},
        {"-3%", "fu4 bai3 fen1 zhi1 san1"},
        {"20％", "bai3 fen1 zhi1 er4 shi2"},
        {"1/2", "er4 fen1 zhi1 yi1"},
        {"3/4", "si4 fen1 zhi1 san1"},
        {"1/3", "san1 fen1 zhi1 yi1"},
        {"2/3", "san1 fen1 zhi1 er4"},
        {"1/10", "shi2 fen1 zhi1 yi1"},
        {"5/100", "yi4 bai3 fen1 zhi1 wu3"},
        {"1.5%", "bai3 fen1 zhi1 yi1 dian[23] wu3"},
        {"0.1%", "bai3 fen1 zhi1 ling2 dian3 yi1"},
        {"200%", "bai3 fen1 zhi1 (er4|liang2) bai3"},
        {"99%", "bai3 fen1 zhi1 jiu3 shi2 jiu3"},
        {"5%", "bai3 fen1 zhi1 wu3"},
        {"10%-20%", "bai3 fen1 zhi1 shi2 dao4 bai3 fen1 zhi1 er4 shi2"},
        {"10-20%", "(bai3 fen1 zhi1|) shi2 dao4 (bai3 fen1 zhi1|) er4 shi2"},
        {"2/5", "wu3 fen1 zhi1 er4"},
        {"1/100", "yi4 bai3 fen1 zhi1 yi1"},
        {"3/10", "shi2 fen1 zhi1 san1"},
        {"5/8", "ba1 fen1 zhi1 wu3"},
        {"1/4", "si4 fen1 zhi1 yi1"},
        {"½", "er4 fen1 zhi1 yi1"},
        {"¾", "si4 fen1 zhi1 san1"},
        {"2½", "er4 you4 er4 fen1 zhi1 yi1"},
        {"3−5", "san1 dao4 wu3"},
        {"5‰", "qian1 fen1 zhi1 wu3"},
        {"3:2", "san1 bi3 er4"},
    };
    for (const auto& [input, reading] : percent) out.push_back({"percentages and fractions", input, reading});

    // A currency sign is written first but said last, after a unit such as 亿 too: $3亿 is san1 yi4
    // mei3 yuan2. Zeros that end an amount are dropped, so ¥12.50 reads like 12.5元 and ¥5.00 like
    // 5元. The name of the currency affects the tone before it: ¥5 keeps wu3, while $5 has wu2
    // because mei3 follows.
    const std::vector<std::pair<std::string, std::string>> money{
        {"¥12.50", "shi2 er4 dian[23] wu3 yuan2"},
        {"12.5元", "shi2 er4 dian[23] wu3 yuan2"},
        {"￥1,000", "yi4 qian1 yuan2"},
        {"$5", "wu2 mei3 yuan2"},
        {"¥2", "liang3 yuan2"},
        {"$2", "liang2 mei3 yuan2"},
        {"¥1", "yi4 yuan2"},
        {"100元", "yi4 bai3 yuan2"},
        {"¥0.5", "ling2 dian[23] wu3 yuan2"},
        {"€20", "er4 shi2 ou1 yuan2"},
        {"¥10,000", "yi2 wan4 yuan2"},
        {"¥1,200", "yi4 qian1 (er4|liang2) bai3 yuan2"},
        {"¥5", "wu3 yuan2"},
        {"￥99.9", "jiu3 shi2 jiu[23] dian[23] jiu3 yuan2"},
        {"$1,000", "yi4 qian1 mei3 yuan2"},
        {"€1", "yi4 ou1 yuan2"},
        {"£2", "liang3 ying1 bang4"},
        {"100万元", "yi4 bai3 wan4 yuan2"},
        {"5元", "wu3 yuan2"},
        {"HK$100", "yi4 bai2 gang3 bi4"},
        {"US$5", "wu2 mei3 yuan2"},
        {"¥1,234.56", "yi4 qian1 (er4|liang2) bai3 san1 shi2 si4 dian[23] wu3 liu4 yuan2"},
        {"12.50元", "shi2 er4 dian[23] wu3 yuan2"},
        {"¥0.99", "ling2 dian[23] jiu[23] jiu3 yuan2"},
        {"$0.5", "ling2 dian[23] wu2 mei3 yuan2"},
        {"¥1.5万", "yi1 dian[23] wu3 wan4 yuan2"},
        {"$3亿", "san1 yi4 mei3 yuan2"},
        {"¥5.00", "wu3 yuan2"},
        {"$10.00", "shi2 mei3 yuan2"},
    };
    for (const auto& [input, reading] : money) out.push_back({"money", input, reading});

    // On the hour 钟 may follow (八点, 八点钟).
    const std::vector<std::pair<std::string, std::string>> times{
        {"3:05", "san1 dian3 ling2 wu3 fen1"},
        {"14:30", "shi2 si4 dian3 (san1 shi2 fen1|ban4)"},
        {"12:00", "shi2 er4 dian3 (zhong1|)"},
        {"2:00", "liang2 dian3 (zhong1|)"},
        {"2:30", "liang2 dian3 (san1 shi2 fen1|ban4)"},
        {"5:00", "wu2 dian3 (zhong1|)"},
        {"9:15", "jiu2 dian3 shi2 wu3 fen1"},
        {"1:00", "yi1 dian3 (zhong1|)"},
        {"1:20", "yi1 dian3 er4 shi2 fen1"},
        {"0:30", "ling2 dian3 (san1 shi2 fen1|ban4)"},
        {"10:10", "shi2 dian3 shi2 fen1"},
        {"22:45", "er4 shi2 er4 dian3 si4 shi2 wu3 fen1"},
        {"7:05", "qi1 dian3 ling2 wu3 fen1"},
        {"8:00", "ba1 dian3 (zhong1|)"},
        {"08:30", "ba1 dian3 (san1 shi2 fen1|ban4)"},
        {"23:59", "er4 shi2 san1 dian[23] wu3 shi2 jiu3 fen1"},
        {"12:05", "shi2 er4 dian3 ling2 wu3 fen1"},
        {"9:00-17:00", "jiu2 dian3 (zhong1|) dao4 shi2 qi1 dian3 (zhong1|)"},
        {"下午3:30", "xia4 wu3 san1 dian3 (san1 shi2 fen1|ban4)"},
        {"1:30", "yi1 dian3 (san1 shi2 fen1|ban4)"},
        {"11:11", "shi2 yi1 dian3 shi2 yi1 fen1"},
        {"01:00", "yi1 dian3 (zhong1|)"},
        {"12:30:45", "shi2 er4 dian3 san1 shi2 fen1 si4 shi2 wu2 miao3"},
        {"0:00", "ling2 dian3 (zhong1|)"},
        {"24:00", "er4 shi2 si4 dian3 (zhong1|)"},
        {"上午9点", "shang4 wu[23] jiu2 dian3"},
        {"3点钟", "san1 dian3 zhong1"},
        {"10:05", "shi2 dian3 ling2 wu3 fen1"},
    };
    for (const auto& [input, reading] : times) out.push_back({"clock times", input, reading});

    // Years are said digit by digit, months and days as cardinals, so the 03 and 05 of 2024-03-05
    // lose their zeros. In 1999 three nines stand in a row; the last must be jiu3 before 年 and the
    // earlier two may have either tone. With just a pair, as in 1998, the first is fixed at jiu2.
    const std::vector<std::pair<std::string, std::string>> dates{
        {"2024年3月5日", "er4 ling2 er4 si4 nian2 san1 yue4 wu3 ri4"},
        {"2024-03-05", "er4 ling2 er4 si4 nian2 san1 yue4 wu3 ri4"},
        {"3月5号", "san1 yue4 wu3 hao4"},
        {"2024年", "er4 ling2 er4 si4 nian2"},
        {"1999年", "yi1 jiu[23] jiu[23] jiu3 nian2"},
        {"2001年", "er4 ling2 ling2 yi1 nian2"},
        {"1月1日", "yi1 yue4 yi1 ri4"},
        {"11月11日", "shi2 yi1 yue4 shi2 yi1 ri4"},
        {"2024年12月", "er4 ling2 er4 si4 nian2 shi2 er4 yue4"},
        {"2月2日", "er4 yue4 er4 ri4"},
        {"2020-2024年", "er4 ling2 er4 ling2 dao4 er4 ling2 er4 si4 nian2"},
        {"1995年5月", "yi1 jiu[23] jiu[23] wu3 nian2 wu3 yue4"},
        {"2024/1/15", "er4 ling2 er4 si4 nian2 yi1 yue4 shi2 wu3 ri4"},
        {"2024年2月29日", "er4 ling2 er4 si4 nian2 er4 yue4 er4 shi2 jiu3 ri4"},
        {"2000年1月1日", "er4 ling2 ling2 ling2 nian2 yi1 yue4 yi1 ri4"},
        {"1949年10月1日", "yi1 jiu3 si4 jiu3 nian2 shi2 yue4 yi1 ri4"},
        {"2024.03.05", "er4 ling2 er4 si4 nian2 san1 yue4 wu3 ri4"},
        {"12月25日", "shi2 er4 yue4 er4 shi2 wu3 ri4"},
        {"5月1日", "wu3 yue4 yi1 ri4"},
        {"10月1号", "shi2 yue4 yi1 hao4"},
        {"1998年", "yi1 jiu2 jiu3 ba1 nian2"},
        {"2019年", "er4 ling2 yi1 jiu3 nian2"},
        {"1900年", "yi1 jiu3 ling2 ling2 nian2"},
        {"2100年", "er4 yi1 ling2 ling2 nian2"},
        {"１９９８年", "yi1 jiu2 jiu3 ba1 nian2"},
        {"2008年8月8日", "er4 ling2 ling2 ba1 nian2 ba1 yue4 ba1 ri4"},
        {"2024-1-5", "er4 ling2 er4 si4 nian2 yi1 yue4 wu3 ri4"},
        {"1990年代", "yi1 jiu2 jiu3 ling2 nian2 dai4"},
        {"2024年3月5号", "er4 ling2 er4 si4 nian2 san1 yue4 wu3 hao4"},
        {"1991年", "yi1 jiu2 jiu3 yi1 nian2"},
        {"２０２４年３月５日", "er4 ling2 er4 si4 nian2 san1 yue4 wu3 ri4"},
        {"第3季度", "di4 san1 ji4 du4"},
    };
    for (const auto& [input, reading] : dates) out.push_back({"dates and years", input, reading});

    // The measure word after the second number governs the first as well: 1-2个 is yi2 dao4 liang3
    // ge4, with 一 changing before the fourth tone of 到. Without one both are bare digits, and 1-2
    // is yi1 dao4 er4. After 第 the first number is a place in a series and keeps yi1.
    const std::vector<std::pair<std::string, std::string>> ranges{
        {"3-5个", "san1 dao4 wu3 ge4"},
        {"10~20", "shi2 dao4 er4 shi2"},
        {"3~5天", "san1 dao4 wu3 tian1"},
        {"1-2个", "yi2 dao4 liang3 ge4"},
        {"5-10元", "wu3 dao4 shi2 yuan2"},
        {"100-200人", "yi4 bai3 dao4 (er4|liang2) bai3 ren2"},
        {"2-3天", "liang3 dao4 san1 tian1"},
        {"1-3天", "yi2 dao4 san1 tian1"},
        {"1~2周", "yi2 dao4 liang3 zhou1"},
        {"10-15分钟", "shi2 dao4 shi2 wu3 fen1 zhong1"},
        {"2~3个", "liang3 dao4 san1 ge4"},
        {"5-8号", "wu3 dao4 ba1 hao4"},
        {"3月5日-7日", "san1 yue4 wu3 ri4 dao4 qi1 ri4"},
        {"100~200元", "yi4 bai3 dao4 (er4|liang2) bai3 yuan2"},
        {"2-3", "er4 dao4 san1"},
        {"1-2", "yi1 dao4 er4"},
        {"第1-3名", "di4 yi1 dao4 san1 ming2"},
        {"30-40岁", "san1 shi2 dao4 si4 shi2 sui4"},
        {"2-5年", "liang3 dao4 wu3 nian2"},
        {"3-5", "san1 dao4 wu3"},
    };
    for (const auto& [input, reading] : ranges) out.push_back({"ranges", input, reading});

    // Said digit by digit: telephone numbers (1 said yāo), rooms, codes.
    const std::vector<std::pair<std::string, std::string>> named{
        {"13800138000", digitByDigit("13800138000", true)},
        {"电话010-62345678", "dian4 hua4 " + digitByDigit("01062345678", true)},
        {"拨打68881234", "bo1 da3 " + digitByDigit("68881234", true)},
        {"1201房间", digitByDigit("1201", true) + " fang2 jian1"},
        {"305室", digitByDigit("305", true) + " shi4"},
        {"520室", digitByDigit("520", true) + " shi4"},
        {"订单号12345", "ding4 dan1 hao4 " + digitByDigit("12345", true)},
        {"电话：12345678", "dian4 hua4 " + digitByDigit("12345678", true)},
        {"手机号13912345678", "shou3 ji1 hao4 " + digitByDigit("13912345678", true)},
        {"房间号1508", "fang2 jian1 hao4 " + digitByDigit("1508", true)},
        {"验证码052871", "yan4 zheng4 ma3 " + digitByDigit("052871", true)},
        {"邮编100080", "you2 bian1 " + digitByDigit("100080", true)},
        {"400-810-8888", digitByDigit("4008108888", true)},
        {"302号房", digitByDigit("302", true) + " hao4 fang2"},
        {"2单元1101", "er4 dan1 yuan2 " + digitByDigit("1101", true)},
        {"007", digitByDigit("007", true)},
        {"打110", "da3 " + digitByDigit("110", true)},
        {"房间1201", "fang2 jian1 " + digitByDigit("1201", true)},
        {"1201号房间", digitByDigit("1201", true) + " hao4 fang2 jian1"},
        {"分机8001", "fen1 ji1 " + digitByDigit("8001", true)},
        {"工号0056", "gong1 hao4 " + digitByDigit("0056", true)},
        {"会议号852 0123 4567", "hui4 yi4 hao4 " + digitByDigit("85201234567", true)},
        {"请拨打120", "qing3 bo1 da3 " + digitByDigit("120", true)},
    };
    // Hyphens and blanks in these inputs have no syllable of their own, which is why digitByDigit
    // is given the digits run together: 010-62345678 is expected as the reading of 01062345678.
    for (const auto& [input, reading] : named) out.push_back({"digit by digit", input, reading});
    addBesideNumbers(out);
    return out;
}

// Where ours parts from the rule set, by reason; everything else must agree.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    // The key is the input alone, without its class. If two classes hold the same text they share
    // one entry, and a second entry for that text replaces the first.
    std::map<std::string, Known> known;
    const auto heard = [&](const std::string& input, const std::string& note, const std::string& reading) {
        known[input] = {Why::bothHeard, note, reading};
    };
    // 1 in a telephone, room or order number is yāo on the mainland, yī
    // elsewhere and by many there too; the reading tables take both.
    for (const Case& c : all) {
        // Cases without a 1, such as 305室 or 007, have nothing to vary and get no entry, so they
        // must agree with the rule set as it stands.
        if (c.kind != "digit by digit" || c.reading.find("yao1") == std::string::npos) continue;
        std::string reading = c.reading;
        // Every yao1 is replaced, so the second reading has yi1 throughout: yao1 yao1 ling2
        // becomes yi1 yi1 ling2. Searching on from the same position is enough, since the shorter
        // text put in cannot form another match.
        for (auto at = reading.find("yao1"); at != std::string::npos; at = reading.find("yao1", at)) reading.replace(at, 4, "yi1");
        heard(c.input, "yī for yāo in a number said digit by digit", reading);
    }
    // A clock's minutes under ten without their zero (kept decision).
    heard("3:05", "minutes under ten without 零", "san1 dian[23] wu3 fen1");
    // These inputs must match rows of the clock times exactly, and a new time with minutes under
    // ten needs its own line. Without ling2 between them 点 stands right before 五, so its tone may
    // be 2 or 3, where the rule set's reading has a fixed dian3.
    heard("7:05", "minutes under ten without 零", "qi1 dian[23] wu3 fen1");
    heard("12:05", "minutes under ten without 零", "shi2 er4 dian[23] wu3 fen1");
    heard("10:05", "minutes under ten without 零", "shi2 dian[23] wu3 fen1");
    // The day of a full date written with 号 said 日, as the tables take it.
    heard("2024年3月5号", "号 of a full date said 日", "er4 ling2 er4 si4 nian2 san1 yue4 wu3 ri4");
    return known;
}

// Compares all the cases with the rule set, class by class. Each floor equals the number of rows
// in its class less those listed as known disagreements: 28 clock times less 4 leave 24, and 23
// numbers said digit by digit less the 18 containing a 1 leave 5. The 605 for units are 29
// measures with 20 numbers each, 11 percentages and 14 rows written by hand. Change a table and
// its floor together.
TEST(MandarinNumberReadings, AgreeWithTheRuleSetClassByClass) {
    // The list is built once and used twice, because knownDisagreements derives its entries for
    // yao1 from the very cases that are then compared.
    const std::vector<Case> all = cases();
    // Agreement each class must keep; what is apart is listed by reason.
    const std::map<std::string, std::size_t> floors{
        {"cardinal 0-1000", 1001},         {"cardinal 1001-10000", 200}, {"written in hanzi", 14}, {"larger, plain", 90},
        {"larger, commas", 90},            {"larger, full-width", 90},   {"one and third tones", 85},
        {"ordinals", 22},                  {"two", 60},                  {"decimals and negatives", 33},
        {"percentages and fractions", 31}, {"money", 29},                {"clock times", 24},
        {"dates and years", 31},           {"ranges", 20},               {"digit by digit", 5},
        {"units after numbers", 605},      {"below zero", 5},            {"fractions and decimals before units", 35},
        {"marks", 21},                     {"scores, ratios and versions", 18}};
    expectAgreement("Mandarin numbers", all, knownDisagreements(all), floors,
                    {"=", "/", "÷", "±", "⁄", "№", "℃", "°", "²", "～", "−", "＝"});
}

}  // namespace MandarinNumberReadingsTests
