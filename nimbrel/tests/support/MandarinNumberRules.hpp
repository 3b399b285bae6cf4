#pragma once

// Mandarin numbers as a speaker says them, written from the grammar rather
// than from the front end: a number is first a list of syllables with their
// place in it, then 一 takes its tone and third tones change. The tests that
// sweep a class build their expected pinyin from these rules and compare it
// with the front end on the program's path, every disagreement listed by
// reason and every class kept at its floor.

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/MandarinReadings.hpp"
#include "nimbrel/tests/support/MandarinTables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nimbrel::testing::mandarin::rules {

using namespace nimbrel;

inline const MandarinG2P& g2p() { return testsupport::mandarinG2p(); }

// As the synthesiser takes it: the front end's number reading, the shared
// normaliser, then the front end.
inline std::string ours(const std::string& text, std::vector<std::string>* unread = nullptr) {
    return g2p().phonemize(
        NemoTextNormalizer::normalize(MandarinG2P::spelledOut(text), NemoTextNormalizer::Language::mandarin), unread);
}


// Ours in pinyin again, for the messages: each syllable the readings here
// use, found by its phoneme form; anything else as it is.
inline std::string pinyinOf(const std::string& phonemes) {
    static const std::map<std::string, std::string> known = [] {
        std::map<std::string, std::string> out;
        for (const char* base : {"ling", "yi", "er", "liang", "san", "si", "wu", "liu", "qi", "ba", "jiu", "shi", "bai",
                                 "qian", "wan", "yao", "dian", "fen", "zhi", "fu", "yuan", "mei", "ou", "nian", "yue",
                                 "ri", "hao", "dao", "ge", "ben", "ci", "tian", "lou", "ji", "deng", "zuo", "du",
                                 "ban", "liu", "di", "ming", "zhang", "jie", "wei", "ren", "xian", "dan", "miao",
                                 "zhong", "zheng", "fang", "jian", "hua", "bo", "da", "ding", "ba", "kuai", "jiao",
                                 "mao", "zhao", "shu"})
            for (int tone = 1; tone <= 5; ++tone)
                if (const auto form = MandarinBopomofoMap::encode(base, tone, false))
                    out.emplace(*form, std::string(base) + std::to_string(tone));
        return out;
    }();
    const std::string said = bare(phonemes);
    std::string out, pending;
    for (const char c : said) {
        pending += c;
        if (c < '1' || c > '5') continue;
        const auto hit = known.find(pending);
        out += (out.empty() ? "" : " ") + (hit == known.end() ? pending : hit->second);
        pending.clear();
    }
    return out + pending;
}

// ---------------------------------------------------------------------------
// The rule set. A number is first a list of syllables with their place in
// it; then 一 takes its tone and third tones change, as a speaker says them.

struct Syllable {
    std::string base;
    int tone = 0;
    // Either reading a speaker gives (二百 and 两百), in the tables' notation
    // before sandhi: "er4|liang3".
    std::string either;
    bool unit = false;      // 十 百 千 万 亿 of a number, 点 of a clock time
    bool leads = false;     // the first syllable of the number
    bool measure = false;   // what a number counts or measures, after it
    bool names = false;     // of a number that names (an hour, a day): 一 keeps tone 1
    bool spelled = false;   // a digit said alone, as in a telephone number
    bool opens = false;     // begins a word or a group of digits: no foot with the one before
    std::string literal;    // said as written in the tables' notation ("(zhong1|)", "shang[45]")
};

inline Syllable syl(const char* base, int tone) {
    Syllable s;
    s.base = base;
    s.tone = tone;
    return s;
}

inline const std::array<Syllable, 10> kDigits{syl("ling", 2), syl("yi", 1), syl("er", 4), syl("san", 1), syl("si", 4),
                                       syl("wu", 3),   syl("liu", 4), syl("qi", 1), syl("ba", 1), syl("jiu", 3)};

inline Syllable unitSyllable(const char* base, int tone) {
    Syllable s = syl(base, tone);
    s.unit = true;
    return s;
}

// Two before a unit. Before 千, 万 and 亿 it is 两 where it leads the
// number; before 百, and inside a number before 千 or a group's unit, either.
inline Syllable two(bool leads, bool beforeHundred, bool beforeGroupOrThousand) {
    Syllable s = kDigits[2];
    if (beforeHundred || (!leads && beforeGroupOrThousand)) s.either = "er4|liang3";
    else if (leads && beforeGroupOrThousand) s = syl("liang", 3);
    return s;
}

