#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCapitalWords.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseLatinWords.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <utility>

namespace nimbrel {

namespace {

std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString folded = n->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

const std::unordered_map<std::string, std::string>& katakanaPhoneticExtensions() {
    static const std::unordered_map<std::string, std::string> table{
        {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
        {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"},
    };
    return table;
}

bool isDecimalScalar(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL; }

// Whether `text` holds an ASCII digit at `i` (none past its end).
bool digitAt(std::string_view text, std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; }

// Numerals as digits or as the words the text normaliser writes for them.
#define NUMERAL "[0-9〇一二三四五六七八九十百千万億兆零]"
// Minutes or seconds as a clock writes them: two digits, or ten alone.
#define MINUTES "(?:[0零]" NUMERAL "|" NUMERAL "{2,4}+|十)"

// Every match of `pattern` in `text` replaced by what `replace` makes of it.
std::string replacingAll(std::string_view text, const TextRegex& pattern,
                         const std::function<std::string(const TextRegex::Match&)>& replace) {
    const auto matches = pattern.findAll(text);
    if (matches.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16 * matches.size());
    std::size_t copied = 0;
    for (const auto& m : matches) {
        out.append(text.substr(copied, m.begin - copied));
        out += replace(m);
        copied = m.end;
    }
    out.append(text.substr(copied));
    return out;
}

// The marks written with numbers, in words: 12.5% (or 十二点五%) is
// パーセント, 10:30 a clock time (時, 分; none on the hour), 3/4 a fraction
// (四分の三), a minus sign before a number that follows no word or number
// マイナス. Left as symbols they would be copied into the phonemes unsaid.
// Each pattern starts at the beginning of a numeral run, so long runs cost
// one attempt each.
std::string readingNumberMarks(std::string_view text) {
    static const TextRegex percent("(?<!" NUMERAL ")(" NUMERAL "++(?:[.点]" NUMERAL "++)?)%");
    // A colon after a word (受付時間：9:00, 比率:1:2) labels what follows; only one after a numeral joins a chain.
    static const TextRegex clock("(?<!" NUMERAL "|" NUMERAL ":)(" NUMERAL "{1,3}+):(?:(00|零零)|[0零](" NUMERAL ")|(" NUMERAL "{2,4}+)|(十))(?!" NUMERAL "|:)");
    static const TextRegex fraction("(?<!" NUMERAL "|/)(" NUMERAL "++)/(" NUMERAL "++)(?!" NUMERAL "|/)");
    static const TextRegex seconds("(?<!" NUMERAL "|" NUMERAL ":)(" NUMERAL "{1,3}+):(" MINUTES "):(" MINUTES ")(?!" NUMERAL "|:)");
    static const TextRegex ratio("(?<!" NUMERAL "|" NUMERAL ":)" NUMERAL "++(?::" NUMERAL "++)++(?!" NUMERAL "|:)");
    static const TextRegex minus("(?<![A-Za-z0-9" "〇一二三四五六七八九十百千万億兆零" "])-(?=" NUMERAL ")");
    // That colon after a word (in kanji, kana or letters: 所要時間：約30分, パスコード: 1234)
    // is a pause, as a reader makes it; those of clock times and ratios are read before.
    static const TextRegex label("(?<=[^\\x{0}-\\x{7F}〇一二三四五六七八九十百千万億兆零]|[A-Za-z]):");
    std::string out = replacingAll(text, percent, [](const auto& m) { return std::string(m.groups[1]) + "パーセント"; });
    // A time to the second (10:30:15): 時, 分 and 秒, the zeros that pad them unsaid.
    out = replacingAll(out, seconds, [](const auto& m) {
        const auto part = [](std::string_view p, const char* unit) {
            if (p == "00" || p == "零零") return std::string();
            if (p.starts_with("0")) p.remove_prefix(1);
            else if (p.starts_with("零")) p.remove_prefix(std::string_view("零").size());
            // Ten is kept apart from 分, as 十分 is a word ("enough").
            return std::string(p) + (p == "十" && std::string_view(unit) == "分" ? " " : "") + unit;
        };
        return std::string(m.groups[1]) + "時" + part(m.groups[2], "分") + part(m.groups[3], "秒");
    });
    out = replacingAll(out, clock, [](const auto& m) {
        // Ten minutes past is written 十 alone; kept apart from 分, as 十分 is a word ("enough").
        if (!m.groups[5].empty()) return std::string(m.groups[1]) + "時十 分";
        const std::string_view minutes = !m.groups[3].empty() ? m.groups[3] : m.groups[4];
        return std::string(m.groups[1]) + "時" + (minutes.empty() ? std::string() : std::string(minutes) + "分");
    });
    out = replacingAll(out, fraction, [](const auto& m) { return std::string(m.groups[2]) + "分の" + std::string(m.groups[1]); });
    // A colon between numbers that is no clock time (1:2, 16:9, 3:1) is a
    // ratio or a score, said 対.
    out = replacingAll(out, ratio, [](const auto& m) {
        std::string said(m.groups[0]);
        for (auto at = said.find(':'); at != std::string::npos; at = said.find(':', at)) said.replace(at, 1, "対");
        return said;
    });
    out = replacingAll(out, minus, [](const auto&) { return std::string("マイナス"); });
    return replacingAll(out, label, [](const auto&) { return std::string("、"); });
}

#undef MINUTES
#undef NUMERAL

// A circled or otherwise enclosed number is one number: folded to digits
// as they are, ①② would be read as twelve.
std::string enclosedNumbersApart(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    std::int32_t i = 0;
    while (i < size) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        const std::string_view bytes = text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
        const bool enclosed = (c >= 0x2460 && c <= 0x24FF) || (c >= 0x2776 && c <= 0x2793) || (c >= 0x3251 && c <= 0x325F) ||
                              (c >= 0x32B1 && c <= 0x32BF) || (c >= 0x1F100 && c <= 0x1F10C);
        const std::string folded = enclosed ? nfkc(bytes) : std::string();
        if (!folded.empty() && std::all_of(folded.begin(), folded.end(), [](char d) { return d >= '0' && d <= '9'; }))
            out += " " + folded + " ";
        else
            out += bytes;
    }
    return out;
}

// Whether the hyphen at `at` stands alone as a sign spoken of: blanks or
// quotation marks on both sides, and hiragana (a particle: で, と, または)
// after them. Looks at a few characters only.
bool loneSignBeforeParticle(std::string_view text, std::size_t at) {
    const auto quoteAt = [&](std::size_t i) -> std::size_t {
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) return 1;
        for (const std::string_view q : {"「", "」", "“", "”", "『", "』"})
            if (text.compare(i, q.size(), q) == 0) return q.size();
        return 0;
    };
    const auto quoteBefore = [&](std::size_t i) {
        if (i > 0 && (text[i - 1] == '"' || text[i - 1] == '\'')) return true;
        for (const std::string_view q : {"「", "」", "“", "”", "『", "』"})
            if (i >= q.size() && text.compare(i - q.size(), q.size(), q) == 0) return true;
        return false;
    };
    // Most hyphens join words or runs of signs: an ASCII character before it other than a blank or quote ends it.
    if (at > 0 && static_cast<unsigned char>(text[at - 1]) < 0x80 && text[at - 1] != ' ' && text[at - 1] != '"' &&
        text[at - 1] != '\'')
        return false;
    if (!(at == 0 || text[at - 1] == ' ' || quoteBefore(at))) return false;
    std::size_t next = at + 1;
    if (!(next < text.size() && (text[next] == ' ' || quoteAt(next) > 0))) return false;
    for (int steps = 0; steps < 4 && next < text.size(); ++steps) {
        if (text[next] == ' ') {
            ++next;
        } else if (const std::size_t q = quoteAt(next); q > 0) {
            next += q;
        } else {
            break;
        }
    }
    // Hiragana: U+3041 to U+309F (E3 81 81 to E3 82 9F).
    if (next + 3 > text.size()) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data() + next);
    return b[0] == 0xE3 && ((b[1] == 0x81 && b[2] >= 0x81) || (b[1] == 0x82 && b[2] <= 0x9F));
}

// Whether the sign at `at` stands between two numbers, in digits or in the
// kanji the normaliser writes (二+三=五, 3 = 3), a blank allowed on each side;
// a minus sign may open the second. Looks at the characters beside it only.
bool betweenNumbers(std::string_view text, std::size_t at) {
    static constexpr std::string_view numerals[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九",
                                                    "十", "百", "千", "万", "億", "兆", "零"};
    const auto numeralEndsAt = [&](std::size_t end) {
        if (end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9') return true;
        for (const std::string_view n : numerals)
            if (end >= n.size() && text.compare(end - n.size(), n.size(), n) == 0) return true;
        return false;
    };
    const auto numeralStartsAt = [&](std::size_t begin) {
        if (begin < text.size() && ((text[begin] >= '0' && text[begin] <= '9') || text[begin] == '-')) return true;
        for (const std::string_view n : numerals)
            if (text.compare(begin, n.size(), n) == 0) return true;
        return text.compare(begin, std::string_view("マイナス").size(), "マイナス") == 0;
    };
    const std::size_t before = at > 0 && text[at - 1] == ' ' ? at - 1 : at;
    const std::size_t after = at + 1 < text.size() && text[at + 1] == ' ' ? at + 2 : at + 1;
    return numeralEndsAt(before) && numeralStartsAt(after);
}

}  // namespace

bool JapaneseCutlet::isDecimalDigit(std::string_view character) {
    if (character.empty()) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(character.data());
    const auto size = static_cast<std::int32_t>(character.size());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, size, c);
    return i == size && c >= 0 && isDecimalScalar(c);
}

