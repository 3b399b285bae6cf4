// The word-list name tagger: reads spell-checker word lists (".dic" words with
// affix flags and optional "po:" class fields, ".aff" affix rules) and tells
// names from ordinary words with them.

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

#include "platform/NaturalLanguage/NameTagger.hpp"

namespace orvanta::platform {
namespace {

// Word-class bits, from the "po:" fields of the lists.
enum : std::uint32_t {
    // The bits fall into two groups: ordinary classes stay below bit 16 and the marks of names and
    // titles start at bit 16. One entry can carry bits of both groups, since its class fields are
    // combined with OR.
    kNoun = 1u << 0,
    kVerb = 1u << 1,
    kAdjective = 1u << 2,
    kAdverb = 1u << 3,
    kPronoun = 1u << 4,
    kDeterminer = 1u << 5,
    kPreposition = 1u << 6,
    kConjunction = 1u << 7,
    kInterjection = 1u << 8,
    kNumber = 1u << 9,
    kIdiom = 1u << 10,
    kPunctuation = 1u << 11,
    kPersonal = 1u << 16,      // first name or family name
    kOtherProper = 1u << 17,   // place, brand, work…
    kTitle = 1u << 18,         // courtesy or professional title
    kPlainProper = 1u << 19,   // capitalised entry without any class (lists without class fields)
};
// Equals 0xFFFF, the mask of bits 0 to 15. Its complement picks out the name and title bits, so a
// new ordinary class has to be placed below bit 16 to be counted as one.
constexpr std::uint32_t kOrdinaryClasses = (1u << 16) - 1;

// Exact tags are tried before the prefix rules, and that order matters: "proadv" is an adverb in
// the table but would become a pronoun through the "pro" prefix. A "v" followed by a digit is a
// verb. A tag that fits nothing gives 0, which adds nothing to the entry's classes.
std::uint32_t classBits(std::string_view po) {
    static const std::unordered_map<std::string_view, std::uint32_t> exact = {
        {"nom", kNoun},          {"adj", kAdjective},     {"infi", kVerb},          {"adv", kAdverb},
        {"advint", kAdverb},     {"negadv", kAdverb},     {"proadv", kAdverb},      {"prep", kPreposition},
        {"prepv", kPreposition}, {"interj", kInterjection}, {"nb", kNumber},        {"nbro", kNumber},
        {"prn", kPersonal},      {"patr", kPersonal},     {"npr", kOtherProper},    {"titr", kTitle},
        {"loc", kIdiom},         {"ponc", kPunctuation},  {"sign", kPunctuation},   {"1pe", kPronoun},
        {"2pe", kPronoun},       {"3pe", kPronoun},
    };
    if (auto it = exact.find(po); it != exact.end()) return it->second;
    if (po.size() >= 2 && po[0] == 'v' && po[1] >= '0' && po[1] <= '9') return kVerb;
    if (po.starts_with("det")) return kDeterminer;
    if (po.starts_with("pro")) return kPronoun;
    if (po.starts_with("cj")) return kConjunction;
    return 0;
}

// ---- text helpers -----------------------------------------------------------

icu::UnicodeString unicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A malformed sequence makes U8_NEXT yield a negative value, which becomes U+FFFD, so bad input
// still takes up a position instead of vanishing. The byte count is a sufficient reservation
// because a code point needs at least one byte.
std::u32string codePoints(std::string_view utf8Text) {
    std::u32string out;
    out.reserve(utf8Text.size());
    int32_t i = 0;
    const auto length = static_cast<int32_t>(utf8Text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8Text.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// UTF-8 continuation bytes have the form 10xxxxxx. Affix lengths are counted in bytes, and this
// test rejects any cut that would fall inside a character.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The pieces are views into `line`, so they can be used only while the text behind it lives. Runs
// of spaces or tabs count as one separator and never give an empty piece.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A file that cannot be opened gives nullopt, which load() tells apart from an empty file.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

// ---- word lists -------------------------------------------------------------

using Flag = std::uint64_t;
enum class FlagType { single, longPairs, numbers, utf8 };

// The result is sorted because Entry::has() searches it with a binary search. The order in which
// flags were written is therefore lost.
std::vector<Flag> parseFlags(std::string_view text, FlagType type) {
    std::vector<Flag> out;
    switch (type) {
        case FlagType::single:
            for (char c : text) out.push_back(static_cast<unsigned char>(c));
            break;
        case FlagType::utf8:
            for (char32_t c : codePoints(text)) out.push_back(c);
            break;
        case FlagType::longPairs: {
            auto cps = codePoints(text);
            // Two characters are packed into one number, and 21 bits are enough for the highest
            // code point, 0x10FFFF. "Aa" becomes 65 * 2^21 + 97 = 136314977. A last character
            // without a partner is ignored.
            for (std::size_t i = 0; i + 1 < cps.size(); i += 2) out.push_back((Flag(cps[i]) << 21) | cps[i + 1]);
            break;
        }
        case FlagType::numbers: {
            std::size_t i = 0;
            while (i < text.size()) {
                std::size_t end = text.find(',', i);
                if (end == std::string_view::npos) end = text.size();
                Flag value = 0;
                bool any = false;
                // Reading stops at the first character that is not a digit, so "12,,7x" gives 12
                // and 7. `any` keeps the empty piece between the commas from turning into flag 0.
                for (std::size_t k = i; k < end; ++k) {
                    if (text[k] < '0' || text[k] > '9') break;
                    value = value * 10 + static_cast<Flag>(text[k] - '0');
                    any = true;
                }
                if (any) out.push_back(value);
                i = end + 1;
            }
            break;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// An affix condition such as "[^aeiou]y": one element per character.
struct Condition {
    struct Element {
        bool any = false;
        bool negated = false;
        std::u32string set;
        bool matches(char32_t c) const {
            if (any) return true;
            const bool in = set.find(c) != std::u32string::npos;
            return negated ? !in : in;
        }
    };
    std::vector<Element> elements;

    static Condition parse(std::string_view text) {
        Condition condition;
        // A lone dot yields no elements, and both matchers accept that at once, even for an empty
        // stem. A dot inside a longer condition is different: it demands one character of any
        // kind.
        if (text == ".") return condition;
        auto cps = codePoints(text);
        for (std::size_t i = 0; i < cps.size(); ++i) {
            Element e;
            if (cps[i] == U'.') {
                e.any = true;
            } else if (cps[i] == U'[') {
                // "[^aeiou]y" becomes two elements: a negated set of five vowels, then a set
                // holding only y. The inner loop stops on the closing bracket and the outer
                // increment steps over it; a bracket that is never closed runs to the end of the
                // text.
                ++i;
                if (i < cps.size() && cps[i] == U'^') {
                    e.negated = true;
                    ++i;
                }
                while (i < cps.size() && cps[i] != U']') e.set.push_back(cps[i++]);
            } else {
                e.set.push_back(cps[i]);
            }
            condition.elements.push_back(std::move(e));
        }
        return condition;
    }

    // Whether the UTF-8 word `head` + `tail` ends (starts) with the
    // condition; read in place, so no stem is built for a rule that fails.
    bool matchesEnd(std::string_view head, std::string_view tail) const {
        // Elements are used up from the last to the first, through `tail` and then back into
        // `head`. For "[^aeiou]y" with head "cit" and tail "y", the y is matched in `tail`, then
        // the t of "cit" passes the negated set. If the characters run out first, `e` stays above
        // zero and the answer is false.
        std::size_t e = elements.size();
        for (std::string_view part : {tail, head}) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(part.data());
            auto i = static_cast<int32_t>(part.size());
            while (e > 0 && i > 0) {
                UChar32 c;
                U8_PREV(bytes, 0, i, c);
                if (!elements[--e].matches(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) return false;
            }
        }
        return e == 0;
    }
    bool matchesStart(std::string_view head, std::string_view tail) const {
        // The mirror of matchesEnd(): elements are used from the first on, through `head` and then
        // `tail`. Both parts must begin and end on whole characters, as each is decoded by itself.
        std::size_t e = 0;
        for (std::string_view part : {head, tail}) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(part.data());
            const auto length = static_cast<int32_t>(part.size());
            int32_t i = 0;
            while (e < elements.size() && i < length) {
                UChar32 c;
                U8_NEXT(bytes, i, length, c);
                if (!elements[e++].matches(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) return false;
            }
        }
        return e == elements.size();
    }
};

// Lets the maps below be searched with a string_view, without a copy. Not
// noexcept on purpose: the tables then keep each key's hash, which makes
// misses (most affix stems tried) cheap.
struct LexiconKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename Value>
using LexiconMap = std::unordered_map<std::string, Value, LexiconKeyHash, std::equal_to<>>;

// A rule builds a form by taking `strip` off the dictionary word and putting `add` in its place.
// Lookup runs it backwards: with strip "y" and add "ies", "cities" loses "ies", regains "y" and
// becomes "city". `condition` is tested on that restored word, not on the inflected form. `cross`
// allows the rule to act together with one of the opposite kind.
struct Affix {
    Flag flag = 0;
    bool cross = false;
    std::string strip;
    std::string add;
    Condition condition;
};

// One line of the word list. `flags` must stay sorted, as parseFlags() leaves them, or has() gives
// wrong answers.
struct Entry {
    std::vector<Flag> flags;
    std::uint32_t classes = 0;
    bool has(Flag f) const { return std::binary_search(flags.begin(), flags.end(), f); }
};

// One language's word list with its affix rules.
class Lexicon {
public:
    bool load(const DictionaryNameTagger::WordList& list) {
        auto dic = readFile(list.dictionary);
        // Only an unreadable word list makes loading fail. Without readable affix rules the list
        // still works, but only for words exactly as they are listed.
        if (!dic) return false;
        std::string aff;
        if (!list.affixes.empty()) aff = readFile(list.affixes).value_or("");

        const std::string encoding = encodingOf(aff);
        if (!encoding.empty() && encoding != "UTF-8" && encoding != "utf-8") {
            aff = toUtf8From(aff, encoding);
            *dic = toUtf8From(*dic, encoding);
        }
        // Affixes have to be loaded before words: the FLAG line sets `flagType_`, and loadWords()
        // needs it to split the flags of each entry. Both steps expect UTF-8, hence the conversion
        // above.
        loadAffixes(aff);
        loadWords(*dic);
        return true;
    }

    // `found` and `classes` are separate because a lower-case entry without class fields is found
    // with classes 0. The classes are the union over all entries that produce the word, so
    // homographs contribute together.
    struct Found {
        bool found = false;
        std::uint32_t classes = 0;
    };

    // The entries that give `word` as written (case-sensitive), directly or
    // through one prefix, one suffix or a prefix–suffix pair.
    Found lookup(std::string_view word) const {
        Found result;
        if (word.empty()) return result;
        std::string prefixStem, suffixStem;  // reused for every rule tried
        if (auto it = words_.find(word); it != words_.end()) {
            for (const auto& e : it->second) {
                // A word flagged as needing an affix does not count when it stands bare. The affix
                // branches below do not make this test, so the same entry can still serve there as
                // a stem.
                if (!usable(e) || (needAffix_ && e.has(*needAffix_))) continue;
                result.found = true;
                result.classes |= e.classes;
            }
        }
        suffixed(word, nullptr, result, suffixStem);
        // The upper limit leaves at least one byte after the prefix, so `word[l]` exists and
        // `rest` is never empty. The subtraction cannot wrap, because an empty word has already
        // returned.
        for (std::size_t l = 1; l <= std::min(longestPrefix_, word.size() - 1); ++l) {
            if (isContinuationByte(word[l]) || !hasAffixEdge(prefixEdges_, l, word[l - 1])) continue;
            auto it = prefixesByAdd_.find(word.substr(0, l));
            if (it == prefixesByAdd_.end()) continue;
            const std::string_view rest = word.substr(l);
            for (std::size_t index : it->second) {
                const Affix& prefix = affixes_[index];
                // The condition describes the dictionary word, whose beginning is `strip` followed
                // by `rest`; the prefix text itself takes no part in the test.
                if (!prefix.condition.matchesStart(prefix.strip, rest)) continue;
                prefixStem.assign(prefix.strip);
                prefixStem += rest;
                const std::string& stem = prefixStem;
                if (auto entries = words_.find(stem); entries != words_.end()) {
                    for (const auto& e : entries->second) {
                        if (!usable(e) || !e.has(prefix.flag)) continue;
                        result.found = true;
                        result.classes |= e.classes;
                    }
                }
                // The stem is handed on as a view into `prefixStem`, while suffixed() writes to
                // `suffixStem`. Sharing one buffer would overwrite the word while it is still
                // being read.
                if (prefix.cross) suffixed(stem, &prefix, result, suffixStem);
            }
        }
        return result;
    }

private:
    // The first SET line wins. An empty result means that no encoding was declared, and load()
    // then takes the bytes as UTF-8.
    static std::string encodingOf(std::string_view aff) {
        std::size_t at = 0;
        while (at < aff.size()) {
            std::size_t end = aff.find('\n', at);
            if (end == std::string_view::npos) end = aff.size();
            auto f = fields(aff.substr(at, end - at));
            if (f.size() >= 2 && f[0] == "SET") return std::string(f[1]);
            at = end + 1;
        }
        return {};
    }

    static std::string toUtf8From(const std::string& bytes, const std::string& encoding) {
        icu::UnicodeString s(bytes.data(), static_cast<int32_t>(bytes.size()), encoding.c_str());
        return utf8(s);
    }

    // Edge bytes of the affix texts by length (a suffix's first byte, a
    // prefix's last): most lengths tried are ruled out without a hash lookup.
    using AffixEdges = std::vector<std::array<std::uint64_t, 4>>;
    // Each length has a 256-bit set stored in four words: the top two bits of the byte choose the
    // word, the low six the bit. An "s" is 115, so word 1, bit 51. The cast to unsigned matters,
    // since bytes from 0x80 up could otherwise give a negative index. False rules the length out;
    // true only means that the map has to be asked.
    static bool hasAffixEdge(const AffixEdges& edges, std::size_t length, char byte) {
        const auto b = static_cast<unsigned char>(byte);
        return length < edges.size() && (edges[length][b >> 6] >> (b & 63)) & 1u;
    }
    static void addAffixEdge(AffixEdges& edges, std::size_t length, char byte) {
        if (edges.size() <= length) edges.resize(length + 1, {});
        const auto b = static_cast<unsigned char>(byte);
        edges[length][b >> 6] |= std::uint64_t{1} << (b & 63);
    }

    // Applied to each entry however it was reached, bare or through affixes. A flag that the affix
    // file never set excludes nothing.
    bool usable(const Entry& e) const {
        return !(forbidden_ && e.has(*forbidden_)) && !(onlyInCompound_ && e.has(*onlyInCompound_));
    }

    // Suffix stripping of `word`; with `prefix`, only cross-product suffixes
    // of entries that also carry the prefix's flag.
    // `stem` is scratch space, distinct from `word`.
    void suffixed(std::string_view word, const Affix* prefix, Found& result, std::string& stem) const {
        // Length 0 is included for suffix rules that add no text and only strip; they are stored
        // under the empty key. The limit keeps at least one byte in `head`. `word` must not be
        // empty, or `size() - 1` would wrap; lookup() ensures this for both of its calls.
        for (std::size_t l = 0; l <= std::min(longestSuffix_, word.size() - 1); ++l) {
            // At length 0 `cut` equals the word's size and there is no byte to inspect, so the
            // check below lets that case through to the map.
            const std::size_t cut = word.size() - l;
            if (cut < word.size() && (isContinuationByte(word[cut]) || !hasAffixEdge(suffixEdges_, l, word[cut])))
                continue;
            auto it = suffixesByAdd_.find(word.substr(cut));
            if (it == suffixesByAdd_.end()) continue;
            const std::string_view head = word.substr(0, cut);
            for (std::size_t index : it->second) {
                const Affix& suffix = affixes_[index];
                if (prefix && !suffix.cross) continue;
                if (head.empty() && suffix.strip.empty()) continue;
                if (!suffix.condition.matchesEnd(head, suffix.strip)) continue;
                // Here `head` plus `strip` is the dictionary word itself, with both affixes
                // undone. The prefix condition was first tested while the suffix was still
                // attached, so it is tested again on the true word.
                if (prefix && !prefix->condition.matchesStart(head, suffix.strip)) continue;
                stem.assign(head);
                stem += suffix.strip;
                auto entries = words_.find(stem);
                if (entries == words_.end()) continue;
                for (const auto& e : entries->second) {
                    // The entry itself must carry the flag of the suffix, and that of the prefix
                    // when there is one. Flags spread over two homographs do not combine, because
                    // each entry is judged alone.
                    if (!usable(e) || !e.has(suffix.flag) || (prefix && !e.has(prefix->flag))) continue;
                    result.found = true;
                    result.classes |= e.classes;
                }
            }
        }
    }

    // The text is read with the flag type in force at that moment, so a FLAG line has to come
    // before any line that names a flag. If the text holds several flags, sorting makes this the
    // smallest one.
    std::optional<Flag> singleFlag(std::string_view text) const {
        auto f = parseFlags(text, flagType_);
        if (f.empty()) return std::nullopt;
        return f.front();
    }

    void loadAffixes(std::string_view aff) {
        std::unordered_map<std::string, bool> crossByHeader;
        std::size_t at = 0;
        while (at < aff.size()) {
            std::size_t end = aff.find('\n', at);
            if (end == std::string_view::npos) end = aff.size();
            std::string_view line = aff.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            auto f = fields(line);
            // Blank lines and comments stop here; a directive that matches none of the branches
            // below is passed over without effect.
            if (f.empty() || f[0].starts_with('#')) continue;
            if (f[0] == "FLAG" && f.size() >= 2) {
                if (f[1] == "long") flagType_ = FlagType::longPairs;
                else if (f[1] == "num") flagType_ = FlagType::numbers;
                else if (f[1] == "UTF-8") flagType_ = FlagType::utf8;
            } else if (f[0] == "NEEDAFFIX" && f.size() >= 2) {
                needAffix_ = singleFlag(f[1]);
            } else if (f[0] == "FORBIDDENWORD" && f.size() >= 2) {
                forbidden_ = singleFlag(f[1]);
            } else if (f[0] == "ONLYINCOMPOUND" && f.size() >= 2) {
                onlyInCompound_ = singleFlag(f[1]);
            } else if ((f[0] == "SFX" || f[0] == "PFX") && f.size() >= 4) {
                const bool isPrefix = f[0] == "PFX";
                // "SFX S Y 4" is a header: four fields, a Y or N, then a count. A rule such as
                // "SFX S 0 s" has four fields too, but its third is the text to strip, so it falls
                // through to the rule code. The count is checked for digits and not used further.
                const bool header = f.size() == 4 && (f[2] == "Y" || f[2] == "N") &&
                                    std::all_of(f[3].begin(), f[3].end(), [](char c) { return c >= '0' && c <= '9'; });
                // The kind is part of the key so that a prefix group and a suffix group with the
                // same flag keep separate cross settings.
                const std::string key = std::string(f[0]) + " " + std::string(f[1]);
                if (header) {
                    crossByHeader[key] = f[2] == "Y";
                    continue;
                }
                auto flag = singleFlag(f[1]);
                if (!flag) continue;
                Affix affix;
                affix.flag = *flag;
                // The setting comes from the group's header, which therefore has to precede its
                // rules. Without a header the rule does not combine with the opposite kind.
                affix.cross = crossByHeader.count(key) ? crossByHeader[key] : false;
                affix.strip = f[2] == "0" ? std::string() : std::string(f[2]);
                std::string_view add = f[3];
                // Anything after a slash, meaning flags for a further affix on top of this one, is
                // cut off: "ment/S" adds just "ment". Lookup therefore undoes at most one suffix
                // and one prefix.
                if (auto slash = add.find('/'); slash != std::string_view::npos) add = add.substr(0, slash);
                affix.add = add == "0" ? std::string() : std::string(add);
                affix.condition = Condition::parse(f.size() >= 5 ? f[4] : std::string_view("."));
                auto& index = isPrefix ? prefixesByAdd_ : suffixesByAdd_;
                auto& longest = isPrefix ? longestPrefix_ : longestSuffix_;
                if (isPrefix && affix.add.empty()) continue;  // the bare word is looked up anyway
                // The index stored is the position the rule will take when it is pushed at the end
                // of this block. Skipping a rule between these two steps would shift the numbers
                // of all later rules.
                index[affix.add].push_back(affixes_.size());
                // An empty suffix gets no edge bit, since it has no first byte; suffixed() does
                // not consult the edges for length 0.
                if (!affix.add.empty())
                    addAffixEdge(isPrefix ? prefixEdges_ : suffixEdges_, affix.add.size(),
                                 isPrefix ? affix.add.back() : affix.add.front());
                longest = std::max(longest, affix.add.size());
                affixes_.push_back(std::move(affix));
            }
        }
    }

    void loadWords(std::string_view dic) {
        std::size_t at = 0;
        bool first = true;
        while (at < dic.size()) {
            std::size_t end = dic.find('\n', at);
            if (end == std::string_view::npos) end = dic.size();
            std::string_view line = dic.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (first) {
                first = false;
                // A first line made only of digits is the entry count and is skipped. Any other
                // first line is treated as a word, so a list without a count loses nothing.
                if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    continue;
            }
            if (line.empty() || line[0] == '\t' || line[0] == '#') continue;

            std::string word;
            std::size_t i = 0;
            for (; i < line.size(); ++i) {
                const char c = line[i];
                // "\/" stands for a slash inside the word, so "km\/h" is stored as "km/h". The
                // first slash without a backslash ends the word and starts the flags; a space or
                // tab ends it as well.
                if (c == '\\' && i + 1 < line.size() && line[i + 1] == '/') {
                    word.push_back('/');
                    ++i;
                } else if (c == '/' || c == ' ' || c == '\t') {
                    break;
                } else {
                    word.push_back(c);
                }
            }
            if (word.empty()) continue;
            Entry entry;
            if (i < line.size() && line[i] == '/') {
                std::size_t flagEnd = i + 1;
                while (flagEnd < line.size() && line[flagEnd] != ' ' && line[flagEnd] != '\t') ++flagEnd;
                entry.flags = parseFlags(line.substr(i + 1, flagEnd - i - 1), flagType_);
                i = flagEnd;
            }
            // What remains after the word and its flags is split into fields. Several "po:" fields
            // add up, so "po:nom po:adj" sets both kNoun and kAdjective.
            for (auto field : fields(line.substr(std::min(i, line.size()))))
                if (field.starts_with("po:")) entry.classes |= classBits(field.substr(3));

            UChar32 firstLetter;
            int32_t offset = 0;
            U8_NEXT(reinterpret_cast<const uint8_t*>(word.data()), offset, static_cast<int32_t>(word.size()), firstLetter);
            // A capitalised entry also ends up here when its class fields were present but unknown
            // to classBits(). A word whose first character is malformed gives a negative code
            // point and stays without a class.
            if (firstLetter >= 0 && u_isUUppercase(firstLetter) && entry.classes == 0) entry.classes = kPlainProper;

            // The same word on several lines keeps one entry per line. Merging them would let the
            // flags of one homograph bring in the classes of another.
            auto& entries = words_[word];
            entries.push_back(std::move(entry));
        }
    }

    FlagType flagType_ = FlagType::single;
    std::optional<Flag> needAffix_, forbidden_, onlyInCompound_;
    LexiconMap<std::vector<Entry>> words_;
    // The maps below hold positions in this vector, not pointers, so it can grow during loading,
    // and the whole lexicon can be moved into the tagger's map. Rules must not be removed or
    // reordered.
    std::vector<Affix> affixes_;
    LexiconMap<std::vector<std::size_t>> suffixesByAdd_, prefixesByAdd_;
    // Lengths in bytes, which bound how many cuts lookup() and suffixed() try for a word.
    std::size_t longestSuffix_ = 0, longestPrefix_ = 0;
    AffixEdges suffixEdges_, prefixEdges_;
};

// ---- tagging ----------------------------------------------------------------

struct Word {
    std::size_t start = 0;
    std::size_t end = 0;
};

// `i` must be inside the text. When it falls on either half of a surrogate pair the full code
// point is returned; an unpaired half comes back as it is.
UChar32 codePointAt(std::u16string_view text, std::size_t i) {
    UChar32 c;
    U16_GET(text.data(), 0, static_cast<int32_t>(i), static_cast<int32_t>(text.size()), c);
    return c;
}

bool isWordCodePoint(UChar32 c) {
    // In ASCII only letters and digits are letters, marks or numbers.
    if (c >= 0 && c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isApostrophe(char16_t c) { return c == u'\'' || c == u'\u2019'; }
bool isHyphen(char16_t c) { return c == u'-' || c == u'\u2010' || c == u'\u2011'; }

// Lower-casing unit by unit is enough, as the listed forms are plain ASCII. The whole part before
// the apostrophe must match: "l" in "l'eau" does, "aujourd" in "aujourd'hui" does not, so the
// latter stays one word.
bool isElision(std::u16string_view prefix) {
    static const std::array<std::u16string_view, 13> elisions = {u"l", u"d", u"j", u"m", u"n", u"s", u"t",
                                                                 u"c", u"qu", u"jusqu", u"lorsqu", u"puisqu",
                                                                 u"quoiqu"};
    std::u16string lower;
    for (char16_t c : prefix) lower.push_back(static_cast<char16_t>(u_tolower(c)));
    return std::find(elisions.begin(), elisions.end(), lower) != elisions.end();
}

// The words of a text: letters, marks and digits, with apostrophes and hyphens
// inside; an elided article or pronoun before an apostrophe is left out.
// Splitting may start at `from` when the character before it ends any word,
// and stops before words that start after `until`.
std::vector<Word> splitWords(std::u16string_view text, std::size_t from = 0,
                             std::size_t until = std::numeric_limits<std::size_t>::max()) {
    std::vector<Word> words;
    std::size_t i = from;
    const std::size_t n = text.size();
    // `until` is compared with the start of the next word only, so a word that begins at or before
    // it is still read to its end.
    while (i < n && i <= until) {
        UChar32 c = codePointAt(text, i);
        if (!isWordCodePoint(c)) {
            i += U16_LENGTH(c);
            continue;
        }
        const std::size_t start = i;
        std::size_t elisionEnd = start;
        while (i < n) {
            c = codePointAt(text, i);
            if (isWordCodePoint(c)) {
                i += U16_LENGTH(c);
                continue;
            }
            // A joiner belongs to the word only if a word character follows. In "Jean-Marc" the
            // hyphen stays inside, while a closing quote or a trailing hyphen ends the word.
            if ((isApostrophe(text[i]) || isHyphen(text[i])) && i + 1 < n && isWordCodePoint(codePointAt(text, i + 1))) {
                // At most one elision is removed, and only at the front. In "l'Oréal" the
                // apostrophe is at 1, so `elisionEnd` becomes 2 and the word is 2 to 7. The
                // following character is known to be a word character, so the shortened word is
                // never empty.
                if (isApostrophe(text[i]) && elisionEnd == start && isElision(text.substr(start, i - start)))
                    elisionEnd = i + 1;
                ++i;
                continue;
            }
            break;
        }
        words.push_back({elisionEnd, i});
    }
    return words;
}

// Gives differently typed spellings one form for lookup: the curly apostrophe becomes the straight
// one, and NFC joins a letter and its combining accent into one character where such a character
// exists. If ICU cannot supply the normaliser, the word goes on with only its apostrophes changed.
std::string normalisedUtf8(std::u16string_view word) {
    icu::UnicodeString s(word.data(), static_cast<int32_t>(word.size()));
    s.findAndReplace(icu::UnicodeString(u'\u2019'), icu::UnicodeString(u'\''));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status) && nfc) {
        icu::UnicodeString composed = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = composed;
    }
    return utf8(s);
}

std::string lowerUtf8(const std::string& word) {
    auto s = unicode(word);
    s.toLower(icu::Locale::getRoot());
    return utf8(s);
}

// First letter upper case, the rest lower case ("DUPONT" gives "Dupont").
std::string titleUtf8(const std::string& word) {
    auto s = unicode(word);
    if (s.isEmpty()) return word;
    // The first character may take two UTF-16 units, so the cut is made after the code point.
    // Everything behind it is lowered, hyphenated parts included: "JEAN-MARC" gives "Jean-marc".
    const int32_t firstLength = U16_LENGTH(s.char32At(0));
    icu::UnicodeString head = s.tempSubString(0, firstLength);
    icu::UnicodeString tail = s.tempSubString(firstLength);
    head.toUpper(icu::Locale::getRoot());
    tail.toLower(icu::Locale::getRoot());
    return utf8(head + tail);
}

// Case is ignored, so "De" and "DE" count like "de". Folding only A to Z is sufficient because the
// list is plain ASCII.
bool isParticleWord(std::u16string_view w) {
    static const std::array<std::u16string_view, 20> particles = {
        u"de", u"du", u"des", u"van", u"von", u"der", u"den", u"le", u"la", u"di",
        u"da", u"del", u"della", u"el", u"al", u"ben", u"bin", u"ter", u"ten", u"y"};
    std::u16string lower(w);
    for (auto& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return std::find(particles.begin(), particles.end(), lower) != particles.end();
}

bool isHorizontalSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\u202F'; }

// True when `gap` is only spaces, or an elided particle ("d'") between spaces.
bool joinableGap(std::u16string_view gap) {
    if (gap.empty()) return false;
    std::size_t i = 0;
    while (i < gap.size() && isHorizontalSpace(gap[i])) ++i;
    if (i == gap.size()) return true;
    // splitWords() leaves an elided "d'" out of the word, so it turns up in the gap: between the
    // words of "Jeanne d'Arc" the gap is " d'". At least one space has to stand before the d.
    // Commas, full stops and line breaks make a gap that does not join.
    if (i + 2 == gap.size() && (gap[i] == u'd' || gap[i] == u'D') && isApostrophe(gap[i + 1])) return i > 0;
    return false;
}

const std::unordered_map<std::string_view, LexicalClass>& englishFunctionWords() {
    static const auto table = [] {
        std::unordered_map<std::string_view, LexicalClass> t;
        // emplace() keeps the first class given to a word, so repeating it in a later list would
        // have no effect. The keys are lower case and must be looked up that way.
        auto add = [&](std::initializer_list<std::string_view> words, LexicalClass c) {
            for (auto w : words) t.emplace(w, c);
        };
        add({"the", "a", "an", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our", "their",
             "some", "any", "no", "every", "each", "all", "both", "either", "neither", "another", "such"},
            LexicalClass::determiner);
        add({"i", "you", "he", "she", "it", "we", "they", "me", "him", "us", "them", "mine", "yours", "hers", "ours",
             "theirs", "myself", "yourself", "himself", "herself", "itself", "ourselves", "themselves", "who", "whom",
             "someone", "anyone", "everyone", "nobody", "something", "anything", "everything", "nothing"},
            LexicalClass::pronoun);
        add({"of", "in", "on", "at", "by", "for", "with", "about", "against", "between", "into", "through", "during",
             "before", "after", "above", "below", "to", "from", "over", "under", "without", "within", "along",
             "across", "behind", "beyond", "near", "since", "toward", "towards", "upon", "via", "per"},
            LexicalClass::preposition);
        add({"and", "or", "but", "nor", "yet", "because", "although", "though", "while", "if", "unless", "whereas",
             "whether", "than"},
            LexicalClass::conjunction);
        add({"oh", "ah", "hey", "hello", "hi", "wow", "oops", "ouch", "yes", "okay", "ok", "thanks", "please"},
            LexicalClass::interjection);
        add({"very", "also", "just", "not", "never", "always", "often", "sometimes", "already", "still", "again",
             "soon", "here", "there", "now", "then", "today", "tomorrow", "yesterday", "quite", "rather", "too",
             "really", "maybe", "perhaps"},
            LexicalClass::adverb);
        add({"is", "are", "was", "were", "be", "been", "being", "am", "have", "has", "had", "do", "does", "did",
             "will", "would", "shall", "should", "can", "could", "may", "might", "must"},
            LexicalClass::verb);
        return t;
    }();
    return table;
}

std::optional<LexicalClass> classFromBits(std::uint32_t bits) {
    // The order is the priority when a word has several classes: a word that is both noun and verb
    // has bits 1 | 2 = 3 and comes out as a verb. Punctuation and the name bits have no row, so
    // they alone give nullopt.
    static const std::array<std::pair<std::uint32_t, LexicalClass>, 11> order = {{
        {kDeterminer, LexicalClass::determiner},
        {kPronoun, LexicalClass::pronoun},
        {kPreposition, LexicalClass::preposition},
        {kConjunction, LexicalClass::conjunction},
        {kInterjection, LexicalClass::interjection},
        {kAdverb, LexicalClass::adverb},
        {kVerb, LexicalClass::verb},
        {kAdjective, LexicalClass::adjective},
        {kNumber, LexicalClass::number},
        {kNoun, LexicalClass::noun},
        {kIdiom, LexicalClass::idiom},
    }};
    for (const auto& [bit, c] : order)
        if (bits & bit) return c;
    return std::nullopt;
}

// A weak word counts as a name only when a strong one stands next to it; names() promotes it in
// that case and otherwise drops it.
enum class Strength { none, weak, strong };

}  // namespace

// The lexicons are filled by the constructor and only read afterwards. Whatever is learnt about a
// text goes into caches passed in by the caller, which is why all the working methods can be
// const.
struct DictionaryNameTagger::Impl {
    std::map<std::string, Lexicon, std::less<>> lexicons;

    struct Knowledge {
        bool commonHere = false;   // an ordinary word of the text's language
        bool commonElsewhere = false;
        // Gathered from the lists of every loaded language, not just that of the text, so a French
        // name can be recognised in English text.
        std::uint32_t proper = 0;  // classes of capitalised entries
        // The word in lower case and as written, in the list of the text's
        // language (when there is one): what its class is read from.
        Lexicon::Found lowerHere, writtenHere;
        bool knownAnywhere() const { return commonHere || commonElsewhere || proper != 0; }
    };

    // What has been learnt of each word as written (one language).
    using KnowledgeCache = std::unordered_map<std::u16string, Knowledge>;
    using ClassCache = std::unordered_map<std::u16string, std::optional<LexicalClass>>;

    // Both by language, for every call on one text.
    struct Remembered final : NameTagger::Memory {
        // Separate per language because the same spelling can be an ordinary word in one and
        // foreign in another, which changes the fields marked as "here".
        std::map<std::string, KnowledgeCache, std::less<>> knowledge;
        std::map<std::string, ClassCache, std::less<>> classes;

        template <typename Cache>
        static Cache& of(std::map<std::string, Cache, std::less<>>& byLanguage, std::string_view language) {
            auto it = byLanguage.find(language);
            if (it == byLanguage.end()) it = byLanguage.emplace(std::string(language), Cache{}).first;
            return it->second;
        }
    };

    // The key is the word exactly as it stands in the text, so a repeated word skips both
    // normalisation and lookups. The returned reference stays valid while the cache grows, since
    // rehashing an unordered_map does not move its elements.
    const Knowledge& know(std::u16string_view word, std::string_view language, KnowledgeCache& cache) const {
        const std::u16string key(word);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
        return cache.emplace(key, know(normalisedUtf8(word), language)).first->second;
    }

    // Each lexicon is asked for up to three forms: for "DUPONT" these are "dupont", "DUPONT" and
    // "Dupont". Forms that coincide are asked once. Name bits are collected over all lists, while
    // ordinary use is recorded separately for the text's language and for the others.
    Knowledge know(const std::string& written, std::string_view language) const {
        Knowledge k;
        const std::string lower = lowerUtf8(written);
        const std::string title = titleUtf8(written);
        for (const auto& [lang, lexicon] : lexicons) {
            const bool here = lang == language;
            const auto lowerFound = lexicon.lookup(lower);
            bool common = lowerFound.found;
            // Both start from the lower-case result, which is right for a word already written
            // that way. If the written form differs, its own result replaces `writtenHere` below,
            // even when nothing was found.
            if (here) k.lowerHere = k.writtenHere = lowerFound;
            for (const std::string* form : {&written, &title}) {
                if (form == &title && title == written) continue;
                if (*form == lower) continue;
                auto found = lexicon.lookup(*form);
                if (here && form == &written) k.writtenHere = found;
                if (!found.found) continue;
                // A capitalised entry with plain classes is an ordinary word (an acronym, say).
                if ((found.classes & ~kOrdinaryClasses) == 0) common = true;
                k.proper |= found.classes & ~kOrdinaryClasses;
            }
            (here ? k.commonHere : k.commonElsewhere) |= common;
        }
        return k;
    }

    // Rates how surely one word belongs to a person's name. Spelling is tested first, as it is
    // cheap and needs no lookup; then comes what the word lists know, where a sentence start
    // weakens the evidence that a capital gives.
    Strength strength(std::u16string_view text, const Word& word, bool sentenceStart, std::string_view language,
                      KnowledgeCache& cache) const {
        std::u16string_view w = text.substr(word.start, word.end - word.start);
        const UChar32 first = codePointAt(w, 0);
        if (!(u_isUUppercase(first) || u_istitle(first))) return Strength::none;
        int letters = 0;
        for (std::size_t i = 0; i < w.size();) {
            UChar32 c = codePointAt(w, i);
            // Any digit rules the word out, so a label such as "A4" is never a name.
            if (u_isdigit(c)) return Strength::none;
            if (u_isalpha(c)) ++letters;
            i += U16_LENGTH(c);
        }
        // Single letters are no evidence either, so an initial gets no strength and cannot begin
        // or extend a name.
        if (letters < 2) return Strength::none;

        const Knowledge k = know(w, language, cache);

        // An unknown compound: judged by its parts ("Jean-Marc").
        if (!k.knownAnywhere() && std::any_of(w.begin(), w.end(), isHyphen)) {
            std::size_t partStart = 0;
            bool anyStrong = false;
            for (std::size_t i = 0; i <= w.size(); ++i) {
                if (i < w.size() && !isHyphen(w[i])) continue;
                Word part{word.start + partStart, word.start + i};
                auto s = part.end > part.start ? strength(text, part, false, language, cache) : Strength::none;
                if (s == Strength::none) return Strength::none;
                anyStrong |= s == Strength::strong;
                partStart = i + 1;
            }
            return anyStrong ? Strength::strong : Strength::weak;
        }

        // The order of these tests decides between conflicting entries. A title is never a name. A
        // personal name wins over a place or brand of the same spelling. It drops to weak only
        // where the capital proves little: at the start of a sentence, with the word also ordinary
        // in this language.
        if (k.proper & kTitle) return Strength::none;
        if (k.proper & kPersonal) return sentenceStart && k.commonHere ? Strength::weak : Strength::strong;
        if (k.proper & kOtherProper) return Strength::none;
        // From here on no list has a class for the name. An ordinary word of this language is weak
        // if a capitalised entry without class exists too, and otherwise no name at all.
        if (k.commonHere) return (k.proper & kPlainProper) ? Strength::weak : Strength::none;
        if (k.proper & kPlainProper) return sentenceStart && k.commonElsewhere ? Strength::weak : Strength::strong;
        if (k.commonElsewhere) return sentenceStart ? Strength::none : Strength::weak;
        // A capitalised word that no list knows is taken for a name, even at the start of a
        // sentence.
        return Strength::strong;
    }

    bool startsSentence(std::u16string_view text, const std::vector<Word>& words, std::size_t index,
                        std::string_view language, KnowledgeCache& cache) const {
        // After an elided article ("l'Oréal") the word does not open anything.
        if (words[index].start > 0 && isApostrophe(text[words[index].start - 1])) return false;
        std::size_t i = words[index].start;
        // Steps back over spaces, opening quotes, brackets and dashes, so that a word after an
        // opening quotation mark is judged by what stands before the mark. Reaching the start of
        // the text counts as a sentence start.
        while (i > 0) {
            const char16_t c = text[i - 1];
            const bool opening = c == u'\u00AB' || c == u'\u201C' || c == u'"' || c == u'(' || c == u'[' ||
                                 c == u'\u2014' || c == u'\u2013' || c == u'-';
            if (!isHorizontalSpace(c) && !opening) break;
            --i;
        }
        if (i == 0) return true;
        const char16_t c = text[i - 1];
        if (c == u'\n' || c == u'\r' || c == u'!' || c == u'?' || c == u'\u2026') return true;
        if (c != u'.') return false;
        // "M. Dupont", "Dr. Martin": a title or an initial before the full stop.
        if (index > 0 && words[index - 1].end == i - 1) {
            std::u16string_view before = text.substr(words[index - 1].start, words[index - 1].end - words[index - 1].start);
            if (before.size() == 1 && u_isUUppercase(before[0])) return false;
            if (know(before, language, cache).proper & kTitle) return false;
        }
        return true;
    }

    // Works in three passes: rate each word, let strong words lift weak neighbours, then join runs
    // of strong words into ranges. The rating has to be finished first, because the other passes
    // look ahead at later words.
    std::vector<TextRange> names(std::u16string_view text, std::string_view language, KnowledgeCache& cache) const {
        const auto words = splitWords(text);
        std::vector<Strength> strengths(words.size(), Strength::none);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const UChar32 first = codePointAt(text, words[i].start);
            // strength() would reject these words as well; testing here spares the backward scan
            // of startsSentence() for each lower-case word.
            if (!(u_isUUppercase(first) || u_istitle(first))) continue;
            strengths[i] = strength(text, words[i], startsSentence(text, words, i, language, cache), language, cache);
        }

        // Words i and j (j > i) are neighbours when only spaces or up to two
        // particles stand between them.
        auto neighbours = [&](std::size_t i, std::size_t j) {
            for (std::size_t k = i + 1; k < j; ++k) {
                auto w = text.substr(words[k].start, words[k].end - words[k].start);
                if (!isParticleWord(w)) return false;
            }
            // A distance of 3 leaves room for two particles: with i = 0 and j = 3, words 1 and 2
            // must both be particles, as in a name built with "van der".
            if (j - i > 3) return false;
            for (std::size_t k = i; k < j; ++k)
                if (!joinableGap(text.substr(words[k].end, words[k + 1].start - words[k].end))) return false;
            return true;
        };
        auto nextName = [&](std::size_t i) -> std::optional<std::size_t> {
            for (std::size_t j = i + 1; j < words.size() && j <= i + 3; ++j) {
                // Strength is tested before the particle list, so a particle that was itself rated
                // as a name, such as a capitalised one, is returned as the next name word instead
                // of being skipped.
                if (strengths[j] != Strength::none) return neighbours(i, j) ? std::optional(j) : std::nullopt;
                auto w = text.substr(words[j].start, words[j].end - words[j].start);
                if (!isParticleWord(w)) return std::nullopt;
            }
            return std::nullopt;
        };

        // A weak word next to a strong one is part of the name.
        bool changed = true;
        // Repeats because a promotion can reach backwards: for weak, weak, strong the first round
        // lifts the middle word and the second the first word. The loop ends because words only
        // ever go from weak to strong.
        while (changed) {
            changed = false;
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (strengths[i] == Strength::none) continue;
                auto j = nextName(i);
                if (!j) continue;
                if (strengths[i] == Strength::weak && strengths[*j] == Strength::strong) {
                    strengths[i] = Strength::strong;
                    changed = true;
                } else if (strengths[i] == Strength::strong && strengths[*j] == Strength::weak) {
                    strengths[*j] = Strength::strong;
                    changed = true;
                }
            }
        }

        std::vector<TextRange> ranges;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (strengths[i] != Strength::strong) continue;
            std::size_t last = i;
            while (true) {
                auto j = nextName(last);
                if (!j || strengths[*j] != Strength::strong) break;
                last = *j;
            }
            // The pair is a start and a length, not an end. The range runs from the first to the
            // last name word, so spaces and particles between them are included.
            ranges.push_back({words[i].start, words[last].end - words[i].start});
            // Continuing after the last word used keeps the ranges in text order and without
            // overlap.
            i = last;
        }
        return ranges;
    }

    // Tries the sources from the most to the least specific: known name, English function word,
    // the language's word list, first part of a compound, and finally the capital letter alone.
    // `word` must not be empty, since its first character is read at once.
    std::optional<LexicalClass> wordClass(std::u16string_view word, std::string_view language,
                                          KnowledgeCache* knowledge) const {
        const std::string written = normalisedUtf8(word);
        const Knowledge k = knowledge ? know(word, language, *knowledge) : know(written, language);
        const UChar32 first = codePointAt(word, 0);
        const bool capitalised = u_isUUppercase(first) || u_istitle(first);
        // The capital is required because know() also tries the title form. Lower-case "may" would
        // pick up the name bits of an entry "May", yet it has to go on and be found as a verb.
        if (capitalised && (k.proper & (kPersonal | kOtherProper | kPlainProper | kTitle))) return LexicalClass::noun;
        const std::string lower = lowerUtf8(written);
        if (language == "en") {
            if (auto it = englishFunctionWords().find(lower); it != englishFunctionWords().end()) return it->second;
        }
        if (lexicons.find(language) != lexicons.end()) {
            // The lower-case form is preferred, so an ordinary word at the start of a sentence
            // gets its usual class. The written form helps with words listed only in capitals.
            auto found = k.lowerHere;
            if (!found.found && capitalised) found = k.writtenHere;
            if (auto c = classFromBits(found.classes)) return c;
            // The list knows the word but gives no class that classFromBits() can name, so it
            // counts as a noun.
            if (found.found) return LexicalClass::noun;
        }
        // "Appelez-moi": an unknown compound takes the class of its first part.
        if (auto hyphen = std::find_if(word.begin(), word.end(), isHyphen); hyphen != word.end() && hyphen != word.begin())
            if (auto c = wordClass(word.substr(0, static_cast<std::size_t>(hyphen - word.begin())), language, knowledge))
                return c;
        if (capitalised) return LexicalClass::noun;
        return std::nullopt;
    }

    std::optional<LexicalClass> lexicalClass(std::u16string_view text, std::size_t location, std::string_view language,
                                             ClassCache* cache, KnowledgeCache* knowledge) const {
        // Only the words from the last sure break before `location` matter: a
        // character that is neither part of a word nor a joiner ends any word.
        std::size_t from = std::min(location, text.size());
        while (from > 0) {
            const char16_t c = text[from - 1];
            // Half of a surrogate pair cannot be classified alone, so it is never taken as a
            // break; the scan merely starts a little earlier.
            if (!U16_IS_SURROGATE(c) && !isWordCodePoint(c) && !isApostrophe(c) && !isHyphen(c)) break;
            --from;
        }
        for (const auto& word : splitWords(text, from, location)) {
            // Only a word that starts exactly at `location` is answered. In "l'Oréal" that is 2,
            // after the elision; asking at 0 or in the middle of the word gives nullopt.
            if (word.start < location) continue;
            if (word.start > location) break;
            const std::u16string_view w = text.substr(word.start, word.end - word.start);
            if (!cache) return wordClass(w, language, knowledge);
            std::u16string key(w);
            if (auto it = cache->find(key); it != cache->end()) return it->second;
            // The class depends only on the spelling and the language, not on the surrounding
            // words, so one answer serves each later occurrence. An unknown word is remembered
            // too, as nullopt.
            return cache->emplace(std::move(key), wordClass(w, language, knowledge)).first->second;
        }
        return std::nullopt;
    }
};

DictionaryNameTagger::DictionaryNameTagger(const std::vector<WordList>& lists) : impl_(std::make_unique<Impl>()) {
    for (const auto& list : lists) {
        Lexicon lexicon;
        // A list that cannot be read just leaves its language unavailable. When two lists name the
        // same language, the later one that loads replaces the earlier.
        if (lexicon.load(list)) impl_->lexicons.insert_or_assign(list.language, std::move(lexicon));
    }
}

DictionaryNameTagger::~DictionaryNameTagger() = default;

std::vector<DictionaryNameTagger::WordList> DictionaryNameTagger::systemWordLists(const std::filesystem::path& folder) {
    std::vector<WordList> lists;
    auto pick = [&](std::string language, std::initializer_list<const char*> names) {
        // The names are in order of preference and the first existing file ends the search, so a
        // language gets at most one list. The path of the affix file is added unchecked, since
        // load() copes without it.
        for (const char* name : names) {
            auto dic = folder / (std::string(name) + ".dic");
            std::error_code ec;
            // With an error_code the check does not throw; a folder that cannot be read looks the
            // same as a missing file.
            if (!std::filesystem::exists(dic, ec)) continue;
            lists.push_back({std::move(language), dic, folder / (std::string(name) + ".aff")});
            return;
        }
    };
    pick("fr", {"fr_FR", "fr"});
    pick("en", {"en_US", "en_GB"});
    return lists;
}

bool DictionaryNameTagger::hasLanguage(std::string_view language) const {
    return impl_->lexicons.find(language) != impl_->lexicons.end();
}

// The memory starts empty and fills up during calls. Its content comes from this tagger's word
// lists, so it should be passed back to this tagger only, and not used by two threads at once, as
// it has no lock.
std::unique_ptr<NameTagger::Memory> DictionaryNameTagger::newMemory() const {
    return std::make_unique<Impl::Remembered>();
}

std::vector<TextRange> DictionaryNameTagger::findPersonalNames(std::u16string_view text, std::string_view language,
                                                               Memory* memory) const {
    // The cast gives null both for a null pointer and for a memory of another type. In either case
    // the call works with a cache of its own, which is lost when it returns.
    if (auto* remembered = dynamic_cast<Impl::Remembered*>(memory))
        return impl_->names(text, language, Impl::Remembered::of(remembered->knowledge, language));
    Impl::KnowledgeCache cache;
    return impl_->names(text, language, cache);
}

std::optional<LexicalClass> DictionaryNameTagger::findLexicalClass(std::u16string_view text, std::size_t location,
                                                                   std::string_view language, Memory* memory) const {
    auto* remembered = dynamic_cast<Impl::Remembered*>(memory);
    // Without a memory nothing is cached, and the word is looked up afresh on each call.
    if (!remembered) return impl_->lexicalClass(text, location, language, nullptr, nullptr);
    return impl_->lexicalClass(text, location, language, &Impl::Remembered::of(remembered->classes, language),
                               &Impl::Remembered::of(remembered->knowledge, language));
}

}  // namespace orvanta::platform
