#pragma once

// Japanese numbers as said, written from the grammar books' rules and not
// from the front end's tables, for the tests that hold its readings against
// them: cardinals grouped by 万, decimals, counters with their sound changes,
// days of the month, months, years, clock times, digits said one by one and
// the readings heard besides the books' first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testing::japanese {

// The reference: kana as said, long vowels of お+う and え+い written ー as
// they sound (ちょー, めー), from the grammar books' rules.

inline const std::array<const char*, 10> digitWords{"", "いち", "に", "さん", "よん", "ご", "ろく", "なな", "はち", "きゅう"};

// One group of four digits, 1-9999. `thousandAlone`: a leading 千 with no
// digit said (せん), as it is at the head of a number or inside one; 一千
// (いっせん) is said before a unit that scales the group (一千万).
inline std::string group(unsigned n, bool thousandAlone = true) {
    std::string out;
    const unsigned th = n / 1000, hu = n / 100 % 10, te = n / 10 % 10, on = n % 10;
    if (th == 1) out += thousandAlone ? "せん" : "いっせん";
    else if (th == 3) out += "さんぜん";
    else if (th == 8) out += "はっせん";
    else if (th > 0) out += std::string(digitWords[th]) + "せん";
    if (hu == 1) out += "ひゃく";
    else if (hu == 3) out += "さんびゃく";
    else if (hu == 6) out += "ろっぴゃく";
    else if (hu == 8) out += "はっぴゃく";
    else if (hu > 0) out += std::string(digitWords[hu]) + "ひゃく";
    if (te == 1) out += "じゅう";
    else if (te > 0) out += std::string(digitWords[te]) + "じゅう";
    out += digitWords[on];
    return out;
}

// Units scale groups of four: 万, 億, 兆. Before 兆 (ちょう) a group's last
// いち, はち, じゅう take the glottal stop (いっちょう, はっちょう, じゅっちょう).
inline std::string cardinal(std::uint64_t n) {
    if (n == 0) return "ぜろ";
    static const std::array<const char*, 4> units{"", "まん", "おく", "ちょー"};
    std::array<unsigned, 4> groups{};
    for (std::size_t k = 0; k < 4; ++k, n /= 10000) groups[k] = static_cast<unsigned>(n % 10000);
    std::string out;
    for (std::size_t k = 4; k-- > 0;) {
        const unsigned g = groups[k];
        if (g == 0) continue;
        std::string part = k == 0 ? group(g) : group(g, g != 1000);
        if (k > 0 && g == 1) part = "いち";
        if (k == 3) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"いち", "いっ"}, {"はち", "はっ"}, {"じゅう", "じゅっ"}})
                if (part.ends_with(from)) {
                    part.replace(part.size() - from.size(), from.size(), to);
                    break;
                }
        }
        out += part + units[k];
    }
    return out;
}

// A decimal: the whole part, てん, each digit after it by its name. A glottal
// stop before てん after いち, はち, じゅう (いってん, じゅってん).
inline std::string decimal(const std::string& written) {
    const auto point = written.find('.');
    std::string whole = cardinal(std::stoull(written.substr(0, point)));
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"いち", "いっ"}, {"はち", "はっ"}, {"じゅう", "じゅっ"}})
        if (whole.ends_with(from)) {
            whole.replace(whole.size() - from.size(), from.size(), to);
            break;
        }
    std::string out = whole + "てん";
    for (std::size_t k = point + 1; k < written.size(); ++k) out += written[k] == '0' ? "ぜろ" : digitWords[written[k] - '0'];
    return out;
}

// A counter's readings: 1 to 10 alone, then as the last part of a larger
// number (its ones after じゅう, its ten after a digit, a hundred, a
// thousand), and readings of their own.
struct Counter {
    std::string written;
    std::array<std::string, 10> upToTen;
    std::string hundred, thousand;
    std::map<std::uint64_t, std::string> own{};
    // The ones after じゅう where they differ from the word alone (じゅういちにん).
    std::map<unsigned, std::string> onesInside{};
};

// Any larger number: what comes before its last part read as a cardinal,
// then the last part with the counter: a ones digit (ひゃくいっぽん), tens
// (さんじゅっぷん), hundreds as the counter's hundred with the hundreds' own
// sound (さんびゃっぽん, ろっぴゃっこ), thousands and 万 as its thousand
// (さんぜんぼん, いちまんぼん).
inline std::string counted(const Counter& c, std::uint64_t n) {
    if (const auto it = c.own.find(n); it != c.own.end()) return it->second;
    if (n >= 1 && n <= 10) return c.upToTen[n - 1];
    const auto before = [](std::uint64_t rest) { return rest == 0 ? std::string() : cardinal(rest); };
    if (n % 10 != 0) {
        const unsigned d = static_cast<unsigned>(n % 10);
        const auto it = c.onesInside.find(d);
        return before(n - d) + (it != c.onesInside.end() ? it->second : c.upToTen[d - 1]);
    }
    if (n % 100 != 0) {
        const unsigned t = static_cast<unsigned>(n / 10 % 10);
        return before(n - t * 10) + (t == 1 ? "" : digitWords[t]) + c.upToTen[9];
    }
    const std::string hya = "ひゃ", sen = "せん";
    if (n % 1000 != 0) {
        const unsigned h = static_cast<unsigned>(n / 100 % 10);
        std::string stem = group(h * 100);
        stem.resize(stem.size() - std::string("く").size());
        return before(n - h * 100) + stem + c.hundred.substr(hya.size());
    }
    if (n % 10000 != 0) {
        const unsigned th = static_cast<unsigned>(n / 1000 % 10);
        return before(n - th * 1000) + group(th * 1000) + c.thousand.substr(sen.size());
    }
    return cardinal(n) + c.thousand.substr(sen.size());
}