std::string JapaneseCutlet::normalize(std::string_view input) {
    // Control and format characters (zero-width space and joiner, direction
    // marks, BOM) say nothing, and copied through they would reach the phonemes.
    const std::string kept = enclosedNumbersApart(withoutCategories(input, U_GC_CC_MASK | U_GC_CF_MASK));
    const std::string_view text = kept;
    const std::vector<std::size_t> b = characterBoundaries(text);
    std::string marked;
    marked.reserve(text.size());
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
        const std::string_view c = text.substr(b[k], b[k + 1] - b[k]);
        // A range: 〜 before a number, in digits or in the kanji the normaliser writes (十時〜十一時).
        static const std::set<std::string, std::less<>> kanjiDigits = {"〇", "一", "二", "三", "四", "五",
                                                                       "六", "七", "八", "九", "十"};
        const auto numberFollows = [&] {
            if (k + 2 >= b.size()) return false;
            const std::string_view next = text.substr(b[k + 1], b[k + 2] - b[k + 1]);
            return isDecimalDigit(next) || kanjiDigits.contains(next);
        };
        // Two numbers parted by a blank (四の二の八 三階, an address and its floor)
        // are two: the dictionary drops the blank and the run was read as one number.
        if ((c == " " || c == "　") && k > 0 && k + 2 < b.size()) {
            static const std::set<std::string, std::less<>> numerals = {"〇", "零", "一", "二", "三", "四", "五", "六", "七", "八",
                                                                        "九", "十", "百", "千", "万", "億", "兆"};
            if (numerals.contains(text.substr(b[k - 1], b[k] - b[k - 1])) && numerals.contains(text.substr(b[k + 1], b[k + 2] - b[k + 1]))) {
                marked += "、";
                continue;
            }
        }
        // A trade mark's sign is not said; folded it would be read as the letters TM.
        if (c == "™" || c == "®" || c == "℠") continue;
        // Plus or minus (±5, ±0.5mm) is said; as a symbol it was copied into the phonemes.
        if (c == "±") {
            marked += "プラスマイナス";
            continue;
        }
        if ((c == "〜" || c == "～") && numberFollows()) {
            marked += "から";
            continue;
        }
        const auto charAt = [&](std::size_t i) { return text.substr(b[i], b[i + 1] - b[i]); };
        const auto ideograph = [](std::string_view ch) {
            const auto* s = reinterpret_cast<const std::uint8_t*>(ch.data());
            std::int32_t i = 0;
            UChar32 u = 0;
            U8_NEXT(s, i, static_cast<std::int32_t>(ch.size()), u);
            return u >= 0 && u_hasBinaryProperty(u, UCHAR_IDEOGRAPHIC) != 0;
        };
        // Between two words in kanji or digits (午前九時〜午後五時, 東京〜大阪) 〜 is
        // a range as well; after kana it lengthens a word and is left.
        const bool tildeHere = c == "〜" || c == "～";
        if (tildeHere && k > 0 && k + 2 < b.size() && (ideograph(charAt(k - 1)) || isDecimalDigit(charAt(k - 1))) &&
            ideograph(charAt(k + 1))) {
            marked += "から";
            continue;
        }
        // After a number or a word in kanji, with no word after it (十四時〜,
        // 千円～。), the range is open at its end: from, から.
        const auto wordAfter = [&] {
            if (k + 2 >= b.size()) return false;
            const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + b[k + 1]);
            std::int32_t i = 0;
            UChar32 u = 0;
            U8_NEXT(s, i, static_cast<std::int32_t>(b[k + 2] - b[k + 1]), u);
            return u >= 0 && u_ispunct(u) == 0 && u_isUWhiteSpace(u) == 0;
        };
        if (tildeHere && k > 0 && (ideograph(charAt(k - 1)) || isDecimalDigit(charAt(k - 1))) && !wordAfter()) {
            marked += "から";
            continue;
        }
        // A weekday written alone at either end of a range (月〜金, 土〜日) is
        // its day's name: 月 alone is つき to the dictionary.
        static const std::set<std::string, std::less<>> weekdays = {"月", "火", "水", "木", "金", "土", "日"};
        const auto alone = [&](std::size_t i) {
            return weekdays.contains(charAt(i)) &&
                   (i == 0 || !ideograph(charAt(i - 1)) || charAt(i - 1) == "〜" || charAt(i - 1) == "～" ||
                    charAt(i - 1) == "週") &&
                   (i + 2 >= b.size() || !ideograph(charAt(i + 1)));
        };
        // So is one listed with others by ・ (月・水・金, 土・日), also after 毎週 or 隔週.
        const auto tilde = [&](std::size_t i) {
            return i + 1 < b.size() && (charAt(i) == "〜" || charAt(i) == "～" || charAt(i) == "・");
        };
        if (c.size() == 3 && weekdays.contains(c) && ((k + 3 < b.size() && tilde(k + 1) && alone(k) && alone(k + 2)) ||
                                     (k >= 2 && tilde(k - 1) && alone(k) && alone(k - 2)))) {
            marked += c;
            marked += "曜日";
            continue;
        }
        // The zero the normaliser writes in a number (六点一〇) as 零: 〇 is a
        // symbol to the dictionary, run together with a full stop after it
        // and copied into the phonemes unread.
        if (c == "〇") {
            const auto at = [&](std::size_t i) { return text.substr(b[i], b[i + 1] - b[i]); };
            const auto numeral = [&](std::string_view d) { return d != "〇" && (kanjiDigits.contains(d) || isDecimalDigit(d)); };
            std::size_t first = k, last = k;
            while (first > 0 && at(first - 1) == "〇") --first;
            while (last + 2 < b.size() && at(last + 1) == "〇") ++last;
            const std::string_view before = first > 0 ? at(first - 1) : std::string_view();
            if (numeral(before) || before == "点" || before == "零" || (last + 2 < b.size() && numeral(at(last + 1)))) {
                marked += "零";
                continue;
            }
        }
        // The small katakana extensions lie in U+31F0 to U+31FF (E3 87 B0 to BF): only those are looked up.
        if (c.size() == 3 && c[0] == '\xE3' && c[1] == '\x87') {
            const auto& extensions = katakanaPhoneticExtensions();
            if (const auto it = extensions.find(std::string(c)); it != extensions.end()) {
                marked += it->second;
                continue;
            }
        }
        marked += c;
    }

    std::string companies = nfkc(marked);
    // The company forms written short: (株) and ㈱ are 株式会社, (有) 有限会社.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"(株)", "株式会社"}, {"(有)", "有限会社"}})
        for (auto at = companies.find(from); at != std::string::npos; at = companies.find(from, at + to.size()))
            companies.replace(at, from.size(), to);
    // An arrow between items of a menu path ([表示]→[ズーム]) is a pause; between
    // other words it goes from one to the other (「サーバー」→「クライアント」, から);
    // elsewhere (a pointer opening a line) it is not said.
    if (companies.find("→") != std::string::npos) {
        std::string arrows;
        arrows.reserve(companies.size() + 16);
        const std::string_view arrow = "→";
        std::size_t copied = 0;
        for (std::size_t i = companies.find(arrow); i != std::string::npos; i = companies.find(arrow, copied)) {
            arrows.append(companies, copied, i - copied);
            const std::size_t after = i + arrow.size();
            const bool menu = i > 0 && (companies[i - 1] == ']' || companies.compare(i >= 3 ? i - 3 : 0, 3, "］") == 0) &&
                              after < companies.size() && (companies[after] == '[' || companies.compare(after, 3, "［") == 0);
            const bool between = i > 0 && companies[i - 1] != ' ' && companies[i - 1] != '\n' && after < companies.size() &&
                                 companies[after] != ' ' && companies[after] != '\n';
            arrows += menu ? "、" : between ? "から" : " ";
            copied = after;
        }
        arrows.append(companies, copied, std::string::npos);
        companies = std::move(arrows);
    }
    // Plus and ampersand are said by their names (N+1, C++, P&P); one pass, so a run of them stays linear.
    // So is a minus sign standing alone before a particle, a sign spoken of
    // ("+ または -", 「-」で始まる); elsewhere a lone hyphen parts words.
    // An equals sign between numbers (二+三=五) is イコール.
    std::string named;
    if (companies.find_first_of("+&-=") == std::string::npos) {
        named = std::move(companies);
    } else {
        named.reserve(companies.size() + 16);
        std::size_t copied = 0;
        for (std::size_t i = companies.find_first_of("+&-="); i != std::string::npos; i = companies.find_first_of("+&-=", i + 1)) {
            const char c = companies[i];
            if (c == '-' && !loneSignBeforeParticle(companies, i)) continue;
            if (c == '=' && !betweenNumbers(companies, i)) continue;
            named.append(companies, copied, i - copied);
            named += c == '+' ? "プラス" : c == '&' ? "アンド" : c == '=' ? "イコール" : "マイナス";
            copied = i + 1;
        }
        named.append(companies, copied, std::string::npos);
    }
    const std::string folded = readingNumberMarks(named);
    const std::vector<std::size_t> f = characterBoundaries(folded);
    std::string out;
    out.reserve(folded.size() + 16);
    std::string digits;
    auto flush = [&] {
        if (digits.empty()) return;
        out += ' ';
        out += JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (std::size_t k = 0; k + 1 < f.size(); ++k) {
        const std::string_view c = std::string_view(folded).substr(f[k], f[k + 1] - f[k]);
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits += c[0];
            continue;
        }
        flush();
        out += c;
    }
    flush();
    return out;
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        out += nfkc(pending);
        pending.clear();
    };
    std::int32_t i = 0;
    while (i < size) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        const std::string_view bytes = text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
        if (c >= 0xFF61 && c <= 0xFF9F) {
            pending += bytes;
            continue;
        }
        flush();
        if (c == 0xFF5E && i < size) {
            std::int32_t j = i;
            UChar32 next = 0;
            U8_NEXT(s, j, size, next);
            if (next >= 0 && isDecimalScalar(next)) {
                out += "〜";
                continue;
            }
        }
        out += bytes;
    }
    flush();
    return out;
}

namespace {

// Digits of any script, full-width Latin letters and the percent sign,
// as the normaliser reads ASCII (it would pass ٣ or ３ on, and the
// tokenizer drop them unsaid).
std::string foldedDigitsAndLatin(const std::string& halfFolded) {
    return withAsciiFor(halfFolded, [](char32_t c) {
        const auto scalar = static_cast<UChar32>(c);
        if (u_charType(scalar) == U_DECIMAL_DIGIT_NUMBER) return '0' + u_charDigitValue(scalar);
        if (c == 0xFF05 || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) return static_cast<int>(c - 0xFEE0);
        return -1;
    });
}

// The minus sign and the full-width hyphen before a digit (−3℃, 3－5) are
// the ASCII hyphen the rules after read as a sign or a range; the normaliser
// took − for the verb ひく and left － unsaid. The triangles accounts write
// for a loss or a fall (▲3%, △120万円) are マイナス; they were dropped unsaid.
std::string minusSignsFolded(const std::string& folded) {
    static const std::string minus = "−", fullHyphen = "－";
    if (folded.find(minus) == std::string::npos && folded.find("\xEF\xBC") == std::string::npos &&
        folded.find("\xE2\x96") == std::string::npos)
        return folded;
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        if ((folded.compare(at, 3, "▲") == 0 || folded.compare(at, 3, "△") == 0) && digitAt(folded, at + 3)) {
            out += "マイナス";
            at += 3;
            continue;
        }
        const std::size_t sign = folded.compare(at, minus.size(), minus) == 0 || folded.compare(at, fullHyphen.size(), fullHyphen) == 0
                                     ? 3
                                     : 0;
        if (sign > 0 && digitAt(folded, at + sign)) {
            out += '-';
            at += sign;
            continue;
        }
        out += folded[at++];
    }
    return out;
}

// A fraction written as one sign (½, ¾, ⅝) is the fraction in digits, as
// typed (1/2), after a whole number with と (2½ is 2と1/2); the normaliser
// left the sign, and folded it read as two numbers with a slash unsaid.
std::string vulgarFractionsWritten(const std::string& text) {
    // ¼ ½ ¾ are C2 BC to BE; ⅐ to ⅞ are E2 85 90 to 9E.
    if (text.find("\xC2") == std::string::npos && text.find("\xE2\x85") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        const auto b = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
        const std::size_t length = b(at) == 0xC2 && b(at + 1) >= 0xBC && b(at + 1) <= 0xBE ? 2
                                   : b(at) == 0xE2 && b(at + 1) == 0x85 && b(at + 2) >= 0x90 && b(at + 2) <= 0x9E ? 3
                                                                                                              : 0;
        if (length == 0) {
            out += text[at++];
            continue;
        }
        std::string fraction = nfkc(text.substr(at, length));
        const std::string slash = "⁄";
        if (const auto s = fraction.find(slash); s != std::string::npos) fraction.replace(s, slash.size(), "/");
        if (!out.empty() && out.back() >= '0' && out.back() <= '9') out += "と";
        out += fraction;
        at += length;
    }
    return out;
}

// A full-width comma before three digits that end there groups thousands
// (１，５００), and a full-width point between digits is a decimal point
// (３．１４): as ASCII, as the normaliser reads them, where the comma would
// end a clause and the point be read as a stop.
std::string fullWidthMarksInNumbers(const std::string& folded) {
    static const std::string comma = "，", point = "．";
    if (folded.find("\xEF\xBC") == std::string::npos) return folded;
    const auto digit = [&](std::size_t i) { return i < folded.size() && folded[i] >= '0' && folded[i] <= '9'; };
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        const bool afterDigit = at > 0 && digit(at - 1);
        if (afterDigit && folded.compare(at, comma.size(), comma) == 0) {
            const std::size_t next = at + comma.size();
            if (digit(next) && digit(next + 1) && digit(next + 2) && !digit(next + 3)) {
                out += ',';
                at = next;
                continue;
            }
        }
        if (afterDigit && folded.compare(at, point.size(), point) == 0 && digit(at + point.size())) {
            out += '.';
            at += point.size();
            continue;
        }
        out += folded[at++];
    }
    return out;
}

