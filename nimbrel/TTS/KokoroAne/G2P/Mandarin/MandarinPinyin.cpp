/*
 * Parses pinyin into a toneless base and a tone number, and encodes such a pair in the voice's
 * bopomofo symbols. Tone marks and trailing digits have a parser each, and both write ü as "v",
 * the letter the final table is keyed by. Encoding rewrites y- and w- spellings, splits off the
 * initial, adjusts the final to its table key, then joins the symbols and the tone digit. The
 * tables are built on first use and shared unchanged by later calls.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

namespace nimbrel {

namespace {

// What a marked letter stands for: its plain letter and its tone. Tone 0 marks a row that changes
// the letter only, as ü to "v".
struct ToneMark {
    std::string base;
    std::int64_t tone;
};

// Keys in canonical form, so a vowel with a combining mark finds its row.
const std::map<std::string, ToneMark>& pinyinToneMarks() {
    static const std::map<std::string, ToneMark> table = [] {
        const std::pair<const char*, ToneMark> rows[] = {
            {"ā", {"a", 1}}, {"á", {"a", 2}}, {"ǎ", {"a", 3}}, {"à", {"a", 4}}, {"ē", {"e", 1}}, {"é", {"e", 2}},
            {"ě", {"e", 3}}, {"è", {"e", 4}}, {"ü", {"v", 0}}, {"ǹ", {"n", 4}}, {"ī", {"i", 1}}, {"í", {"i", 2}},
            {"ǐ", {"i", 3}}, {"ì", {"i", 4}}, {"ō", {"o", 1}}, {"ó", {"o", 2}}, {"ǒ", {"o", 3}}, {"ò", {"o", 4}},
            {"ń", {"n", 2}}, {"ḿ", {"m", 2}}, {"ū", {"u", 1}}, {"ú", {"u", 2}}, {"ǔ", {"u", 3}}, {"ù", {"u", 4}},
            {"ǖ", {"v", 1}}, {"ǘ", {"v", 2}}, {"ǚ", {"v", 3}}, {"ǜ", {"v", 4}}, {"ň", {"n", 3}},
        };
        std::map<std::string, ToneMark> made;
        // The literals above pass through the same canonical form as the lookups; without that, a
        // key stored decomposed would miss its composed letter.
        for (const auto& [marked, row] : rows) made.emplace(mandarinCanonical(marked), row);
        return made;
    }();
    return table;
}

// Tried in order, so the two-letter initials must stay ahead of "z", "c" and "s": with "z" first,
// "zhang" would split into "z" and "hang". There is no "y" or "w", because encode rewrites those
// spellings before it looks for an initial.
constexpr std::array<std::string_view, 21> pinyinInitialOrder = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                          "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

}  // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view text) {
    Syllable out;
    for (const std::string& character : mandarinCharacters(text)) {
        // Letters without a row, plain ones included, go to the base as written. "lǜ" keeps its
        // "l", then ǜ gives "v" and tone 4, so the result is "lv" with tone 4. Text with no tone
        // mark keeps the default tone 5.
        const auto row = pinyinToneMarks().find(mandarinCanonical(character));
        if (row == pinyinToneMarks().end()) {
            out.base += character;
            continue;
        }
        out.base += row->second.base;
        // A plain ü must not wipe out a tone already found. Where several letters carry a tone,
        // the last one wins.
        if (row->second.tone != 0) out.tone = row->second.tone;
    }
    return out;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view text) {
    const std::vector<std::string> characters = mandarinCharacters(text);
    // A digit alone names no syllable: at least one letter has to come before it.
    if (characters.size() < 2) return std::nullopt;
    const std::string& last = characters.back();
    // The size test comes first so that a multi-byte character is refused before its first byte is
    // compared with a digit.
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    std::string rest;
    for (std::size_t k = 0; k + 1 < characters.size(); ++k) rest += characters[k];
    icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(rest);
    // The root locale keeps the result the same whatever the user's language; Turkish rules, for
    // one, would lower "I" to a dotless ı, which the letter test below refuses.
    lowered.toLower(icu::Locale::getRoot());
    std::string lower;
    lowered.toUTF8String(lower);
    Syllable out;
    out.tone = last[0] - '0';
    for (const std::string& character : mandarinCharacters(lower)) {
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            out.base += character;
        } else if (mandarinCanonical(character) == "\u00FC") {
            // Both spellings of ü, composed or with a combining mark, end up as "v": "lü3" gives
            // "lv" with tone 3, the same base as "lv3".
            out.base += 'v';
        } else {
            // One other character refuses the whole text, so a syllable that has both a tone mark
            // and a digit, like "zì4", is not read here.
            return std::nullopt;
        }
    }
    if (out.base.empty()) return std::nullopt;
    return out;
}

const std::map<std::string, std::string>& MandarinBopomofoMap::initialMap() {
    static const std::map<std::string, std::string> table = {
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},
        {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},  {"l", "ㄌ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return table;
}

// Keys are finals as encode leaves them, not as pinyin spells them: "ui", "un" and "iu" appear
// only as "uei", "uen" and "iou". "ii" and "iii" come from sibilantIFix, and "er" also supplies
// the erhua symbol, so that key must stay.
const std::map<std::string, std::string>& MandarinBopomofoMap::finalMap() {
    static const std::map<std::string, std::string> table = {
        {"a", "ㄚ"},    {"o", "ㄛ"},    {"e", "ㄜ"},    {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
        {"ao", "ㄠ"},   {"ou", "ㄡ"},   {"an", "ㄢ"},   {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
        {"er", "ㄦ"},   {"i", "ㄧ"},    {"u", "ㄨ"},    {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},
        {"ve", "月"},   {"ia", "压"},   {"ian", "言"},  {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},
        {"ing", "应"},  {"iong", "用"}, {"iou", "又"},  {"ong", "中"},  {"ua", "穵"},   {"uai", "外"},
        {"uan", "万"},  {"uang", "王"}, {"uei", "为"},  {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},
        {"van", "元"},  {"vn", "云"},
    };
    return table;
}

const std::set<std::string>& MandarinBopomofoMap::allowedPunctuation() {
    static const std::set<std::string> marks = {";", ":", ",", ".", "!", "?", "/", "\u2014",
                                                "\u2026", "\"", "(", ")", "\u201C", "\u201D", " "};
    return marks;
}

const std::set<std::string>& MandarinBopomofoMap::vocabularyCharacters() {
    static const std::set<std::string> allowed = [] {
        std::set<std::string> made;
        const auto addCharacters = [&made](const std::string& text) {
            for (const std::string& c : mandarinCharacters(text)) made.insert(mandarinCanonical(c));
        };
        // Taken from the same tables encode writes from, so a symbol added to either is allowed
        // here without a second edit.
        for (const auto& [_, symbol] : initialMap()) addCharacters(symbol);
        for (const auto& [_, symbol] : finalMap()) addCharacters(symbol);
        addCharacters("12345");
        for (const std::string& mark : allowedPunctuation()) addCharacters(mark);
        return made;
    }();
    return allowed;
}

std::string MandarinBopomofoMap::normalizePinyinForLookup(std::string_view base) {
    static const std::map<std::string_view, std::string_view> rewrites = {
        {"yi", "i"},     {"ya", "ia"},     {"ye", "ie"},     {"yao", "iao"},  {"you", "iou"},  {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"},  {"yong", "iong"}, {"wu", "u"},     {"wa", "ua"},
        {"wo", "uo"},    {"wai", "uai"},   {"wei", "uei"},   {"wan", "uan"},  {"wen", "uen"},  {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},     {"yue", "ve"},    {"yuan", "van"}, {"yun", "vn"},
    };
    // Only a whole syllable is rewritten: "yuan" becomes "van" and "wen" becomes "uen", while
    // "lan" or an unknown spelling passes through unchanged.
    const auto hit = rewrites.find(base);
    return std::string(hit == rewrites.end() ? base : hit->second);
}

void MandarinBopomofoMap::sibilantIFix(std::string_view initial, std::string& final_) {
    // Applies to a bare "i" only: "zi" gets "ii" and "zhi" gets "iii", while "ji" keeps "i" and
    // "zhin" would keep "in". The initial has to be split off before this call.
    if (final_ != "i") return;
    if (initial == "z" || initial == "c" || initial == "s") final_ = "ii";
    else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final_ = "iii";
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view syllable, std::int64_t tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    const std::string base = normalizePinyinForLookup(syllable);
    std::string_view initial;
    for (const std::string_view candidate : pinyinInitialOrder) {
        if (base.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    }
    std::string final_ = base.substr(initial.size());
    sibilantIFix(initial, final_);
    // After j, q and x a written u is ü: "juan" gives "van" and "jun" gives "vn". This must run
    // before the "un" expansion below, which would otherwise turn "jun" into "uen".
    if ((initial == "j" || initial == "q" || initial == "x") && final_.starts_with('u')) final_[0] = 'v';
    std::string out;
    if (!initial.empty()) {
        if (final_ == "ui") final_ = "uei";
        else if (final_ == "un") final_ = "uen";
        else if (final_ == "iu") final_ = "iou";
        // The lookup cannot throw while every entry of pinyinInitialOrder has a row in initialMap;
        // add to both together.
        out += initialMap().at(std::string(initial));
    }
    if (!final_.empty()) {
        const auto symbol = finalMap().find(final_);
        // An unknown final fails the whole syllable, so the initial already in the output is never
        // returned alone. An empty final is allowed: "n" by itself encodes as its initial.
        if (symbol == finalMap().end()) return std::nullopt;
        out += symbol->second;
    }
    // The er symbol goes between the final and the tone digit: "hua" with tone 1 and erhua gives
    // ㄏ穵ㄦ1.
    if (erhua) out += finalMap().at("er");
    // A tone outside 1 to 5 is no error; the syllable is written without a digit.
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace nimbrel