// One group of four digits; `highest` when it is the number's first.
inline void group(unsigned n, bool highest, std::vector<Syllable>& out) {
    const unsigned digits[4] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
    static const std::array<Syllable, 3> units{unitSyllable("qian", 1), unitSyllable("bai", 3), unitSyllable("shi", 2)};
    bool zeroPending = false, any = false;
    for (unsigned place = 0; place < 4; ++place) {
        const unsigned d = digits[place];
        if (d == 0) {
            zeroPending = any;
            continue;
        }
        if (zeroPending) out.push_back(kDigits[0]);
        zeroPending = false;
        const bool leadsNumber = highest && !any;
        // Ten to nineteen leading a number drop the 一 of 一十 (十五, 十万).
        const bool bareTen = place == 2 && d == 1 && leadsNumber;
        if (!bareTen) {
            Syllable digit = d == 2 && place < 3 ? two(leadsNumber, place == 1, place == 0) : kDigits[d];
            digit.leads = leadsNumber;
            out.push_back(digit);
        }
        if (place < 3) {
            Syllable u = units[place];
            u.leads = bareTen;
            out.push_back(u);
        }
        any = true;
    }
}

// The syllables of a cardinal: groups of four (万, 亿, 万亿), a zero said
// once where places are skipped between two said digits, none after the
// last (一千零五, 一亿零五千, 十万零五, 一千万五千).
inline std::vector<Syllable> cardinalSyllables(std::uint64_t n) {
    if (n == 0) return {kDigits[0]};
    std::vector<unsigned> groups;
    for (std::uint64_t rest = n; rest > 0; rest /= 10000) groups.push_back(static_cast<unsigned>(rest % 10000));
    std::vector<Syllable> out;
    bool skipped = false;
    for (std::size_t k = groups.size(); k-- > 0;) {
        const unsigned g = groups[k];
        if (g == 0) {
            skipped = !out.empty();
            continue;
        }
        if (!out.empty() && (skipped || g < 1000)) out.push_back(kDigits[0]);
        skipped = false;
        const std::size_t from = out.size();
        group(g, out.empty(), out);
        // Two ten thousands or hundred millions: 两万 leading, either inside.
        if (g == 2 && k > 0) {
            out[from] = two(from == 0, false, true);
            out[from].leads = from == 0;
        }
        if (k == 1 || k == 3) out.push_back(unitSyllable("wan", 4));
        if (k >= 2) out.push_back(unitSyllable("yi", 4));
    }
    return out;
}

inline std::string token(const std::string& base, const std::set<int>& tones) {
    std::string out = base;
    if (tones.size() == 1) return out + std::to_string(*tones.begin());
    out += "[";
    for (const int t : tones) out += std::to_string(t);
    return out + "]";
}

inline bool isYi(const Syllable& s) { return s.base == "yi" && s.tone == 1 && !s.unit; }