inline const std::vector<Counter>& counterRules() {
    static const std::vector<Counter> rules{
        {"時", {"いちじ", "にじ", "さんじ", "よじ", "ごじ", "ろくじ", "しちじ", "はちじ", "くじ", "じゅうじ"}, "", ""},
        {"分", {"いっぷん", "にふん", "さんぷん", "よんぷん", "ごふん", "ろっぷん", "ななふん", "はっぷん", "きゅうふん", "じゅっぷん"},
         "ひゃっぷん", "せんぷん"},
        {"人", {"ひとり", "ふたり", "さんにん", "よにん", "ごにん", "ろくにん", "ななにん", "はちにん", "きゅうにん", "じゅうにん"},
         "ひゃくにん", "せんにん", {}, {{1, "いちにん"}, {2, "ににん"}}},
        {"月", {"いちがつ", "にがつ", "さんがつ", "しがつ", "ごがつ", "ろくがつ", "しちがつ", "はちがつ", "くがつ", "じゅうがつ"}, "", ""},
        {"年", {"いちねん", "にねん", "さんねん", "よねん", "ごねん", "ろくねん", "しちねん", "はちねん", "きゅうねん", "じゅうねん"},
         "ひゃくねん", "せんねん"},
        {"円", {"いちえん", "にえん", "さんえん", "よえん", "ごえん", "ろくえん", "ななえん", "はちえん", "きゅうえん", "じゅうえん"},
         "ひゃくえん", "せんえん"},
        {"個", {"いっこ", "にこ", "さんこ", "よんこ", "ごこ", "ろっこ", "ななこ", "はっこ", "きゅうこ", "じゅっこ"}, "ひゃっこ", "せんこ"},
        {"本", {"いっぽん", "にほん", "さんぼん", "よんほん", "ごほん", "ろっぽん", "ななほん", "はっぽん", "きゅうほん", "じゅっぽん"},
         "ひゃっぽん", "せんぼん"},
        {"回", {"いっかい", "にかい", "さんかい", "よんかい", "ごかい", "ろっかい", "ななかい", "はっかい", "きゅうかい", "じゅっかい"},
         "ひゃっかい", "せんかい"},
        {"件", {"いっけん", "にけん", "さんけん", "よんけん", "ごけん", "ろっけん", "ななけん", "はっけん", "きゅうけん", "じゅっけん"},
         "ひゃっけん", "せんけん"},
        {"枚", {"いちまい", "にまい", "さんまい", "よんまい", "ごまい", "ろくまい", "ななまい", "はちまい", "きゅうまい", "じゅうまい"},
         "ひゃくまい", "せんまい"},
        {"台", {"いちだい", "にだい", "さんだい", "よんだい", "ごだい", "ろくだい", "ななだい", "はちだい", "きゅうだい", "じゅうだい"},
         "ひゃくだい", "せんだい"},
        {"社", {"いっしゃ", "にしゃ", "さんしゃ", "よんしゃ", "ごしゃ", "ろくしゃ", "ななしゃ", "はっしゃ", "きゅうしゃ", "じゅっしゃ"},
         "ひゃくしゃ", "せんしゃ"},
        {"名", {"いちめー", "にめー", "さんめー", "よんめー", "ごめー", "ろくめー", "ななめー", "はちめー", "きゅうめー", "じゅうめー"},
         "ひゃくめー", "せんめー"},
        {"歳", {"いっさい", "にさい", "さんさい", "よんさい", "ごさい", "ろくさい", "ななさい", "はっさい", "きゅうさい", "じゅっさい"},
         "ひゃくさい", "せんさい", {{20, "はたち"}}},
        {"階", {"いっかい", "にかい", "さんがい", "よんかい", "ごかい", "ろっかい", "ななかい", "はっかい", "きゅうかい", "じゅっかい"},
         "ひゃっかい", "せんかい"},
    };
    return rules;
}

// 丁目, a town's block: the glottal stop after 一, 八 and 十 (いっちょうめ).
inline const Counter& blockCounter() {
    static const Counter c{"丁目", {"いっちょーめ", "にちょーめ", "さんちょーめ", "よんちょーめ", "ごちょーめ", "ろくちょーめ", "ななちょーめ",
                                   "はっちょーめ", "きゅうちょーめ", "じゅっちょーめ"},
                           "ひゃくちょーめ", "せんちょーめ"};
    return c;
}

