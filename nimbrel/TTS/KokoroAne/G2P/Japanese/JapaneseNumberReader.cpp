/*
 * Turns a digit string into its hiragana reading. Both entry points drop commas first, then either
 * spell the digits out one after another or go through value(), which strips leading zeros and
 * picks a reader by length. The readers nest: two() serves three(), three() serves four(), and
 * longNumber() cuts longer input into groups of four. Pieces carry spaces between them until
 * value() erases them, so the helpers may leave stray ones behind.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include <algorithm>
#include <map>

namespace nimbrel {

namespace {

const std::map<std::string, std::string, std::less<>>& table() {
    // Built once on the first call; std::less<> lets find() take a string_view without building a
    // std::string.
    static const std::map<std::string, std::string, std::less<>> t{
        {".", "てん"},      {"0", "ゼロ"},     {"1", "いち"},         {"2", "に"},
        {"3", "さん"},      {"4", "よん"},     {"5", "ご"},           {"6", "ろく"},
        {"7", "なな"},      {"8", "はち"},     {"9", "きゅう"},       {"10", "じゅう"},
        {"100", "ひゃく"},  {"1000", "せん"},  {"10000", "まん"},     {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"}, {"01000", "いっせん"},
    };
    return t;
}

// An unknown key gives an empty string, so a character outside the table drops out of the reading.
std::string lookup(std::string_view key) {
    const auto it = table().find(key);
    return it == table().end() ? std::string() : it->second;
}

// Words are joined with single spaces here and the spaces removed at the end.
std::string join(const std::string& a, const std::string& b) { return a + " " + b; }

std::string one(char d) { return lookup(std::string_view(&d, 1)); }

// A leading zero is skipped, which four() relies on for its last two digits: in 2005, "05" becomes
// ご.
std::string two(std::string_view d) {
    if (d[0] == '0') return one(d[1]);
    if (d == "10") return "じゅう";
    if (d[0] == '1') return join("じゅう", one(d[1]));
    if (d[1] == '0') return join(one(d[0]), "じゅう");
    return join(join(one(d[0]), "じゅう"), one(d[1]));
}

// Expects a nonzero first digit; callers trim zeros or test for them beforehand. 1, 3, 6 and 8
// have fixed forms, the rest are composed, so 205 is に ひゃく ご.
std::string three(std::string_view d) {
    std::string hundreds;
    switch (d[0]) {
        case '1': hundreds = "ひゃく"; break;
        case '3': hundreds = "さんびゃく"; break;
        case '6': hundreds = "ろっぴゃく"; break;
        case '8': hundreds = "はっぴゃく"; break;
        default: hundreds = join(one(d[0]), "ひゃく");
    }
    std::string rest;
    if (d[1] == '0')
        rest = d[2] == '0' ? std::string() : one(d[2]);
    else
        rest = two(d.substr(1));
    return join(hundreds, rest);
}

std::string four(std::string_view d, bool standalone) {
    // Empty tells longNumber() to leave out the group together with its unit, as in 100000000,
    // read いちおく with no まん.
    if (d == "0000") return {};
    std::string_view trimmed = d;
    while (!trimmed.empty() && trimmed[0] == '0') trimmed.remove_prefix(1);
    if (trimmed.size() == 3) return three(trimmed);
    if (trimmed.size() == 2) return two(trimmed);
    if (trimmed.size() == 1) return one(trimmed[0]);
    std::string thousands;
    switch (d[0]) {
        // 1000 alone is せん, but inside a longer number it is いっせん: 11000 gives いちまんいっせん.
        case '1': thousands = standalone ? "せん" : "いっせん"; break;
        case '3': thousands = "さんぜん"; break;
        case '8': thousands = "はっせん"; break;
        default: thousands = join(one(d[0]), "せん");
    }
    std::string rest;
    if (d[1] == '0')
        rest = d.substr(2) == "00" ? std::string() : two(d.substr(2));
    else
        rest = three(d.substr(1));
    return join(thousands, rest);
}

// A group of up to four digits before a unit (万, 億, 兆): 千 is いっせん there.
std::string groupBeforeUnit(std::string_view d) {
    switch (d.size()) {
        case 1: return one(d[0]);
        case 2: return two(d);
        case 3: return three(d);
        default: return four(d, false);
    }
}

// Groups of four digits scaled by 万, 億 and 兆; before 兆 (ちょう) a last
// いち, はち or じゅう takes the glottal stop (いっちょう, じゅっちょう).
std::string longNumber(std::string_view d) {
    // Indexed by group, so the input must not exceed sixteen digits; value() ensures that.
    static constexpr const char* units[] = {"", "まん", "おく", "ちょう"};
    std::string reading;
    std::size_t groups = (d.size() + 3) / 4;
    std::size_t at = 0;
    for (std::size_t k = groups; k-- > 0;) {
        // Only the first group can be short: for 123456, k = 1 takes 6 - 0 - 4 = 2 digits, then k
        // = 0 takes 6 - 2 - 0 = 4.
        const std::size_t size = d.size() - at - 4 * k;
        const std::string_view part = d.substr(at, size);
        at += size;
        std::string said = groupBeforeUnit(part);
        if (said.empty() || said.find_first_not_of(' ') == std::string::npos) continue;
        if (k == 3) {
            for (const auto& [from, to] : {std::pair<const char*, const char*>{"いち", "いっ"}, {"はち", "はっ"}, {"じゅう", "じゅっ"}}) {
                const std::string_view tail = from;
                if (said.size() >= tail.size() && said.compare(said.size() - tail.size(), tail.size(), tail) == 0) {
                    said.replace(said.size() - tail.size(), tail.size(), to);
                    break;
                }
            }
        }
        reading = join(reading, join(said, units[k]));
    }
    return reading;
}

std::string convert(std::string_view d) {
    switch (d.size()) {
        case 1: return one(d[0]);
        case 2: return two(d);
        case 3: return three(d);
        case 4: return four(d, true);
        default: return longNumber(d);
    }
}

std::string withoutCommas(std::string_view digits) {
    std::string s;
    for (const char c : digits)
        if (c != ',') s.push_back(c);
    return s;
}

std::string digitByDigit(std::string_view d) {
    std::string out;
    for (const char c : d) out += one(c);
    return out;
}

// The value of digits without commas, digit by digit past sixteen.
std::string value(std::string_view d) {
    if (d.empty()) return {};
    while (d.size() > 1 && d[0] == '0') d.remove_prefix(1);
    // Counted after leading zeros are gone, so padding alone does not force digit-by-digit
    // reading.
    if (d.size() > 16) return digitByDigit(d);
    std::string reading = convert(d);
    std::erase(reading, ' ');
    return reading;
}

}  // namespace

std::string JapaneseNumberReader::hiragana(std::string_view digits) {
    const std::string s = withoutCommas(digits);
    // The length here still includes leading zeros: 0000000012 has ten digits and keeps each ゼロ,
    // while 012 becomes じゅうに.
    return s.size() > 9 ? digitByDigit(s) : value(s);
}

std::string JapaneseNumberReader::quantity(std::string_view digits) { return value(withoutCommas(digits)); }

}  // namespace nimbrel