// AM and PM beside a clock time (AM10:00, 3:30pm, PM 3時, a.m.) are 午前 and
// 午後 before it; left, they were spelled as letters. Each mark looks at the
// few characters beside it only.
std::string halvesOfTheDaySaid(const std::string& folded) {
    const auto letter = [&](std::size_t at) { return at < folded.size() && std::isalpha(static_cast<unsigned char>(folded[at])) != 0; };
    // The length of an AM or PM mark at `at` (AM, pm, A.M., p.m.), 0 if none.
    const auto markAt = [&](std::size_t at) -> std::size_t {
        if (at + 1 >= folded.size()) return 0;
        const char c = static_cast<char>(folded[at] | 0x20);
        if (c != 'a' && c != 'p') return 0;
        if ((folded[at + 1] | 0x20) == 'm') return letter(at + 2) ? 0 : 2;
        if (at + 3 < folded.size() && folded[at + 1] == '.' && (folded[at + 2] | 0x20) == 'm' && folded[at + 3] == '.') return 4;
        return 0;
    };
    // Where a clock time from `at` ends (10:00, 3時), 0 if none starts there.
    const auto timeEnd = [&](std::size_t at) -> std::size_t {
        std::size_t d = at;
        while (d < at + 3 && digitAt(folded, d)) ++d;
        if (d == at || d - at > 2 || digitAt(folded, d)) return 0;
        if (d + 2 < folded.size() && folded[d] == ':' && digitAt(folded, d + 1) && digitAt(folded, d + 2) && !digitAt(folded, d + 3))
            return d + 3;
        if (folded.compare(d, 3, "時") == 0) return d + 3;
        return 0;
    };
    const auto said = [&](std::size_t mark) { return (folded[mark] | 0x20) == 'a' ? "午前" : "午後"; };
    std::string out;
    out.reserve(folded.size() + 8);
    for (std::size_t at = 0; at < folded.size();) {
        if (at == 0 || !letter(at - 1)) {
            if (const std::size_t length = markAt(at); length > 0) {
                const std::size_t time = at + length < folded.size() && folded[at + length] == ' ' ? at + length + 1 : at + length;
                if (timeEnd(time) > 0) {
                    out += said(at);
                    at = time;
                    continue;
                }
            }
        }
        if (digitAt(folded, at) && (at == 0 || !digitAt(folded, at - 1))) {
            if (const std::size_t end = timeEnd(at); end > 0) {
                const std::size_t mark = end < folded.size() && folded[end] == ' ' ? end + 1 : end;
                const std::size_t length = markAt(mark);
                if (length > 0) out += said(mark);
                out.append(folded, at, end - at);
                at = length > 0 ? mark + length : end;
                continue;
            }
        }
        out += folded[at++];
    }
    return out;
}

// "No." and № before a number (見積書No.2027-015, No. 5, №5) are ナンバー; left as
// letters it would be passed on and heard as the particle の. "Ver." before a
// number (Ver.3.1, ver 2, Ver2.0) is バージョン, whose dotted parts are then read as a
// version's.
std::string numberSignsSaid(const std::string& folded) {
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        const bool apart = at == 0 || std::isalpha(static_cast<unsigned char>(folded[at - 1])) == 0;
        // The numero sign (№5) says the same; folded later it would be the letters No.
        if (folded.compare(at, std::string_view("№").size(), "№") == 0) {
            std::size_t next = at + std::string_view("№").size();
            while (next < folded.size() && folded[next] == ' ') ++next;
            if (digitAt(folded, next)) {
                out += "ナンバー";
                at = next;
                continue;
            }
        }
        if (apart && (folded.compare(at, 3, "Ver") == 0 || folded.compare(at, 3, "ver") == 0 || folded.compare(at, 3, "VER") == 0)) {
            std::size_t next = at + 3;
            if (next < folded.size() && folded[next] == '.') ++next;
            while (next < folded.size() && folded[next] == ' ') ++next;
            if (digitAt(folded, next)) {
                out += "バージョン";
                at = next;
                continue;
            }
        }
        const bool no = apart && at + 2 < folded.size() && folded.compare(at, 2, "No") == 0;
        const std::size_t dot = !no ? 0 : folded[at + 2] == '.' ? 1 : folded.compare(at + 2, 3, "．") == 0 ? 3 : 0;
        if (dot > 0) {
            std::size_t next = at + 2 + dot;
            while (next < folded.size() && folded[next] == ' ') ++next;
            if (digitAt(folded, next)) {
                out += "ナンバー";
                at = next;
                continue;
            }
        }
        out += folded[at++];
    }
    return out;
}

// A time zone's offset (UTC-5, GMT−3) is マイナス, as its plus is プラス:
// after letters a hyphen is taken for a part of a name and left unsaid.
std::string timeZoneOffsetsSaid(const std::string& folded) {
    if (folded.find("UTC") == std::string::npos && folded.find("GMT") == std::string::npos) return folded;
    std::string out;
    out.reserve(folded.size() + 16);
    for (std::size_t at = 0; at < folded.size();) {
        if (folded.compare(at, 3, "UTC") == 0 || folded.compare(at, 3, "GMT") == 0) {
            std::size_t sign = at + 3;
            if (sign < folded.size() && folded[sign] == ' ') ++sign;
            if (sign < folded.size() && folded[sign] == '-' && digitAt(folded, sign + 1)) {
                out.append(folded, at, 3);
                out += "マイナス";
                at = sign + 1;
                continue;
            }
        }
        out += folded[at++];
    }
    return out;
}

// Two measures parted by a slash (4K/60Hz, 5V/2A, 8GB/256GB) are listed: the
// slash is a pause. A slash before a unit with no number (km/h, 円/月) keeps
// its "per". Looks at the few characters beside each slash.
std::string measuresListedBySlash(const std::string& folded) {
    if (folded.find('/') == std::string::npos) return folded;
    const auto letter = [&](std::size_t i) {
        return i < folded.size() && ((folded[i] >= 'a' && folded[i] <= 'z') || (folded[i] >= 'A' && folded[i] <= 'Z'));
    };
    std::string out;
    out.reserve(folded.size() + 16);
    for (std::size_t at = 0; at < folded.size(); ++at) {
        if (folded[at] != '/' || at == 0) {
            out += folded[at];
            continue;
        }
        std::size_t left = at;
        while (left > 0 && at - left < 4 && letter(left - 1)) --left;
        std::size_t right = at + 1;
        while (digitAt(folded, right)) ++right;
        if (right < folded.size() && folded[right] == '.' && digitAt(folded, right + 1))
            for (++right; digitAt(folded, right);) ++right;
        const bool listed = left < at && left > 0 && digitAt(folded, left - 1) && !letter(left - 1) && right > at + 1 && letter(right);
        out += listed ? "、" : "/";
    }
    return out;
}

// The hyphen that closes a price (¥1,000-, ￥12,345-) is not said; left, it
// reached the phonemes. One between two amounts is a range with yen at both ends. A slash between two clock times (11:00〜14:00／17:00〜22:00)
// parts two spans of opening hours: a pause.
std::string pricesAndHoursParted(const std::string& folded) {
    if (folded.find("¥") == std::string::npos && folded.find("￥") == std::string::npos && folded.find('/') == std::string::npos &&
        folded.find("／") == std::string::npos)
        return folded;
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t sign = folded.compare(at, 2, "¥") == 0 ? 2 : folded.compare(at, 3, "￥") == 0 ? 3 : 0;
        if (sign > 0 && digitAt(folded, at + sign)) {
            std::size_t end = at + sign;
            while (digitAt(folded, end) || (folded[end] == ',' && digitAt(folded, end + 1))) ++end;
            out.append(folded, at, end - at);
            at = end;
            // A range of prices (¥1,000-2,000, ¥500〜800) names the yen at both ends.
            const std::size_t mark = at < folded.size() && folded[at] == '-' ? 1
                                     : folded.compare(at, 3, "〜") == 0 || folded.compare(at, 3, "～") == 0 ? 3
                                                                                                         : 0;
            if (mark > 0 && digitAt(folded, at + mark)) {
                out += "〜¥";
                at += mark;
            } else if (at < folded.size() && folded[at] == '-' &&
                       !(at + 1 < folded.size() && std::isalnum(static_cast<unsigned char>(folded[at + 1])) != 0)) {
                ++at;
            }
            continue;
        }
        // A clock's minutes just before the slash (14:00/), a number after it.
        const std::size_t slash = folded[at] == '/' ? 1 : folded.compare(at, 3, "／") == 0 ? 3 : 0;
        if (slash > 0 && at >= 3 && digitAt(folded, at - 1) && digitAt(folded, at - 2) && folded[at - 3] == ':' &&
            digitAt(folded, at + slash)) {
            out += "、";
            at += slash;
            continue;
        }
        out += folded[at++];
    }
    return out;
}

// A discount written with OFF after its share (50%OFF, 3割 OFF) is オフ: spelled,
// its capitals were heard as letters.
std::string discountsSaid(const std::string& folded) {
    const auto at = folded.find("OFF");
    if (at == std::string::npos) return folded;
    std::string out;
    out.reserve(folded.size());
    for (std::size_t k = 0; k < folded.size();) {
        if (folded.compare(k, 3, "OFF") == 0 && !(k + 3 < folded.size() && std::isalpha(static_cast<unsigned char>(folded[k + 3])))) {
            std::size_t b = k;
            if (b > 0 && folded[b - 1] == ' ') --b;
            if ((b >= 1 && folded[b - 1] == '%') || (b >= 3 && folded.compare(b - 3, 3, "割") == 0)) {
                out += "オフ";
                k += 3;
                continue;
            }
        }
        out += folded[k++];
    }
    return out;
}

// A floor written with F after its number (3F, ビル12F) is 階, and with B
// before it a floor below ground (B1F, 地下1階): spelled, the letters were
// heard as a name. Only a number of three digits at most, with no letter,
// digit or sign of a code joined before it, nor a letter, digit or hyphen
// after F (a code's part).
std::string floorsSaid(const std::string& folded) {
    if (folded.find('F') == std::string::npos) return folded;
    const auto isAlnum = [&](std::size_t i) { return i < folded.size() && std::isalnum(static_cast<unsigned char>(folded[i])) != 0; };
    const auto joined = [&](std::size_t i) { return i > 0 && (isAlnum(i - 1) || folded[i - 1] == '-' || folded[i - 1] == '.'); };
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        const bool below = folded[at] == 'B' && digitAt(folded, at + 1) && !joined(at);
        const std::size_t from = below ? at + 1 : at;
        if (!digitAt(folded, from) || (!below && joined(at))) {
            out += folded[at++];
            continue;
        }
        std::size_t end = from;
        while (digitAt(folded, end)) ++end;
        if (end - from <= 3 && end < folded.size() && folded[end] == 'F' && !isAlnum(end + 1) &&
            !(end + 1 < folded.size() && folded[end + 1] == '-')) {
            if (below) out += "地下";
            out.append(folded, from, end - from);
            out += "階";
            at = end + 1;
            continue;
        }
        out.append(folded, at, end - at);
        at = end;
    }
    return out;
}

// Digits said one by one, as a number is read back on a call.
const char* const digitNames[] = {"ゼロ", "イチ", "ニー", "サン", "ヨン", "ゴー", "ロク", "ナナ", "ハチ", "キュー"};

// The digits of folded[from, to) said one by one, a hyphen between groups a pause.
void appendDigitsSaid(std::string& out, const std::string& folded, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        out += folded[i] == '-' || folded[i] == ' ' || folded[i] == '(' || folded[i] == ')' ? "、" : digitNames[folded[i] - '0'];
}