// A day of the month: the native days, 十四日, 二十日 and 二十四日 too.
inline std::string dayOfMonth(unsigned d) {
    static const std::map<unsigned, std::string> own{
        {1, "ついたち"},  {2, "ふつか"},  {3, "みっか"},  {4, "よっか"},      {5, "いつか"},
        {6, "むいか"},    {7, "なのか"},  {8, "よーか"},  {9, "ここのか"},    {10, "とおか"},
        {14, "じゅうよっか"}, {20, "はつか"}, {24, "にじゅうよっか"}};
    if (const auto it = own.find(d); it != own.end()) return it->second;
    std::string number = cardinal(d);
    if (d % 10 == 7) number.replace(number.size() - std::string("なな").size(), std::string::npos, "しち");
    if (d % 10 == 9) number.replace(number.size() - std::string("きゅう").size(), std::string::npos, "く");
    return number + "にち";
}

inline std::string month(unsigned m) { return counted(counterRules()[3], m); }

inline std::string year(unsigned y) {
    std::string number = cardinal(y);
    if (y % 10 == 4) number.replace(number.size() - std::string("よん").size(), std::string::npos, "よ");
    if (y % 10 == 7) number.replace(number.size() - std::string("なな").size(), std::string::npos, "しち");
    return number + "ねん";
}

// A clock time: the hour by 時, the minutes by 分.
inline std::string clock(unsigned h, unsigned m) {
    std::string out = h == 0 ? "れーじ" : counted(counterRules()[0], h);
    if (m > 0) out += counted(counterRules()[1], m);
    return out;
}

inline std::string grouped(std::uint64_t n, const std::string& mark) {
    std::string digits = std::to_string(n);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), mark);
    return digits;
}

inline std::string fullWidth(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        if (c >= '0' && c <= '9') out += std::string("０１２３４５６７８９").substr(static_cast<std::size_t>(c - '0') * 3, 3);
        else if (c == ',') out += "，";
        else if (c == '.') out += "．";
        else out += c;
    }
    return out;
}

// Readings heard as well as the books' first, by class. Each is said by
// many speakers and by broadcasters: 0 as れい or ぜろ; じっ for the ten
// before a counter (じっぷん, じっかい, the older standard); 七 as なな before
// 時 and 年 and しち before 人; 九 as く before 年; 八 with no stop before a
// k, s, t, p counter (はちこ, はちふん); いっせん for a thousand inside a larger
// number and せん before 万; 2 and 5 short among a telephone's digits; the
// minutes of half past said はん.
inline std::vector<std::string> alsoHeard(const std::string& reading) {
    std::set<std::string> out{reading};
    const auto swapping = [&](const std::string& from, const std::string& to) {
        std::set<std::string> more;
        for (const std::string& r : out)
            for (auto at = r.find(from); at != std::string::npos; at = r.find(from, at + 1)) {
                std::string v = r;
                v.replace(at, from.size(), to);
                more.insert(v);
            }
        out.insert(more.begin(), more.end());
    };
    swapping("ぜろ", "れー");
    swapping("れー", "ぜろ");
    swapping("じゅっ", "じっ");
    swapping("しちじ", "ななじ");
    swapping("しちねん", "ななねん");
    swapping("ななにん", "しちにん");
    swapping("きゅうねん", "くねん");
    for (const char* k : {"こ", "か", "け", "ぷ", "ぽ", "しゃ", "さ", "ぱ"}) swapping(std::string("はっ") + k, std::string("はち") + k);
    swapping("はちぷん", "はちふん");
    swapping("はちぽん", "はちほん");
    // A thousand in a number scaled by 万, 億 or 兆 only (せんえん is not heard いっせんえん).
    if (reading.find("まん") != std::string::npos || reading.find("おく") != std::string::npos ||
        reading.find("ちょー") != std::string::npos)
        swapping("せん", "いっせん");
    swapping("いっせんまん", "せんまん");
    swapping("いっせんおく", "せんおく");
    return {out.begin(), out.end()};
}

// What may be heard for `reading` and for each of the other readings `more`
// (an empty one stands for none).
inline std::vector<std::string> alsoHeard(const std::string& reading, const std::vector<std::string>& more) {
    std::vector<std::string> heard = alsoHeard(reading);
    for (const std::string& m : more)
        if (!m.empty())
            for (const std::string& h : alsoHeard(m)) heard.push_back(h);
    return heard;
}

// Digit by digit, 2 and 5 lengthened, as one says a code.
inline std::string spelled(const std::string& digits) {
    static const std::array<const char*, 10> names{"ぜろ", "いち", "にー", "さん", "よん", "ごー", "ろく", "なな", "はち", "きゅう"};
    std::string said;
    for (const char c : digits)
        if (c >= '0' && c <= '9') said += names[static_cast<std::size_t>(c - '0')];
    return said;
}

}  // namespace nimbrel::testing::japanese