// The tones as said. 一 keeps tone 1 at the end of a number, after 十 (十一,
// 二十一万) and where it names; leading a unit it changes by the unit's tone
// (一百 yì, 一万 yí); before a unit inside a number both are heard. A third
// tone before another becomes second: within a digit and its unit or a
// number and what it counts always (五百, 两本), between two digits said
// alone when they are two (五五); elsewhere, and in longer runs, phrasing
// decides, so either is taken. The rows before measure words apply the
// same rules by hand.
inline std::string said(const std::vector<Syllable>& syllables, bool digitByDigit = false) {
    const std::size_t n = syllables.size();
    std::vector<std::set<int>> tones(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Syllable& s = syllables[i];
        tones[i] = {s.tone};
        if (!isYi(s) || s.names || s.spelled || digitByDigit || i + 1 == n || !syllables[i + 1].unit) continue;
        if (syllables[i + 1].measure && !s.leads) continue;
        if (i > 0 && syllables[i - 1].base == "shi" && syllables[i - 1].unit) continue;
        const int changed = syllables[i + 1].tone == 4 ? 2 : 4;
        tones[i] = s.leads ? std::set<int>{changed} : std::set<int>{1, changed};
    }
    const auto third = [&](std::size_t i) { return syllables[i].either.empty() && tones[i] == std::set<int>{3}; };
    const auto tight = [&](std::size_t i) {
        if (syllables[i + 1].opens) return false;
        return (syllables[i + 1].unit && !syllables[i].unit) || digitByDigit ||
               (syllables[i].spelled && syllables[i + 1].spelled);
    };
    for (std::size_t i = 0; i < n;) {
        if (!third(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end + 1 < n && third(end + 1)) ++end;
        const std::size_t length = end - i + 1;
        for (std::size_t k = i; k < end; ++k) {
            const bool pair = length == 2 && tight(k);
            const bool foot = length > 2 && !digitByDigit && !syllables[k].spelled && tight(k);
            tones[k] = pair || foot ? std::set<int>{2} : std::set<int>{2, 3};
        }
        i = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const Syllable& s = syllables[i];
        std::string t;
        if (!s.literal.empty()) {
            t = s.literal;
        } else if (!s.either.empty()) {
            // 两 before a third tone in its own foot (两百) is said liáng.
            const bool beforeThird = i + 1 < n && third(i + 1) && tight(i);
            t = "(" + s.either.substr(0, s.either.find('|')) + "|liang" + (beforeThird ? "2" : "3") + ")";
        } else {
            t = token(s.base, tones[i]);
        }
        out += (out.empty() ? "" : " ") + t;
    }
    return out;
}

inline std::string cardinal(std::uint64_t n) { return said(cardinalSyllables(n)); }

inline std::vector<Syllable> digitsSyllables(const std::string& digits, bool yao) {
    std::vector<Syllable> out;
    for (const char c : digits) {
        Syllable s = kDigits[static_cast<std::size_t>(c - '0')];
        if (c == '1' && yao) s = syl("yao", 1);
        out.push_back(s);
    }
    return out;
}

// A word or a measure in the tables' notation ("xia4 wu3"), opening a word.
inline std::vector<Syllable> wordSyllables(const std::string& reading, bool unit = false) {
    std::vector<Syllable> out;
    std::string token;
    for (const char c : reading + " ") {
        if (c != ' ') {
            token += c;
            continue;
        }
        if (token.empty()) continue;
        Syllable s;
        if (token.back() < '0' || token.back() > '9') {
            // Either tone or either word, or Latin letters: no third tone the
            // rules change.
            s.literal = token;
        } else {
            s.base = token.substr(0, token.size() - 1);
            s.tone = token.back() - '0';
        }
        out.push_back(s);
        token.clear();
    }
    // A measure makes a foot with the number before it; a word opens its own.
    out.front().opens = !unit;
    out.front().unit = unit;
    out.front().measure = unit;
    return out;
}

// Digits said one by one as a group of a telephone number or a code; the
// group opens with a pause before it.
inline std::vector<Syllable> spelledGroup(const std::string& digits, bool yao) {
    std::vector<Syllable> out = digitsSyllables(digits, yao);
    for (Syllable& s : out) s.spelled = true;
    out.front().opens = true;
    return out;
}

// Words a speaker may say or leave out, or say either way, in the tables'
// notation ("(zhong1|)", "(san1 shi2 fen1|ban4)"), as one piece.
inline std::vector<Syllable> eitherOf(const std::string& notation) {
    Syllable s;
    s.literal = notation;
    s.opens = true;
    return {s};
}

// The parts of one reading, one after another.
inline std::vector<Syllable> joined(std::initializer_list<std::vector<Syllable>> parts) {
    std::vector<Syllable> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline std::string digitByDigit(const std::string& digits, bool yao = false) {
    return said(digitsSyllables(digits, yao), true);
}


// Two before a unit or measure word is 两 (两公里, 两千克), 二 only where it
// is the last digit of a larger number (二十二公斤); before a degree or a
// byte both are heard.
enum class Two { liang, either };

// The syllables of a measure written in the tables' notation ("gong1 li3").
inline std::vector<Syllable> measureSyllables(const std::string& measure) {
    std::vector<Syllable> out;
    std::string token;
    for (const char c : measure + " ") {
        if (c != ' ') {
            token += c;
            continue;
        }
        if (token.empty()) continue;
        Syllable s = syl("", token.back() - '0');
        s.base = token.substr(0, token.size() - 1);
        out.push_back(s);
        token.clear();
    }
    out.front().unit = true;
    out.front().measure = true;
    return out;
}

// A number and what it measures, as said: 一 leading changes by the
// measure's tone (一米 yì, 一克 yí), a last 一 inside a number stays (二十一米
// yī), and a third tone before a third of the measure is second (五米 wú).
inline std::string measured(std::uint64_t n, const std::string& measure, Two two = Two::liang) {
    std::vector<Syllable> syllables = cardinalSyllables(n);
    if (n == 2) {
        syllables[0] = two == Two::liang ? syl("liang", 3) : kDigits[2];
        if (two == Two::either) syllables[0].either = "er4|liang3";
        syllables[0].leads = true;
    }
    // Letters (GB) are no syllables: the number is said as it is before them.
    if (std::all_of(measure.begin(), measure.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return said(syllables) + " " + measure;
    for (const Syllable& s : measureSyllables(measure)) syllables.push_back(s);
    return said(syllables);
}


// A number that names: its 一 keeps tone 1 (一月, 一号, 一点).
inline std::vector<Syllable> naming(std::uint64_t n) {
    std::vector<Syllable> out = cardinalSyllables(n);
    for (Syllable& s : out) s.names = true;
    out.front().opens = true;
    return out;
}

// An hour as a clock names it, two o'clock 两点.
inline std::vector<Syllable> hour(unsigned h) {
    std::vector<Syllable> out = naming(h);
    if (h == 2) {
        out = {syl("liang", 3)};
        out.front().leads = out.front().opens = true;
    }
    out.push_back(unitSyllable("dian", 3));
    return out;
}

// Minutes after 点 as a writer wrote them with a colon: 零 under ten, 半 for
// thirty heard as much, nothing on the hour (钟 may follow).
inline std::vector<Syllable> minutes(unsigned m) {
    if (m == 0) return eitherOf("(zhong1|)");
    if (m == 30) return eitherOf("(san1 shi2 fen1|ban4)");
    std::vector<Syllable> number = cardinalSyllables(m);
    for (Syllable& s : number) s.leads = false;  // 零一分: the 一 after 零 is a digit
    if (m < 10) number.insert(number.begin(), kDigits[0]);
    return joined({number, wordSyllables("fen1", true)});
}


enum class Why {
    bothHeard,  // ours is another reading speakers give; its syllables are checked too
    oursLeft,   // a fault of ours, left
};

struct Known {
    Why why;
    std::string note;
    std::string heardAs;  // bothHeard: the reading of ours
};

struct Case {
    std::string kind;
    std::string input;
    std::string reading;
};


// 1 said yī where the rules say yāo, in digits said one by one: both heard,
// ours a kept choice; each such case is listed with ours.
inline void yiHeardForYao(const std::vector<Case>& all, std::map<std::string, Known>& known) {
    for (const Case& c : all) {
        if (c.reading.find("yao1") == std::string::npos) continue;
        std::string reading = c.reading;
        for (auto at = reading.find("yao1"); at != std::string::npos; at = reading.find("yao1", at)) reading.replace(at, 4, "yi1");
        known[c.input] = {Why::bothHeard, "yī for yāo in a number said digit by digit", reading};
    }
}

// Each case read on the program's path and matched with the rules' reading;
// what parts is listed in `known` by reason (a listed case must still part,
// and a reading both heard must be ours), and each class keeps its floor.
// `unsaid` are signs that must never reach the voice.
inline void expectAgreement(const char* what, const std::vector<Case>& all, const std::map<std::string, Known>& known,
                            const std::map<std::string, std::size_t>& floors,
                            std::initializer_list<const char*> unsaid) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> perKind;  // agreeing, all
    std::vector<std::string> kinds;
    std::set<std::string> apart;
    for (const Case& c : all) {
        if (!perKind.contains(c.kind)) kinds.push_back(c.kind);
        auto& [agreeing, count] = perKind[c.kind];
        ++count;
        std::vector<std::string> unread;
        const std::string mine = ours(c.input, &unread);
        // What the front end cannot read is named, never passed on as if said.
        EXPECT_TRUE(unread.empty()) << "[" << c.kind << "] " << c.input << ": left unread " << unread.front();
        // A sign left unsaid is a fault of its own unless it is the one listed.
        const auto listed = known.find(c.input);
        const bool left = listed != known.end() && listed->second.why == Why::oursLeft;
        for (const std::string sign : unsaid)
            EXPECT_TRUE(left || mine.find(sign) == std::string::npos) << "[" << c.kind << "] " << c.input << ": " << sign << " passed on unsaid";
        if (saidAs(mine, c.reading)) {
            ++agreeing;
            continue;
        }
        apart.insert(c.input);
        if (!known.contains(c.input)) {
            ADD_FAILURE() << "[" << c.kind << "] " << c.input << ": ours " << pinyinOf(mine) << ", rules " << c.reading;
        }
    }
    std::map<Why, std::size_t> byReason;
    std::map<std::string, std::size_t> byNote;
    for (const auto& [input, entry] : known) {
        EXPECT_TRUE(apart.contains(input)) << input << " was listed (" << entry.note << ") but agrees now";
        ++byReason[entry.why];
        ++byNote[entry.note];
        if (entry.why != Why::bothHeard) continue;
        EXPECT_TRUE(saidAs(ours(input), entry.heardAs)) << input << " is listed as said " << entry.heardAs << ", ours "
                                                        << pinyinOf(ours(input));
    }
    for (const std::string& kind : kinds) {
        std::printf("%s, %s: %zu of %zu agree with the rules\n", what, kind.c_str(), perKind[kind].first,
                    perKind[kind].second);
        if (const auto floor = floors.find(kind); floor != floors.end()) {
            EXPECT_GE(perKind[kind].first, floor->second) << kind;
        } else {
            ADD_FAILURE() << "no floor for " << kind;
        }
    }
    std::printf("Listed apart: %zu both readings heard, %zu ours left\n", byReason[Why::bothHeard], byReason[Why::oursLeft]);
    for (const auto& [note, count] : byNote) std::printf("  %zu: %s\n", count, note.c_str());
}

}  // namespace nimbrel::testing::mandarin::rules