// A number of 兆 grouped by commas (thirteen to sixteen digits) written with
// its 兆 (3,810,577,196,742 as 3兆810577196742): the normaliser's grammar
// reads twelve digits at most and garbles more (一二千億). So many digits
// with no commas are a code (a card's, a barcode's), said one by one. A run
// that starts or ends beside a letter, a digit's mark or a decimal point is
// left.
std::string numbersOfChoWritten(const std::string& folded) {
    std::string out;
    out.reserve(folded.size() + 8);
    for (std::size_t at = 0; at < folded.size();) {
        const bool starts = digitAt(folded, at) && folded[at] != '0' &&
                            (at == 0 || !(std::isalnum(static_cast<unsigned char>(folded[at - 1])) || folded[at - 1] == ',' ||
                                          folded[at - 1] == '.' || folded[at - 1] == '-'));
        if (!starts) {
            out += folded[at++];
            continue;
        }
        std::size_t end = at, run = 0;
        std::string digits;
        bool grouped = true;
        while (end < folded.size()) {
            if (digitAt(folded, end)) {
                digits += folded[end++];
                ++run;
            } else if (folded[end] == ',' && digitAt(folded, end + 1) && digits.size() <= 16) {
                grouped = grouped && (run == 3 || (digits.size() == run && run <= 3));
                run = 0;
                ++end;
            } else {
                break;
            }
            if (digits.size() > 17) break;
        }
        const bool commas = digits.size() != end - at;
        const bool apart = end == folded.size() ||
                           !(std::isalnum(static_cast<unsigned char>(folded[end])) || folded[end] == '.' || folded[end] == ',');
        if (digits.size() < 13 || digits.size() > 16 || !apart || (commas && (!grouped || run != 3))) {
            out.append(folded, at, end - at);
            at = end;
            continue;
        }
        if (!commas) {
            appendDigitsSaid(out, folded, at, end);
            at = end;
            continue;
        }
        const std::string head = digits.substr(0, digits.size() - 12);
        std::string rest = digits.substr(digits.size() - 12);
        rest.erase(0, std::min(rest.find_first_not_of('0'), rest.size()));
        out += head + "兆" + rest;
        at = end;
    }
    return out;
}

const char* const letterNames[] = {"エー", "ビー", "シー", "ディー", "イー", "エフ", "ジー", "エイチ", "アイ",
                                   "ジェー", "ケー", "エル", "エム", "エヌ", "オー", "ピー", "キュー", "アール",
                                   "エス", "ティー", "ユー", "ブイ", "ダブリュー", "エックス", "ワイ", "ゼット"};

// A unit's symbol after a number (2.5kg, 300㎡, 100 MB, 3GHz) by its name:
// left as letters it would be spelled or passed on unsaid. Only where no
// letter or digit follows it, so words (5 mice, 2 GBs) keep theirs. A bare
// "A" names a seat, room or gate as often as amperes (座席12A, 3A会議室):
// amperes only in a text that gives another unit of circuits (5V 2A).
std::string unitsAfterNumbers(const std::string& folded) {
    static const std::pair<std::string_view, std::string_view> units[] = {
        // Speeds first, so that km does not take the km of km/h.
        {"km/h", "キロメートル毎時"}, {"m/s", "メートル毎秒"},
        {"km²", "平方キロメートル"}, {"m²", "平方メートル"}, {"cm²", "平方センチメートル"}, {"m³", "立方メートル"},
        {"㎢", "平方キロメートル"}, {"㎡", "平方メートル"}, {"㎠", "平方センチメートル"}, {"㎥", "立方メートル"},
        {"km", "キロメートル"}, {"cm", "センチメートル"}, {"mm", "ミリメートル"}, {"m", "メートル"},
        {"㎞", "キロメートル"}, {"㎝", "センチメートル"}, {"㎜", "ミリメートル"},
        {"kg", "キログラム"}, {"mg", "ミリグラム"}, {"g", "グラム"}, {"㎏", "キログラム"}, {"㎎", "ミリグラム"},
        {"mL", "ミリリットル"}, {"ml", "ミリリットル"}, {"L", "リットル"}, {"㎖", "ミリリットル"}, {"ℓ", "リットル"},
        {"TB", "テラバイト"}, {"GB", "ギガバイト"}, {"MB", "メガバイト"}, {"KB", "キロバイト"}, {"kB", "キロバイト"},
        {"GHz", "ギガヘルツ"}, {"MHz", "メガヘルツ"}, {"kHz", "キロヘルツ"}, {"Hz", "ヘルツ"},
        {"Gbps", "ギガビーピーエス"}, {"Mbps", "メガビーピーエス"}, {"kbps", "キロビーピーエス"},
        {"kW", "キロワット"}, {"W", "ワット"}, {"ms", "ミリ秒"}, {"°C", "度"}, {"℃", "度"}, {"°", "度"},
        // Points of type and of a rate (11pt, 前年比3pt増), and pixels.
        {"pt", "ポイント"}, {"px", "ピクセル"},
    };
    // Those of circuits: volts, amperes, ohms, capacitance, gain.
    static const std::pair<std::string_view, std::string_view> circuitUnits[] = {
        {"kV", "キロボルト"}, {"mV", "ミリボルト"}, {"V", "ボルト"}, {"mA", "ミリアンペア"}, {"µA", "マイクロアンペア"},
        {"μA", "マイクロアンペア"}, {"uA", "マイクロアンペア"}, {"A", "アンペア"}, {"kΩ", "キロオーム"},
        {"MΩ", "メガオーム"}, {"Ω", "オーム"}, {"pF", "ピコファラド"}, {"nF", "ナノファラド"}, {"µF", "マイクロファラド"},
        {"μF", "マイクロファラド"}, {"uF", "マイクロファラド"}, {"dB", "デシベル"},
    };
    const auto isAlnumAt = [&](std::size_t i) {
        return i < folded.size() && std::isalnum(static_cast<unsigned char>(folded[i])) != 0;
    };
    const auto read = [&](bool amperes, bool& circuits) {
        std::string out;
        for (std::size_t at = 0; at < folded.size();) {
            if (!digitAt(folded, at) || digitAt(folded, at + 1)) {
                out += folded[at++];
                continue;
            }
            out += folded[at++];
            const std::size_t unitAt = at < folded.size() && folded[at] == ' ' ? at + 1 : at;
            const auto says = [&](std::string_view symbol) {
                return folded.compare(unitAt, symbol.size(), symbol) == 0 && !isAlnumAt(unitAt + symbol.size());
            };
            const std::string_view* name = nullptr;
            std::size_t length = 0;
            for (const auto& [symbol, unitName] : units)
                if (says(symbol)) {
                    name = &unitName;
                    length = symbol.size();
                    break;
                }
            if (name == nullptr)
                for (const auto& [symbol, unitName] : circuitUnits)
                    if (says(symbol)) {
                        if (symbol == "A" && !amperes) break;
                        circuits = circuits || symbol != "A";
                        name = &unitName;
                        length = symbol.size();
                        break;
                    }
            if (name == nullptr) continue;
            out += *name;
            at = unitAt + length;
        }
        return out;
    };
    bool circuits = false;
    std::string out = read(false, circuits);
    if (circuits && folded.find('A') != std::string::npos) out = read(true, circuits);
    return out;
}

// A small letter standing alone (s390x, m68k, x86, System z, +m, Ctrl+c) is
// said by its name: no word is one letter long, and the voice cannot say
// letters. Beside it only a digit, a blank, a bracket or stop, a plus, or a
// character of another script: one joined by other signs (a=b, e-mail,
// Developer's, e.g.) is left as written.
std::string loneSmallLettersSpelled(const std::string& folded) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
    const auto size = static_cast<std::int32_t>(folded.size());
    // `scalar` is the character beside the letter; a Latin letter of any form (Raphaël) is not apart.
    const auto apart = [](UChar32 scalar) {
        if (scalar < 0) return true;
        if (scalar >= 0x80) {
            UErrorCode status = U_ZERO_ERROR;
            return !(u_isalpha(scalar) && uscript_getScript(scalar, &status) == USCRIPT_LATIN);
        }
        return (scalar >= '0' && scalar <= '9') || std::string_view(" \t,:;!?()[]\"+").find(static_cast<char>(scalar)) != std::string_view::npos;
    };
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size(); ++at) {
        const char c = folded[at];
        bool lone = c >= 'a' && c <= 'z';
        if (lone && at + 1 < folded.size()) {
            auto i = static_cast<std::int32_t>(at + 1);
            UChar32 next = 0;
            U8_NEXT(bytes, i, size, next);
            lone = apart(next);
        }
        if (lone && at > 0) {
            auto i = static_cast<std::int32_t>(at);
            UChar32 before = 0;
            U8_PREV(bytes, 0, i, before);
            lone = apart(before);
        }
        if (lone)
            out += letterNames[c - 'a'];
        else
            out += c;
    }
    return out;
}

// An e-mail address (sales@example.com, t.tanaka-2@mail.co.jp) is said as
// it is read out on a call: アットマーク, ドット, ハイフン, アンダーバー for its
// signs, a word unidic reads in its katakana, other letters by their names
// and digits one by one. Left as written, the signs were dropped and the
// words run together. Each character is looked at twice at most: the name
// before an @ is sought back only to the end of what was read before.
bool addressCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An address's part as read out: its signs by name, a word unidic reads in
// its katakana, other letters by their names, digits one by one.
std::string addressSaid(std::string_view part) {
    const auto isAlnum = addressCharacter;
    std::string out;
        for (std::size_t at = 0; at < part.size();) {
            const char c = part[at];
            if (c == '.' || c == '-' || c == '_' || c == '+' || c == '@' || c == '/') {
                out += c == '.' ? "ドット" : c == '-' ? "ハイフン" : c == '_' ? "アンダーバー" : c == '+' ? "プラス" : c == '/' ? "スラッシュ" : "アットマーク";
                ++at;
            } else if (c >= '0' && c <= '9') {
                out += digitNames[c - '0'];
                ++at;
            } else {
                std::size_t end = at;
                while (end < part.size() && isAlnum(part[end]) && !(part[end] >= '0' && part[end] <= '9')) ++end;
                const std::string_view letters = part.substr(at, end - at);
                const std::string_view word = letters.size() >= 3 ? japaneseLatinWordReading(letters) : std::string_view();
                if (!word.empty())
                    out += word;
                else
                    for (const char l : letters) out += letterNames[(l >= 'a' ? l - 'a' : l - 'A')];
                at = end;
            }
        }
        return out;
}

std::string emailAddressesSaid(const std::string& folded) {
    if (folded.find('@') == std::string::npos) return folded;
    const auto isAlnum = addressCharacter;
    const auto isMark = [](char c) { return c == '.' || c == '-' || c == '_' || c == '+'; };
    const auto said = addressSaid;
    std::string out;
    out.reserve(folded.size() + 64);
    std::size_t copied = 0;  // what `out` holds of `folded`, as written
    for (std::size_t at = 0; at < folded.size(); ++at) {
        if (folded[at] != '@') continue;
        std::size_t from = at;
        while (from > copied && (isAlnum(folded[from - 1]) || isMark(folded[from - 1]))) --from;
        while (from < at && isMark(folded[from])) ++from;
        std::size_t to = at + 1;
        while (to < folded.size() && (isAlnum(folded[to]) || folded[to] == '.' || folded[to] == '-')) ++to;
        // A full stop after the address ends the sentence.
        while (to > at + 1 && (folded[to - 1] == '.' || folded[to - 1] == '-')) --to;
        const std::size_t lastDot = to > at + 1 ? folded.rfind('.', to - 1) : std::string::npos;
        const bool address = from < at && isAlnum(folded[at - 1]) && at + 1 < to && isAlnum(folded[at + 1]) &&
                             lastDot != std::string::npos && lastDot > at && lastDot + 1 < to;
        if (!address) continue;
        out.append(folded, copied, from - copied);
        out += said(std::string_view(folded).substr(from, to - from));
        copied = to;
        at = to - 1;
    }
    out.append(folded, copied, std::string::npos);
    return out;
}

// A web address opening with a scheme or www. (https://example.jp/support,
// www.example.co.jp) is read out as an e-mail address is, スラッシュ for its
// slashes; the scheme is left out, as people say it. Left as written, the
// signs reached the phonemes and the words ran together. One pass.
std::string webAddressesSaid(const std::string& folded) {
    if (folded.find("www.") == std::string::npos && folded.find("://") == std::string::npos) return folded;
    const auto inHost = [](char c) { return addressCharacter(c) || c == '.' || c == '-'; };
    const auto inPath = [&](char c) { return inHost(c) || c == '_' || c == '/'; };
    std::string out;
    out.reserve(folded.size() + 64);
    for (std::size_t at = 0; at < folded.size();) {
        const bool free = at == 0 || !(addressCharacter(folded[at - 1]) || folded[at - 1] == '.' || folded[at - 1] == '/');
        std::size_t host = std::string::npos;
        if (free)
            for (const std::string_view opening : {"https://", "http://", "www."})
                if (folded.compare(at, opening.size(), opening) == 0) {
                    host = opening == "www." ? at : at + opening.size();
                    break;
                }
        if (host == std::string::npos) {
            out += folded[at++];
            continue;
        }
        std::size_t end = host;
        while (end < folded.size() && inHost(folded[end])) ++end;
        std::size_t hostEnd = end;
        while (hostEnd > host && (folded[hostEnd - 1] == '.' || folded[hostEnd - 1] == '-')) --hostEnd;
        // The first point inside the host only, so that no address rescans the text.
        const auto point = std::find(folded.begin() + static_cast<std::ptrdiff_t>(host), folded.begin() + static_cast<std::ptrdiff_t>(hostEnd), '.');
        const auto dot = static_cast<std::size_t>(point - folded.begin());
        if (dot + 1 >= hostEnd || dot == host) {
            // Not an address: the run is copied whole, never looked at again.
            out.append(folded, at, end - at);
            at = end;
            continue;
        }
        end = hostEnd;
        if (end < folded.size() && folded[end] == '/') {
            while (end < folded.size() && inPath(folded[end])) ++end;
            while (end > hostEnd && (folded[end - 1] == '.' || folded[end - 1] == '-' || folded[end - 1] == '/')) --end;
        }
        out += addressSaid(std::string_view(folded).substr(host, end - host));
        at = end;
    }
    return out;
}

// A name of words run together, each with its capital (PostScript, YouTube,
// iPhone), is said as its words are, where unidic reads every one of them; a
// small letter alone before the first is said by its name (i, e). Empty if
// any part is unread.
std::string camelCaseWordSaid(std::string_view letters) {
    const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    std::string said;
    std::size_t parts = 0;
    for (std::size_t at = 0; at < letters.size(); ++parts) {
        std::size_t end = at + 1;
        while (end < letters.size() && !(isUpper(letters[end]) && !isUpper(letters[end - 1]))) ++end;
        const std::string_view part = letters.substr(at, end - at);
        if (part.size() == 1 && at == 0 && !isUpper(part[0])) {
            said += letterNames[part[0] - 'a'];
        } else {
            const std::string_view word = part.size() >= 2 ? japaneseLatinWordReading(part) : std::string_view();
            if (word.empty()) return {};
            said += word;
        }
        at = end;
    }
    return parts >= 2 ? said : std::string();
}

// A Latin word unidic reads (Windows, book, Tax) is said in its katakana:
// passed on as letters, the voice would say it as no reader does. Only a
// word of three letters or more (two are mostly short forms: dl, id, No),
// standing apart as a small letter must: beside it a blank, a bracket or
// stop, a plus between keys, a character of another script, or after it a
// digit (Tax1); words joined by other signs (e-mail, book's) are left whole.
std::string latinWordsSaid(const std::string& folded) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
    const auto size = static_cast<std::int32_t>(folded.size());
    const auto isLetter = [&](std::size_t i) {
        return i < folded.size() && ((folded[i] >= 'a' && folded[i] <= 'z') || (folded[i] >= 'A' && folded[i] <= 'Z'));
    };
    const auto apart = [](UChar32 scalar, bool digitAllowed) {
        if (scalar < 0) return true;
        if (scalar >= 0x80) {
            UErrorCode status = U_ZERO_ERROR;
            return !(u_isalpha(scalar) && uscript_getScript(scalar, &status) == USCRIPT_LATIN);
        }
        if (scalar >= '0' && scalar <= '9') return digitAllowed;
        // Keys pressed together are joined by a plus (Alt+Q, Shift+Tab).
        return std::string_view(" \t,:;!?()[]\"+").find(static_cast<char>(scalar)) != std::string_view::npos;
    };
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        if (!isLetter(at)) {
            out += folded[at++];
            continue;
        }
        std::size_t end = at;
        while (isLetter(end)) ++end;
        // Two capitalised parts joined by a hyphen (Wi-Fi, Hi-Fi) are the word they make together.
        if (end + 1 < folded.size() && folded[end] == '-' && folded[at] >= 'A' && folded[at] <= 'Z' && folded[end + 1] >= 'A' &&
            folded[end + 1] <= 'Z') {
            std::size_t last = end + 1;
            while (isLetter(last)) ++last;
            const std::string together = folded.substr(at, end - at) + folded.substr(end + 1, last - end - 1);
            auto i = static_cast<std::int32_t>(at), j = static_cast<std::int32_t>(last);
            UChar32 before = -1, next = -1;
            if (at > 0) U8_PREV(bytes, 0, i, before);
            if (last < folded.size()) U8_NEXT(bytes, j, size, next);
            if (const std::string_view word = japaneseLatinWordReading(together);
                !word.empty() && apart(before, false) && apart(next, true)) {
                out += word;
                at = last;
                continue;
            }
        }
        bool alone = end - at >= 3;
        if (alone && at > 0) {
            auto i = static_cast<std::int32_t>(at);
            UChar32 before = 0;
            U8_PREV(bytes, 0, i, before);
            alone = apart(before, false);
        }
        if (alone && end < folded.size()) {
            auto i = static_cast<std::int32_t>(end);
            UChar32 next = 0;
            U8_NEXT(bytes, i, size, next);
            // A full stop ends the sentence only where nothing joins it to what follows.
            alone = apart(next, true) || (next == '.' && (end + 1 == folded.size() || folded[end + 1] == ' '));
        }
        // A word whose kind a capital names after a hyphen (Type-C, Mini-B) is said
        // without the hyphen; the capitals are spelled after.
        bool kind = false;
        if (end - at >= 3 && !alone && end + 1 < folded.size() && folded[end] == '-' && folded[end + 1] >= 'A' && folded[end + 1] <= 'Z') {
            std::size_t last = end + 1;
            while (last < folded.size() && folded[last] >= 'A' && folded[last] <= 'Z') ++last;
            auto i = static_cast<std::int32_t>(at);
            UChar32 before = -1;
            if (at > 0) U8_PREV(bytes, 0, i, before);
            kind = !(last < folded.size() && folded[last] >= 'a' && folded[last] <= 'z') && apart(before, false);
        }
        alone = alone || kind;
        const std::string_view letters = std::string_view(folded).substr(at, end - at);
        const std::string_view word = alone ? japaneseLatinWordReading(letters) : std::string_view();
        if (kind && !word.empty()) {
            out += word;
            at = end + 1;
            continue;
        }
        if (!word.empty()) {
            out += word;
        } else if (const std::string joined = alone ? camelCaseWordSaid(letters) : std::string(); !joined.empty()) {
            out += joined;
        } else {
            out += letters;
        }
        at = end;
    }
    return out;
}

// Latin capitals on their own (CRM, KPI, B) are said by their letter
// names, the voice cannot say them as letters, or as the word some are (RAID).
std::string spelledCapitals(const std::string& folded) {
    const auto& letters = letterNames;
    const auto isLower = [&](std::size_t i) { return i < folded.size() && folded[i] >= 'a' && folded[i] <= 'z'; };
    const auto isUpper = [&](std::size_t i) { return i < folded.size() && folded[i] >= 'A' && folded[i] <= 'Z'; };
    std::string spelled;
    spelled.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        if (isUpper(at) && (at == 0 || (!isLower(at - 1) && !isUpper(at - 1)))) {
            std::size_t end = at;
            while (isUpper(end)) ++end;
            // A name's one small letter before its number is spelled with it (IPv6, SOCKSv5).
            const bool smallLetterBeforeNumber =
                isLower(end) && end + 1 < folded.size() && folded[end + 1] >= '0' && folded[end + 1] <= '9';
            // Initials with the o of "of", "on" or "over" among their capitals
            // (PoC, QoS, IoT, SoC, VoIP) are spelled whole; left, they reached the
            // voice as letters. Names so written (TeX, LyX) are not initials.
            if (end - at <= 3 && folded[end] == 'o' && isUpper(end + 1)) {
                std::size_t last = end + 1;
                while (isUpper(last)) ++last;
                if (last - at <= 5 && !isLower(last)) {
                    for (std::size_t i = at; i < last; ++i) spelled += isUpper(i) ? letters[folded[i] - 'A'] : letters[folded[i] - 'a'];
                    at = last;
                    continue;
                }
            }
            if (end - at <= 5 && (!isLower(end) || smallLetterBeforeNumber)) {
                // Some are said as a word (RAID, UNIX, JPEG).
                const std::string_view word =
                    smallLetterBeforeNumber ? std::string_view() : japaneseCapitalWordReading(std::string_view(folded).substr(at, end - at));
                if (!word.empty())
                    spelled += word;
                else
                    for (std::size_t i = at; i < end; ++i) spelled += letters[folded[i] - 'A'];
                if (smallLetterBeforeNumber) spelled += letters[folded[end++] - 'a'];
                at = end;
                // A hyphen between two runs of capitals (USB-C, CD-ROM) is not said.
                if (at + 1 < folded.size() && folded[at] == '-' && isUpper(at + 1)) {
                    std::size_t next = at + 1;
                    while (isUpper(next)) ++next;
                    if (!isLower(next)) ++at;
                }
                // A hyphen or dot joining the name to its number (UTF-8, EUI-64, POSIX.1)
                // is not said; one between the numbers of its code (ISO-8859-1) is の,
                // as a reader says it: they are neither a range nor a decimal.
                if (at + 1 < folded.size() && (folded[at] == '-' || folded[at] == '.') && digitAt(folded, at + 1)) {
                    spelled += ' ';
                    ++at;
                }
                if (digitAt(folded, at)) {
                    while (true) {
                        while (digitAt(folded, at) || (folded[at] == '.' && digitAt(folded, at + 1))) spelled += folded[at++];
                        if (!(at + 1 < folded.size() && folded[at] == '-' && digitAt(folded, at + 1))) break;
                        spelled += "の";
                        ++at;
                    }
                }
                continue;
            }
            spelled.append(folded, at, end - at);
            at = end;
            continue;
        }
        spelled += folded[at++];
    }
    return spelled;
}

// A date written month/day before its weekday, 1/15（水）, is not a fraction.
// So is one at either end of a range of dates (12/28〜1/4, 4/1-4/30), and one
// before a word bounding a time (3/31まで, 4/1から, 5/10必着).
std::string datesBeforeWeekdays(const std::string& folded) {
    // Where a month/day starting at `at` ends, 0 if none: not inside a longer date (2026/12/28, 12/28/2026).
    const auto monthDay = [&](std::size_t at) -> std::size_t {
        if (!digitAt(folded, at) || (at > 0 && (digitAt(folded, at - 1) || folded[at - 1] == '/'))) return 0;
        std::size_t slash = at;
        while (digitAt(folded, slash)) ++slash;
        std::size_t end = slash + 1;
        while (digitAt(folded, end)) ++end;
        if (slash - at > 2 || slash >= folded.size() || folded[slash] != '/' || end - slash - 1 < 1 || end - slash - 1 > 2 ||
            (end < folded.size() && folded[end] == '/'))
            return 0;
        const int month = std::stoi(folded.substr(at, slash - at)), day = std::stoi(folded.substr(slash + 1, end - slash - 1));
        return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? end : 0;
    };
    const auto rangeMark = [&](std::size_t at) -> std::size_t {
        if (at < folded.size() && folded[at] == '-') return 1;
        for (const std::string_view mark : {"〜", "～", "–"})
            if (folded.compare(at, mark.size(), mark) == 0) return mark.size();
        return 0;
    };
    std::string dated;
    dated.reserve(folded.size());
    std::size_t rangeEnd = std::string::npos;
    for (std::size_t at = 0; at < folded.size();) {
        if (const std::size_t end = monthDay(at); end > 0) {
            const std::size_t mark = rangeMark(end);
            const bool opens = mark > 0 && monthDay(end + mark) > 0;
            static constexpr std::string_view bounds[] = {"まで", "迄", "から", "より", "以降", "以前", "頃", "ごろ", "必着", "締切", "締め切り"};
            const bool bounded = std::any_of(std::begin(bounds), std::end(bounds),
                                             [&](std::string_view w) { return folded.compare(end, w.size(), w) == 0; });
            if (opens || bounded || at == rangeEnd) {
                const std::size_t slash = folded.find('/', at);
                dated += std::to_string(std::stoi(folded.substr(at, slash - at))) + "月" +
                         std::to_string(std::stoi(folded.substr(slash + 1, end - slash - 1))) + "日";
                at = end;
                if (opens) {
                    dated += "〜";
                    at = rangeEnd = end + mark;
                }
                continue;
            }
        }
        if (digitAt(folded, at) && (at == 0 || !digitAt(folded, at - 1))) {
            std::size_t slash = at;
            while (digitAt(folded, slash)) ++slash;
            std::size_t end = slash + 1;
            while (digitAt(folded, end)) ++end;
            if (slash < folded.size() && folded[slash] == '/' && slash - at <= 2 && end - slash - 1 >= 1 &&
                end - slash - 1 <= 2) {
                std::size_t open = end;
                while (open < folded.size() && folded[open] == ' ') ++open;
                static const std::string weekdays[] = {"月", "火", "水", "木", "金", "土", "日"};
                bool weekday = false;
                for (const std::string& paren : {std::string("（"), std::string("(")})
                    if (folded.compare(open, paren.size(), paren) == 0)
                        for (const std::string& w : weekdays)
                            weekday = weekday || folded.compare(open + paren.size(), w.size(), w) == 0;
                const int month = std::stoi(folded.substr(at, slash - at));
                const int day = std::stoi(folded.substr(slash + 1, end - slash - 1));
                if (weekday && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
                    // The weekday alone in its brackets is read as the day's name (月 as げつ, not つき).
                    const std::size_t paren = folded.compare(open, 3, "（") == 0 ? 3 : 1;
                    const std::size_t close = open + paren + 3;
                    const bool alone = folded.compare(close, 3, "）") == 0 || folded.compare(close, 1, ")") == 0;
                    dated += std::to_string(month) + "月" + std::to_string(day) + "日";
                    if (alone) {
                        dated.append(folded, end, close - end);
                        dated += "曜日";
                        at = close;
                    } else {
                        at = end;
                    }
                    continue;
                }
            }
            dated.append(folded, at, slash - at);
            at = slash;
            continue;
        }
        dated += folded[at++];
    }
    return dated;
}

// A weekday alone in brackets after a day of the month, 7日（月）, is read as
// the day's name (月 as げつようび, not つき).
std::string weekdaysAfterDays(const std::string& folded) {
    if (folded.find("日") == std::string::npos && folded.find("〜") == std::string::npos && folded.find("～") == std::string::npos)
        return folded;
    static const std::string weekdays[] = {"月", "火", "水", "木", "金", "土", "日"};
    // The length of a weekday alone in brackets at `i` ((月), （金）), 0 if none.
    const auto bracketed = [&](std::size_t i) -> std::size_t {
        const std::size_t paren = folded.compare(i, 3, "（") == 0 ? 3 : folded.compare(i, 1, "(") == 0 ? 1 : 0;
        if (paren == 0 || !std::any_of(std::begin(weekdays), std::end(weekdays),
                                       [&](const std::string& w) { return folded.compare(i + paren, 3, w) == 0; }))
            return 0;
        const std::size_t close = i + paren + 3;
        return folded.compare(close, 3, "）") == 0 ? paren + 6 : folded.compare(close, 1, ")") == 0 ? paren + 4 : 0;
    };
    const auto tildeAt = [&](std::size_t i) { return folded.compare(i, 3, "〜") == 0 || folded.compare(i, 3, "～") == 0; };
    std::string out;
    out.reserve(folded.size() + 16);
    bool rangeOpen = false;
    for (std::size_t at = 0; at < folded.size();) {
        // So is one at either end of a range ((月)〜(金)): bare, 月 is つき.
        if (const std::size_t length = bracketed(at); length > 0) {
            const bool opens = tildeAt(at + length) && bracketed(at + length + 3) > 0;
            if (opens || rangeOpen) {
                const std::size_t close = at + length - (folded[at + length - 1] == ')' ? 1 : 3);
                out.append(folded, at, close - at);
                out += "曜日";
                out.append(folded, close, at + length - close);
                at += length;
                rangeOpen = opens;
                if (opens) {
                    out += "から";
                    at += 3;
                }
                continue;
            }
        }
        rangeOpen = false;
        const bool day = folded.compare(at, 3, "日") == 0 && at > 0 && folded[at - 1] >= '0' && folded[at - 1] <= '9';
        if (day) {
            const std::size_t open = at + 3;
            const std::size_t paren = folded.compare(open, 3, "（") == 0 ? 3 : folded.compare(open, 1, "(") == 0 ? 1 : 0;
            const std::size_t name = open + paren, close = name + 3;
            const bool alone = paren > 0 && (folded.compare(close, 3, "）") == 0 || folded.compare(close, 1, ")") == 0);
            if (alone && std::any_of(std::begin(weekdays), std::end(weekdays),
                                     [&](const std::string& w) { return folded.compare(name, 3, w) == 0; })) {
                out.append(folded, at, close - at);
                out += "曜日";
                at = close;
                continue;
            }
        }
        out += folded[at++];
    }
    return out;
}

// Minutes ending in ten (10分, 110分) would be written 十分, which the
// dictionary takes for じゅうぶん "enough": a space keeps the number and 分 apart.
std::string minutesKeptApart(const std::string& folded) {
    std::string minutes;
    minutes.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size(); ++at) {
        minutes += folded[at];
        if (at >= 1 && folded[at] == '0' && folded[at - 1] == '1' && folded.compare(at + 1, 3, "分") == 0)
            minutes += ' ';
    }
    return minutes;
}

// A phone number (090-1234-5678, 03-1234-5678, 0120-123-456) is said
// digit by digit, its groups apart; the normaliser would read a count
// and a minus sign.
std::string phoneNumbersSpelled(const std::string& folded) {
    std::string out;
    out.reserve(folded.size());
    // Groups of one to five digits from `from`, joined by hyphens (and blanks
    // where `blanks`): where they end, how many groups and digits.
    struct Groups {
        std::size_t end = 0, groups = 0, digits = 0;
    };
    const auto groupsFrom = [&](std::size_t from, bool blanks) {
        Groups g{from, 0, 0};
        for (std::size_t next = from;;) {
            std::size_t d = next;
            while (digitAt(folded, d)) ++d;
            if (d == next || d - next > 5) break;
            ++g.groups;
            g.digits += d - next;
            g.end = d;
            if (d < folded.size() && (folded[d] == '-' || (blanks && folded[d] == ' ')) && digitAt(folded, d + 1)) next = d + 1;
            else break;
        }
        return g;
    };
    for (std::size_t at = 0; at < folded.size();) {
        const bool free = at == 0 || (!digitAt(folded, at - 1) && std::isalpha(static_cast<unsigned char>(folded[at - 1])) == 0);
        // An area code in brackets ((03) 1234-5678, (06)6123-4567) or a
        // country code after + (+81 3-1234-5678, the trunk zero left out)
        // leads a phone number as well; the brackets are not said.
        if (free && folded[at] == '(' && at + 1 < folded.size() && folded[at + 1] == '0') {
            std::size_t close = at + 1;
            while (digitAt(folded, close)) ++close;
            if (close < folded.size() && folded[close] == ')' && close - at - 1 <= 5) {
                const std::size_t from = close + 1 < folded.size() && folded[close + 1] == ' ' ? close + 2 : close + 1;
                const Groups rest = groupsFrom(from, false);
                const std::size_t digits = close - at - 1 + rest.digits;
                if (rest.groups >= 1 && digits >= 9 && digits <= 11 && !digitAt(folded, rest.end)) {
                    appendDigitsSaid(out, folded, at + 1, close);
                    out += "、";
                    appendDigitsSaid(out, folded, from, rest.end);
                    at = rest.end;
                    continue;
                }
            }
        }
        if (free && folded[at] == '+' && digitAt(folded, at + 1)) {
            std::size_t code = at + 1;
            while (digitAt(folded, code)) ++code;
            if (code - at - 1 <= 3 && code + 1 < folded.size() && (folded[code] == ' ' || folded[code] == '-')) {
                const Groups rest = groupsFrom(code + 1, true);
                if (rest.groups >= 2 && rest.digits >= 8 && rest.digits <= 11) {
                    out += "プラス";
                    appendDigitsSaid(out, folded, at + 1, code);
                    out += "、";
                    appendDigitsSaid(out, folded, code + 1, rest.end);
                    at = rest.end;
                    continue;
                }
            }
        }
        const bool starts = folded[at] == '0' && (at == 0 || (!digitAt(folded, at - 1) && folded[at - 1] != '-'));
        if (starts) {
            // The groups are joined by hyphens, by blanks, or the exchange
            // stands in brackets (03(1234)5678); one kind through the number.
            std::size_t end = at, groups = 0, digits = 0;
            char joint = 0;
            bool ok = true;
            while (true) {
                std::size_t g = end;
                while (digitAt(folded, g)) ++g;
                const std::size_t length = g - end;
                if (length == 0 || length > 5) {
                    ok = false;
                    break;
                }
                ++groups;
                digits += length;
                end = g;
                // No phone number is longer: the look stays within a few groups.
                if (digits > 11) {
                    ok = false;
                    break;
                }
                if (end + 1 >= folded.size() || !digitAt(folded, end + 1)) break;
                const char c = folded[end];
                if ((c == '-' || c == ' ') && (joint == 0 || joint == c)) joint = c;
                else if (c == '(' && groups == 1 && joint == 0) joint = '(';
                else if (c == ')' && groups == 2 && joint == '(') joint = ')';
                else break;
                ++end;
            }
            // Blanks part other numbers too: a phone's three groups and ten digits at least.
            const bool shaped = joint == ' ' ? groups >= 3 && digits >= 10 : joint != '(' && groups >= 2;
            if (ok && shaped && digits >= 9 && digits <= 11) {
                appendDigitsSaid(out, folded, at, end);
                at = end;
                continue;
            }
        }
        // A postal code, three digits and four (150-0041), is said digit by
        // digit as well; the normaliser would read a number, a minus and another.
        const bool apart = at == 0 || (!digitAt(folded, at - 1) && folded[at - 1] != '-' && folded[at - 1] != '.' &&
                                       std::isalpha(static_cast<unsigned char>(folded[at - 1])) == 0);
        if (apart && digitAt(folded, at) && digitAt(folded, at + 1) && digitAt(folded, at + 2) && at + 3 < folded.size() &&
            folded[at + 3] == '-' && digitAt(folded, at + 4) && digitAt(folded, at + 5) && digitAt(folded, at + 6) &&
            digitAt(folded, at + 7) && !digitAt(folded, at + 8) &&
            !(at + 9 < folded.size() && (folded[at + 8] == '-' || folded[at + 8] == '.') && digitAt(folded, at + 9))) {
            appendDigitsSaid(out, folded, at, at + 8);
            at += 8;
            continue;
        }
        // After 〒 seven digits with no hyphen (〒1050011) are one too.
        const std::size_t mark = at >= 1 && folded[at - 1] == ' ' ? at - 1 : at;
        if (mark >= 3 && folded.compare(mark - 3, 3, "〒") == 0 && digitAt(folded, at)) {
            std::size_t end = at;
            while (digitAt(folded, end)) ++end;
            if (end - at == 7 && !(end < folded.size() && (folded[end] == '-' || folded[end] == '.'))) {
                appendDigitsSaid(out, folded, at, at + 3);
                out += "、";
                appendDigitsSaid(out, folded, at + 3, end);
                at = end;
                continue;
            }
        }
        out += folded[at++];
    }
    return out;
}

// A mail subject's reply or forward mark (Re:, RE:, Fw:, Fwd:) is said as
// a reader says it on a call, by its letters (アールイー, エフダブリュー); left,
// it reached the voice as letters and a colon. Only at the start of the text
// or after a blank, a quotation mark or a bracket; each colon looked at once.
std::string mailSubjectMarksSaid(const std::string& folded) {
    if (folded.find(':') == std::string::npos) return folded;
    static constexpr std::pair<std::string_view, std::string_view> marks[] = {
        {"Re", "アールイー"}, {"RE", "アールイー"}, {"re", "アールイー"}, {"Fw", "エフダブリュー"},
        {"FW", "エフダブリュー"}, {"Fwd", "エフダブリュー"}, {"FWD", "エフダブリュー"}};
    const auto opens = [&](std::size_t at) {
        if (at == 0) return true;
        const char c = folded[at - 1];
        if (c == ' ' || c == '"' || c == '(' || c == '[') return true;
        for (const std::string_view q : {"「", "『", "（", "【", "“", "、"})
            if (at >= q.size() && folded.compare(at - q.size(), q.size(), q) == 0) return true;
        return false;
    };
    std::string out;
    out.reserve(folded.size() + 16);
    std::size_t copied = 0;
    for (std::size_t colon = folded.find(':'); colon != std::string::npos; colon = folded.find(':', colon + 1)) {
        for (const auto& [mark, said] : marks) {
            if (colon < copied + mark.size() || folded.compare(colon - mark.size(), mark.size(), mark) != 0) continue;
            const std::size_t from = colon - mark.size();
            if (!opens(from)) continue;
            out.append(folded, copied, from - copied);
            out += said;
            out += ' ';
            copied = colon + 1;
            break;
        }
    }
    out.append(folded, copied, std::string::npos);
    return out;
}

// The number a label names (口座番号は1234567, 会員IDは 12-3456, パスコードは
// 4821) is read back digit by digit, as an account or member number or a
// code is said on a call; the normaliser would read it as a quantity. Only
// the label's first number in its clause, its groups joined by hyphens or
// single blanks (a meeting's 812 3456 7890), of four digits or more, standing
// alone and followed by kana, a space or the clause's end: a count or date
// after it (2027年, 1,500円) keeps its counter, a version its dots.
std::string labelledNumbersSpelled(const std::string& folded) {
    static constexpr std::string_view labels[] = {"番号", "ID", "ナンバー", "コード", "パスワード", "PIN", "品番", "型番"};
    static constexpr std::string_view clauseEnds[] = {"、", "。", "，", "；", "！", "？", "\n", "「", "（", "("};
    const auto isLetter = [&](std::size_t i) {
        return i < folded.size() && ((folded[i] >= 'a' && folded[i] <= 'z') || (folded[i] >= 'A' && folded[i] <= 'Z'));
    };
    // Hiragana (U+3041 to U+309F) follows a number read back as a particle or です.
    const auto kanaAt = [&](std::size_t i) {
        if (i + 3 > folded.size()) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(folded.data() + i);
        return b[0] == 0xE3 && ((b[1] == 0x81 && b[2] >= 0x81) || (b[1] == 0x82 && b[2] <= 0x9F));
    };
    std::string out;
    out.reserve(folded.size());
    bool labelled = false, numberSign = false;
    for (std::size_t at = 0; at < folded.size();) {
        // Labels and clause ends start with a lead byte or ASCII: a continuation byte starts neither.
        if ((static_cast<unsigned char>(folded[at]) & 0xC0) != 0x80) {
            for (const std::string_view label : labels)
                if (folded.compare(at, label.size(), label) == 0) labelled = true;
            for (const std::string_view end : clauseEnds)
                if (folded.compare(at, end.size(), end) == 0) labelled = false;
        }
        // "No." between the label and its number (注文番号No.48213) belongs to the label.
        if (labelled && folded.compare(at, 3, "No.") == 0 && (at == 0 || !isLetter(at - 1))) {
            std::size_t next = at + 3;
            while (next < folded.size() && folded[next] == ' ') ++next;
            if (digitAt(folded, next)) {
                out += "ナンバー";
                at = next;
                numberSign = true;
                continue;
            }
        }
        if (!labelled || !digitAt(folded, at)) {
            out += folded[at++];
            continue;
        }
        labelled = false;
        const bool apart = std::exchange(numberSign, false) || at == 0 ||
                           (!isLetter(at - 1) && folded[at - 1] != '-' && folded[at - 1] != '.');
        std::size_t end = at, digits = 0;
        bool blanks = false;
        while (true) {
            const std::size_t from = end;
            while (digitAt(folded, end)) ++end;
            digits += end - from;
            if (end + 1 < folded.size() && (folded[end] == '-' || folded[end] == ' ') && digitAt(folded, end + 1)) {
                blanks = blanks || folded[end] == ' ';
                ++end;
                continue;
            }
            break;
        }
        // After blanks a counter or unit may still follow (ソースコード 2000 行): closed
        // only by kana, a clause's end or the text's.
        std::size_t next = end;
        while (next < folded.size() && folded[next] == ' ') ++next;
        // Groups parted by blanks (812 3456 7890) make a code whatever follows: no count is so written.
        const bool closed = blanks || next == folded.size() || kanaAt(next) ||
                            std::any_of(std::begin(clauseEnds), std::end(clauseEnds),
                                        [&](std::string_view e) { return folded.compare(next, e.size(), e) == 0; });
        if (!apart || digits < 4 || !closed) {
            out.append(folded, at, end - at);
            at = end;
            continue;
        }
        appendDigitsSaid(out, folded, at, end);
        at = end;
    }
    return out;
}

// A number of three or more parts (8.9.2, 11.1.3, 2.6.32) numbers a section
// or a version: each part is a whole number, the dots said てん. Written in
// kana: 点 would join two parts into one decimal (8点12 is 8.12, はってんいちに).
// The parts stay digits, so a counter after the last stays one (節 せつ). The
// normaliser would read the first dot as a full stop and the rest as one
// decimal. A year, month and day so written are a date.
std::string dottedNumbersRead(const std::string& folded) {
    if (folded.find('.') == std::string::npos) return folded;
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        if (!digitAt(folded, at) || (at > 0 && (digitAt(folded, at - 1) || folded[at - 1] == '.'))) {
            out += folded[at++];
            continue;
        }
        std::vector<std::string_view> parts;
        std::size_t end = at;
        while (true) {
            std::size_t p = end;
            while (digitAt(folded, p)) ++p;
            parts.push_back(std::string_view(folded).substr(end, p - end));
            end = p;
            if (end + 1 < folded.size() && folded[end] == '.' && digitAt(folded, end + 1)) {
                ++end;
                continue;
            }
            break;
        }
        // After the word version, a minor part of two digits or more is a whole
        // number too (バージョン2.10 にてんじゅう, not a decimal's digits).
        static constexpr std::string_view version = "バージョン";
        const std::size_t word = at > 0 && folded[at - 1] == ' ' ? at - 1 : at;
        const bool afterVersion = parts.size() == 2 && parts[1].size() >= 2 && parts[1][0] != '0' && word >= version.size() &&
                                  folded.compare(word - version.size(), version.size(), version) == 0;
        if (parts.size() < 3 && !afterVersion) {
            out.append(folded, at, end - at);
            at = end;
            continue;
        }
        // A year, a month and a day (2015.12.28) are a date, read as the normaliser reads 2015/12/28.
        const auto value = [&](std::size_t k) { return parts[k].size() > 4 ? 0 : std::stoi(std::string(parts[k])); };
        const bool date = parts.size() == 3 && parts[0].size() == 4 && value(0) >= 1900 && value(0) <= 2099 &&
                          parts[1].size() <= 2 && value(1) >= 1 && value(1) <= 12 && parts[2].size() <= 2 && value(2) >= 1 &&
                          value(2) <= 31;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) out += date ? "/" : "テン";
            out += parts[k];
        }
        at = end;
    }
    return out;
}

// The double hyphen between the parts of a name in katakana (サン＝テティエンヌ)
// is a pause like ・, not a sign to copy into the phonemes.
std::string katakanaNamesJoined(const std::string& folded) {
    if (folded.find('=') == std::string::npos && folded.find("＝") == std::string::npos && folded.find("゠") == std::string::npos)
        return folded;
    const auto isKatakana = [&](std::size_t at) {
        // U+30A1 to U+30FC, the prolonged sound mark included.
        if (at + 3 > folded.size()) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(folded.data() + at);
        return b[0] == 0xE3 && ((b[1] == 0x82 && b[2] >= 0xA1) || (b[1] == 0x83 && b[2] <= 0xBC));
    };
    std::string out;
    for (std::size_t at = 0; at < folded.size();) {
        std::size_t mark = 0;
        for (const std::string_view m : {"=", "＝", "゠"})
            if (folded.compare(at, m.size(), m) == 0) mark = m.size();
        if (mark > 0 && at >= 3 && isKatakana(at - 3) && isKatakana(at + mark)) {
            if (out.empty()) out = folded.substr(0, at);
            out += "・";
            at += mark;
            continue;
        }
        if (!out.empty()) out += folded[at];
        ++at;
    }
    return out.empty() ? folded : out;
}

// Whether the number written `a` (digits, at most one point) is less than `b`;
// compared as written, so a run of any length is no trouble.
bool numberLess(std::string_view a, std::string_view b) {
    // Thousands' commas (1,000) left out.
    const auto whole = [](std::string_view n) {
        n = n.substr(0, n.find('.'));
        std::string digits;
        for (const char c : n)
            if (c != ',' && !(digits.empty() && c == '0')) digits += c;
        return digits.empty() ? std::string("0") : digits;
    };
    const auto fraction = [](std::string_view n) {
        const auto point = n.find('.');
        return point == std::string_view::npos ? std::string_view() : n.substr(point + 1);
    };
    const std::string wa = whole(a), wb = whole(b);
    if (wa.size() != wb.size()) return wa.size() < wb.size();
    if (wa != wb) return wa < wb;
    return fraction(a) < fraction(b);
}

// Whether a town's name ends just before `at`: a kanji that is no numeral
// and ends no word of quantity or counting (約, 第, 毎, 平均, 年齢, 3年).
bool townBefore(std::string_view text, std::size_t at) {
    if (at < 3) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data() + at - 3);
    const char32_t c = (char32_t(b[0] & 0x0F) << 12) | (char32_t(b[1] & 0x3F) << 6) | char32_t(b[2] & 0x3F);
    if ((b[0] & 0xF0) != 0xE0 || c < 0x4E00 || c > 0x9FFF) return false;
    static const std::set<std::string, std::less<>> quantities = {
        "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万", "億", "兆", "約", "第", "計",
        "全", "各", "毎", "週", "年", "月", "日", "時", "分", "秒", "間", "円", "大", "小", "低", "高", "均", "囲", "齢",
        "温", "格", "算", "数", "員", "量", "率", "比", "差", "幅", "長", "重", "歳", "度", "回", "人", "件", "個", "本",
        "枚", "倍", "割", "点", "位", "号", "番"};
    return !quantities.contains(text.substr(at - 3, 3));
}

// Whether an address may end at `at`: the text's end, a blank, a stop, a
// bracket or a particle in hiragana, not a counter, a unit or a sign.
bool addressEndsAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return true;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return c == ' ' || c == ',' || c == ')' || c == '\n' || c == ';' || c == '!' || c == '?';
    if (at + 3 > text.size()) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data() + at);
    const bool hiragana = b[0] == 0xE3 && ((b[1] == 0x81 && b[2] >= 0x81) || (b[1] == 0x82 && b[2] <= 0x96));
    const std::string_view next = text.substr(at, 3);
    return hiragana || next == "、" || next == "。" || next == "，" || next == "）" || next == "　";
}

// After an address a blank before a word is a pause: the dictionary would
// drop it and count the word's first kanji (2-3-4 本町ビル: よんほん).
std::size_t pauseAfterAddress(std::string_view text, std::size_t at, std::string& out) {
    if (at + 1 < text.size() && text[at] == ' ' && !digitAt(text, at + 1) && static_cast<unsigned char>(text[at + 1]) >= 0x80) {
        out += "、";
        return at + 1;
    }
    return at;
}

// A hyphen between two numbers (1500-1928, 10-20ページ, 1.5-2.0) is a range,
// which the normaliser would read as a minus sign. A number after letters or
// a hyphen (v1-2, x86-64), three digits before four (a postal code) and a
// chain of them (a date) are left as they are; a number with a leading zero
// makes a code, its parts said with の.
std::string rangesBetweenNumbers(const std::string& folded) {
    const auto isLetter = [&](std::size_t i) {
        return i < folded.size() && ((folded[i] >= 'a' && folded[i] <= 'z') || (folded[i] >= 'A' && folded[i] <= 'Z'));
    };
    // A comma grouping thousands at `i` (1,000): three digits after it, no more.
    const auto thousands = [&](std::size_t i) {
        return i > 0 && i < folded.size() && folded[i] == ',' && digitAt(folded, i - 1) && digitAt(folded, i + 1) &&
               digitAt(folded, i + 2) && digitAt(folded, i + 3) && !digitAt(folded, i + 4);
    };
    // The end of the number starting at `i` (digits grouped by commas, one decimal part).
    const auto numberEnd = [&](std::size_t i) {
        while (digitAt(folded, i)) ++i;
        while (thousands(i)) i += 4;
        if (i + 1 < folded.size() && folded[i] == '.' && digitAt(folded, i + 1))
            for (++i; digitAt(folded, i);) ++i;
        return i;
    };
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        const bool starts = digitAt(folded, at) && (at == 0 || (!digitAt(folded, at - 1) && !isLetter(at - 1) && folded[at - 1] != '-' &&
                                                        folded[at - 1] != '.' && !thousands(at - 1)));
        if (!starts) {
            out += folded[at++];
            continue;
        }
        // Between two clock times (9:00-17:00) the hyphen is a range; the
        // minutes' leading zero would make a code of them.
        const auto clockEnd = [&](std::size_t i) -> std::size_t {
            std::size_t d = i;
            while (d < i + 3 && digitAt(folded, d)) ++d;
            const bool minutes = d + 2 < folded.size() && folded[d] == ':' && digitAt(folded, d + 1) && digitAt(folded, d + 2);
            return d > i && d - i <= 2 && minutes && !digitAt(folded, d + 3) ? d + 3 : 0;
        };
        if (const std::size_t end = clockEnd(at); end > 0) {
            const std::size_t dash = end < folded.size() && folded[end] == '-' ? 1 : folded.compare(end, 3, "–") == 0 ? 3 : 0;
            if (dash > 0 && clockEnd(end + dash) > 0) {
                out.append(folded, at, end - at);
                out += "から";
                at = end + dash;
                continue;
            }
        }
        const std::size_t first = numberEnd(at);
        // The en dash is the typographers' range sign (1–7 行目).
        const std::size_t dash = first < folded.size() && folded[first] == '-' ? 1 : folded.compare(first, 3, "–") == 0 ? 3 : 0;
        if (dash > 0 && digitAt(folded, first + dash)) {
            const std::size_t from = first + dash, second = numberEnd(from);
            const bool chained = second < folded.size() && (folded[second] == '-' || folded[second] == '/') && digitAt(folded, second + 1);
            const bool postal = first - at == 3 && second - from == 4 &&
                                std::string_view(folded).substr(at, second - at).find('.') == std::string_view::npos;
            // A leading zero makes a code, not a quantity (03-1234).
            const bool code = (folded[at] == '0' && digitAt(folded, at + 1)) || (folded[from] == '0' && digitAt(folded, from + 1));
            // A range goes up: a smaller number after a hyphen (151-2) numbers a part, said の.
            // After 丁目 two numbers are the lot and the house (4丁目2-8, 14-27), never a range.
            const bool afterBlock = at >= std::string_view("丁目").size() &&
                                    folded.compare(at - std::string_view("丁目").size(), std::string_view("丁目").size(), "丁目") == 0;
            // After a town's name (梅田3-10) two numbers are its block and lot, never a range:
            // a word in kanji just before, no word of quantity (約, 第, 平均, 年齢), and no counter
            // or unit after them, which a range has (3-5日, 10-20人).
            const bool afterTown = !chained && townBefore(folded, at) && addressEndsAt(folded, second);
            const bool up = !afterBlock && !afterTown &&
                            numberLess(std::string_view(folded).substr(at, first - at), std::string_view(folded).substr(from, second - from));
            // A car's plate (品川 500 さ 12-34): a number of two or three digits, one kana standing
            // alone that is not a particle, then the serial; never a range.
            bool plate = false;
            if (at >= 5 && first - at <= 2 && second - from == 2 && folded[at - 1] == ' ' && folded[at - 5] == ' ') {
                static constexpr std::string_view particles[] = {"と", "の", "も", "に", "は", "や", "を", "か", "が", "で", "へ"};
                const std::string_view kana = std::string_view(folded).substr(at - 4, 3);
                const auto* b = reinterpret_cast<const unsigned char*>(kana.data());
                const bool hiragana = b[0] == 0xE3 && ((b[1] == 0x81 && b[2] >= 0x81) || (b[1] == 0x82 && b[2] <= 0x96));
                std::size_t p = at - 5;
                while (p > 0 && digitAt(folded, p - 1)) --p;
                const bool classNumber = at - 5 - p >= 2 && at - 5 - p <= 3 && p >= 2 && folded[p - 1] == ' ' &&
                                         static_cast<unsigned char>(folded[p - 2]) >= 0x80;
                plate = hiragana && classNumber && std::find(std::begin(particles), std::end(particles), kana) == std::end(particles);
            }
            // In a sum written out (5-3=2) the hyphen is minus, ひく.
            const std::size_t equals = second < folded.size() && folded[second] == ' ' ? second + 1 : second;
            if (dash == 1 && !code && (folded.compare(equals, 1, "=") == 0 || folded.compare(equals, 3, "＝") == 0)) {
                out.append(folded, at, first - at);
                out += "ひく";
                out.append(folded, from, second - from);
                at = second;
                continue;
            }
            // A code's numbers (2027-015) are parted by の as well, never a minus.
            if (!chained && !postal && !isLetter(second) && (code ? dash == 1 : true)) {
                out.append(folded, at, first - at);
                out += up && !code && !plate ? "から" : "の";
                out.append(folded, from, second - from);
                at = second;
                if (afterTown) at = pauseAfterAddress(folded, at, out);
                continue;
            }
            // A chain of hyphens not led by a year (5-3-2, a block, a lot and a
            // house) is an address or a code, its parts said with の; the
            // normaliser would read any such chain as a date.
            if (chained && dash == 1 && folded[second] == '-' && first - at != 4) {
                std::size_t end = at;
                std::string parts;
                bool whole = true;
                while (true) {
                    std::size_t p = end;
                    while (digitAt(folded, p)) ++p;
                    // A part with a leading zero makes it a phone number or a date.
                    whole = whole && p > end && !(folded[end] == '0' && p - end > 1);
                    parts.append(folded, end, p - end);
                    end = p;
                    if (end + 1 < folded.size() && folded[end] == '-' && digitAt(folded, end + 1)) {
                        parts += "の";
                        ++end;
                        continue;
                    }
                    break;
                }
                if (whole && !isLetter(end) && !(end < folded.size() && folded[end] == '.')) {
                    out += parts;
                    at = pauseAfterAddress(folded, end, out);
                    continue;
                }
            }
            out.append(folded, at, second - at);
            at = second;
            continue;
        }
        out.append(folded, at, first - at);
        at = first;
    }
    return out;
}

}  // namespace

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t asciiDigits(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isAsciiDigit));
}

// Each number of `clause` (digits, with the marks inside one: 1,000 2.5 10:30 2024/3/5) read alone.
std::string numbersReadAlone(std::string_view clause, const std::function<std::string(std::string_view)>& normalizer) {
    std::string out;
    for (std::size_t at = 0; at < clause.size();) {
        if (!isAsciiDigit(clause[at])) {
            out += clause[at++];
            continue;
        }
        std::size_t end = at;
        while (end < clause.size() &&
               (isAsciiDigit(clause[end]) ||
                (std::string_view(".,:/").find(clause[end]) != std::string_view::npos && end + 1 < clause.size() &&
                 isAsciiDigit(clause[end + 1]))))
            ++end;
        const std::string_view number = clause.substr(at, end - at);
        std::string read = normalizer(number);
        out += asciiDigits(read) < asciiDigits(number) ? read : std::string(number);
        at = end;
    }
    return out;
}

}  // namespace

std::string JapaneseCutlet::normalizedInClauses(std::string_view text,
                                                const std::function<std::string(std::string_view)>& normalizer) {
    std::string whole = normalizer(text);
    if (asciiDigits(whole) == 0) return whole;
    static constexpr std::string_view clauseEnds[] = {"、", "。", "，", "；", "！", "？", "\n"};
    std::string inClauses;
    const auto readClause = [&](std::string_view clause) {
        if (asciiDigits(clause) == 0) {
            inClauses += clause;
            return;
        }
        const std::string read = normalizer(clause);
        inClauses += read == clause ? numbersReadAlone(clause, normalizer) : read;
    };
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const std::string_view clauseEnd : clauseEnds) {
            if (text.compare(at, clauseEnd.size(), clauseEnd) != 0) continue;
            at += clauseEnd.size() - 1;
            readClause(text.substr(start, at + 1 - start));
            start = at + 1;
            break;
        }
    }
    if (start < text.size()) readClause(text.substr(start));
    return asciiDigits(inClauses) < asciiDigits(whole) ? inClauses : whole;
}

std::string JapaneseCutlet::throughNormalizer(std::string_view text) {
    return normalizedInClauses(beforeNormalizer(text), [](std::string_view clause) {
        return NemoTextNormalizer::normalize(clause, NemoTextNormalizer::Language::japanese);
    });
}

std::string JapaneseCutlet::beforeNormalizer(std::string_view text) {
    // Small letters are spelled last, so that the rules before see a number after letters as part of a name.
    return loneSmallLettersSpelled(rangesBetweenNumbers(dottedNumbersRead(phoneNumbersSpelled(numbersOfChoWritten(minutesKeptApart(
        weekdaysAfterDays(datesBeforeWeekdays(spelledCapitals(latinWordsSaid(katakanaNamesJoined(
            unitsAfterNumbers(measuresListedBySlash(discountsSaid(floorsSaid(numberSignsSaid(pricesAndHoursParted(labelledNumbersSpelled(mailSubjectMarksSaid(webAddressesSaid(emailAddressesSaid(halvesOfTheDaySaid(fullWidthMarksInNumbers(timeZoneOffsetsSaid(minusSignsFolded(foldedDigitsAndLatin(vulgarFractionsWritten(foldingHalfWidthForms(enclosedNumbersApart(text)))))))))))))))))))))))))))));
}

}  // namespace nimbrel
