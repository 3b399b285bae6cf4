#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>


#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"

namespace nimbrel {

namespace {

constexpr std::string_view replacementCharacter = "\uFFFD";

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Table keys are composed; a decomposed character finds its composed entry.
const std::string* tableEntry(std::string_view key) {
    const auto& table = JapaneseCutlet::kanaTable();
    if (const auto it = table.find(std::string(key)); it != table.end()) return &it->second;
    if (isAscii(key)) return nullptr;
    const std::string composed = composedText(key);
    if (composed == key) return nullptr;
    const auto it = table.find(composed);
    return it == table.end() ? nullptr : &it->second;
}

const std::unordered_set<std::string>& sutegana() {
    static const std::unordered_set<std::string> s{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return s;
}

const std::unordered_set<std::string>& odoriji() {
    static const std::unordered_set<std::string> s{"〃", "々", "ゝ", "ゞ", "ヽ", "ヾ"};
    return s;
}

bool inList(std::string_view value, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool isOpeningBySurface(std::string_view s) { return inList(s, {"「", "『", "«"}); }
bool isOpeningByPhonemes(std::string_view s) { return inList(s, {"(", "["}); }
bool isClosingBySurface(std::string_view s) { return inList(s, {"」", "』", "»"}); }
bool isClosingByPhonemes(std::string_view s) { return inList(s, {"]", ")", ".", ",", "?", "!", ":"}); }

std::optional<std::string> addDakuten(std::string_view c) {
    static const std::array<std::string_view, 20> plain{"か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ",
                                                        "た", "ち", "つ", "て", "と", "は", "ひ", "ふ", "へ", "ほ"};
    static const std::array<std::string_view, 20> voiced{"が", "ぎ", "ぐ", "げ", "ご", "ざ", "じ", "ず", "ぜ", "ぞ",
                                                         "だ", "ぢ", "づ", "で", "ど", "ば", "び", "ぶ", "べ", "ぼ"};
    for (std::size_t i = 0; i < plain.size(); ++i)
        if (plain[i] == c) return std::string(voiced[i]);
    return std::nullopt;
}

std::string entryOrEmpty(std::string_view key) {
    const std::string* e = tableEntry(key);
    return e ? *e : std::string();
}

// The first scalar of a phoneme string, as UTF-8.
std::string firstScalar(std::string_view s) {
    if (s.empty()) return {};
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(p, i, static_cast<std::int32_t>(s.size()), c);
    return std::string(s.substr(0, static_cast<std::size_t>(i)));
}

std::string singleMapping(const std::string* p, const std::string& c, const std::string* n) {
    if (odoriji().contains(c)) {
        if (c == "ゝ" || c == "ヽ") return p ? entryOrEmpty(*p) : std::string();
        if (c == "ゞ" || c == "ヾ") {
            if (!p) return {};
            const auto voiced = addDakuten(*p);
            return voiced ? entryOrEmpty(*voiced) : std::string();
        }
        return {};
    }
    if (p)
        if (const std::string* e = tableEntry(*p + c)) return *e;
    if (n && tableEntry(c + *n)) return {};
    if (n && sutegana().contains(*n)) {
        if (c == "っ") return {};
        std::string head = entryOrEmpty(c);
        if (!head.empty()) {
            const std::vector<std::size_t> b = characterBoundaries(head);
            head.resize(b[b.size() - 2]);
        }
        return head + entryOrEmpty(*n);
    }
    if (sutegana().contains(c)) return {};
    if (c == "ー") return "ː";
    if (c == "っ") return "ʔ";
    if (c == "ん") {
        const std::string next = n ? entryOrEmpty(*n) : std::string();
        if (next.empty()) return "ɴ";
        const std::string first = firstScalar(next);
        if (inList(first, {"m", "p", "b"})) return "m";
        if (inList(first, {"k", "ɡ"})) return "ŋ";
        if (inList(first, {"ɲ", "ʨ", "ʥ"})) return "ɲ";
        if (inList(first, {"n", "t", "d", "ɾ", "z"})) return "n";
        return "ɴ";
    }
    return entryOrEmpty(c);
}

bool isKatakanaOnly(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < size) {
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        if (c < 0x30A0 || c > 0x30FF) return false;
    }
    return size > 0;
}

bool isERow(std::string_view kana) {
    static const std::unordered_set<std::string_view> eRow{"え", "け", "げ", "せ", "ぜ", "て", "で",
                                                           "ね", "へ", "べ", "ぺ", "め", "れ"};
    return eRow.contains(kana);
}

bool isKanji(std::string_view character) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(character.data());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<std::int32_t>(character.size()), c);
    return c == 0x3005 || c == 0x3006 || c == 0x30F6 || (c >= 0 && u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC));
}

bool isHiragana(std::string_view character) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(character.data());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<std::int32_t>(character.size()), c);
    return c >= 0x3041 && c <= 0x3096;
}

// The readings the dictionary gives `key` (pronunciation and reading
// columns), each as hiragana characters.
std::vector<std::vector<std::string>> readingsOf(const JapaneseMecabDictionary& dictionary, std::string_view key) {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : dictionary.system().entries(key)) {
        const auto feature = dictionary.system().feature(entry.featureOffset);
        for (const std::string* column : {&feature.pron, &feature.kana}) {
            if (column->empty()) continue;
            auto chars = characterStrings(JapaneseCutlet::katakanaToHiragana(*column));
            if (std::find(out.begin(), out.end(), chars) == out.end()) out.push_back(std::move(chars));
        }
    }
    return out;
}

bool startsWith(const std::vector<std::string>& text, std::size_t at, const std::vector<std::string>& prefix) {
    return !prefix.empty() && at + prefix.size() <= text.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
}

// The positions of the reading where an い after an e-row kana begins a part
// of the word: where the dictionary lists the surface before a kanji (or
// that with its e-row okurigana written out) with the reading up to the e,
// and the surface from that kanji on (or a stretch of it, okurigana written
// out) with a reading that goes on from the い. Native compounds and names
// split so (手|入れ, 受け|入れる, 毛|糸, 亀|井); a Sino-Japanese word cannot,
// its e and i being one kanji's reading (先生 is セン|セイ). A second part
// may also be written in kana after a first with a kanji (負け|いくさ), when
// it is longer than い, and 々 repeats the kanji before it (家|々).
std::vector<std::size_t> partBoundaries(std::string_view written, const std::vector<std::string>& reading,
                                        const JapaneseMecabDictionary& dictionary) {
    std::vector<std::size_t> found;
    std::vector<std::size_t> candidates;
    for (std::size_t k = 1; k < reading.size(); ++k)
        if (reading[k] == "い" && isERow(composedText(reading[k - 1]))) candidates.push_back(k);
    if (candidates.empty()) return found;
    std::vector<std::string> chars = characterStrings(written);
    if (chars.empty()) return found;
    for (std::size_t p = 1; p < chars.size(); ++p)
        if (chars[p] == "々" && isKanji(chars[p - 1])) chars[p] = chars[p - 1];
    std::string surface;
    std::vector<std::size_t> offsets{0};
    for (const auto& c : chars) {
        surface += c;
        offsets.push_back(surface.size());
    }
    const auto part = [&](std::size_t from, std::size_t to) {
        return std::string_view(surface).substr(offsets[from], offsets[to] - offsets[from]);
    };
    bool kanjiBefore = isKanji(chars[0]);
    for (std::size_t p = 1; p < chars.size(); ++p) {
        const bool kanaPart = kanjiBefore && chars[p] == "い" && isHiragana(chars[p - 1]);
        kanjiBefore = kanjiBefore || isKanji(chars[p]);
        if (!isKanji(chars[p]) && !kanaPart) continue;
        std::vector<std::vector<std::string>> left = readingsOf(dictionary, part(0, p));
        for (const std::size_t k : candidates)
            if (isKanji(chars[p - 1])) {
                for (auto& r : readingsOf(dictionary, std::string(part(0, p)) + reading[k - 1])) left.push_back(std::move(r));
            }
        for (const auto& l : left) {
            const std::size_t k = l.size();
            if (!startsWith(reading, 0, l) || std::find(candidates.begin(), candidates.end(), k) == candidates.end() ||
                std::find(found.begin(), found.end(), k) != found.end())
                continue;
            bool goesOn = false;
            // A kana part is a word of its own, not an inflection's い (軋めい).
            for (std::size_t q = p + (kanaPart ? 2 : 1); q <= chars.size() && !goesOn; ++q) {
                for (const auto& r : readingsOf(dictionary, part(p, q))) goesOn = goesOn || startsWith(reading, k, r);
                // Okurigana left out of the surface (受入, 入 for 入れ).
                const bool okuriganaDropped = q == chars.size() || (isKanji(chars[q - 1]) && !isHiragana(chars[q]));
                for (std::size_t m = k + 1; okuriganaDropped && m < reading.size() && !goesOn; ++m) {
                    if (!isHiragana(reading[m])) continue;
                    for (const auto& r : readingsOf(dictionary, std::string(part(p, q)) + reading[m]))
                        goesOn = goesOn || startsWith(reading, k, r);
                }
            }
            if (goesOn) found.push_back(k);
        }
    }
    return found;
}

// The positions of the reading where an い after an e-row kana begins the
// second verb of a compound verb: where the dictionary lists the surface as
// a verb with this reading, and what follows the い is a form of 入る or
// 入れる (ら, り, る, れ, ろ, っ, ん). Verbs are native words joined so
// (受け|入れる, 寝|入る, 滅|入る, written in kana or not); a Sino-Japanese
// stem keeps its long e before any other verb (制する, 命じる, 銘打つ, 精出す).
std::vector<std::size_t> verbJoins(std::string_view surface, const std::vector<std::string>& reading,
                                   const JapaneseMecabDictionary& dictionary) {
    std::vector<std::size_t> found;
    bool verb = false;
    for (const auto& entry : dictionary.system().entries(surface)) {
        const auto feature = dictionary.system().feature(entry.featureOffset);
        if (!feature.firstColumn.starts_with("動詞")) continue;
        for (const std::string* column : {&feature.pron, &feature.kana})
            verb = verb || (!column->empty() && characterStrings(JapaneseCutlet::katakanaToHiragana(*column)) == reading);
    }
    if (!verb) return found;
    static const std::unordered_set<std::string_view> enteringForms{"ら", "り", "る", "れ", "ろ", "っ", "ん"};
    for (std::size_t k = 1; k + 1 < reading.size(); ++k)
        if (reading[k] == "い" && isERow(composedText(reading[k - 1])) && enteringForms.contains(reading[k + 1]))
            found.push_back(k);
    return found;
}

// Inside one word an e-row kana followed by い is a long e (せんせい is said
// せんせー), except where the い begins a part of the word (`kept`). Words
// spelt in katakana write their long vowels themselves.
std::string withLongE(std::string hira, const std::vector<std::size_t>& kept = {}) {
    if (hira.find("い") == std::string::npos) return hira;
    std::vector<std::string> chars = characterStrings(hira);
    bool changed = false;
    for (std::size_t k = 1; k < chars.size(); ++k) {
        // いぇ is one sound, ye.
        const bool ye = k + 1 < chars.size() && chars[k + 1] == "ぇ";
        if (chars[k] == "い" && !ye && isERow(composedText(chars[k - 1])) &&
            std::find(kept.begin(), kept.end(), k) == kept.end()) {
            chars[k] = "ー";
            changed = true;
        }
    }
    if (!changed) return hira;
    std::string out;
    out.reserve(hira.size());
    for (const std::string& c : chars) out += c;
    return out;
}

}  // namespace

const std::unordered_map<std::string, std::string>& JapaneseCutlet::kanaTable() {
    static const std::unordered_map<std::string, std::string> table{
        // Single kana.
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"},
        {"ぇ", "e"}, {"え", "e"}, {"ぉ", "o"}, {"お", "o"}, {"か", "ka"}, {"が", "ɡa"},
        {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"}, {"ぐ", "ɡɯ"}, {"け", "ke"}, {"げ", "ɡe"},
        {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"}, {"し", "ɕi"}, {"じ", "ʥi"},
        {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"}, {"ぞ", "ʣo"},
        {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"},
        {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"}, {"に", "ɲi"},
        {"ぬ", "nɯ"}, {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"},
        {"ひ", "çi"}, {"び", "bʲi"}, {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"},
        {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"}, {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"},
        {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"}, {"も", "mo"}, {"ゃ", "ja"},
        {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"}, {"ら", "ɾa"},
        {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"},
        {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"},
        {"ヷ", "va"}, {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"}, {"\u309A", ""}, {"\u3099", ""},
        // Two-kana combinations.
        {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"},
        {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
        {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
        // Punctuation.
        {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"}, {"「", "“"}, {"」", "”"},
        {"『", "“"}, {"』", "”"}, {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"},
        {"《", "("}, {"》", ")"}, {"【", "["}, {"】", "]"}, {"・", " "}, {"，", ","},
        {"～", "—"}, {"〜", "—"}, {"—", "—"}, {"«", "“"}, {"»", "”"},
    };
    return table;
}

std::string JapaneseCutlet::katakanaToHiragana(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < size) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        if (c >= 0x30A1 && c <= 0x30F6) {
            char buffer[4];
            std::int32_t n = 0;
            U8_APPEND_UNSAFE(buffer, n, c - 0x60);
            out.append(buffer, static_cast<std::size_t>(n));
        } else {
            out.append(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
        }
    }
    return out;
}

JapaneseCutlet::DictionaryWords::DictionaryWords(std::unordered_set<std::string> words) {
    for (const std::string& w : words) {
        std::string composed = composedText(w);
        longestBytes_ = std::max(longestBytes_, composed.size());
        words_.insert(std::move(composed));
    }
}

bool JapaneseCutlet::DictionaryWords::contains(std::string_view surface) const {
    // Composition never shrinks text this much: too long to be listed.
    if (surface.size() > longestBytes_ * 3 + 8) return false;
    if (words_.contains(std::string(surface))) return true;
    if (isAscii(surface)) return false;
    const std::string composed = composedText(surface);
    return composed != surface && words_.contains(composed);
}

std::string JapaneseCutlet::romajiWord(const Word& word) {
    if (isAscii(word.surface)) return word.surface;
    if (word.charType == 3) {
        std::string out;
        for (const std::string& c : characterStrings(word.surface)) {
            // What stood for bytes that were not UTF-8 is not passed on.
            if (c == replacementCharacter) continue;
            const std::string* e = tableEntry(c);
            out += e ? *e : c;
        }
        return out;
    }
    if (word.charType != 6) return {};
    const std::vector<std::string> chars = characterStrings(word.hira);
    std::string out;
    for (std::size_t k = 0; k < chars.size(); ++k)
        out += singleMapping(k > 0 ? &chars[k - 1] : nullptr, chars[k], k + 1 < chars.size() ? &chars[k + 1] : nullptr);
    return out;
}

std::string JapaneseCutlet::saidReading(std::string_view surface, std::string hira,
                                        const JapaneseMecabDictionary* dictionary) {
    if (hira.find("い") == std::string::npos) return hira;
    if (!dictionary) return withLongE(std::move(hira));
    const std::vector<std::string> reading = characterStrings(hira);
    std::vector<std::size_t> kept = verbJoins(surface, reading, *dictionary);
    for (const std::size_t k : partBoundaries(surface, reading, *dictionary))
        if (std::find(kept.begin(), kept.end(), k) == kept.end()) kept.push_back(k);
    return withLongE(std::move(hira), kept);
}

namespace {

bool hasLetter(std::string_view text) {
    for (const std::string& c : characterStrings(text))
        if (kokoroText::isLetter(c)) return true;
    return false;
}

}  // namespace

std::vector<JapaneseCutlet::Token> JapaneseCutlet::romajiTokens(const std::vector<Word>& words,
                                                                const DictionaryWords& dictionaryWords,
                                                                std::vector<std::string>* unreadWords) {
    std::vector<Word> grouped;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t take = 1;
        std::string joined;
        for (std::size_t j = i; j < words.size() && words[j].charType == words[i].charType; ++j) {
            joined += words[j].surface;
            if (joined.size() > dictionaryWords.longestBytes() * 3 + 8) break;
            if (!joined.empty() && dictionaryWords.contains(joined)) take = j - i + 1;
        }
        Word group{std::string(), std::string(), words[i].charType};
        for (std::size_t j = i; j < i + take; ++j) {
            group.surface += words[j].surface;
            group.hira += words[j].hira;
        }
        grouped.push_back(std::move(group));
        i += take;
    }

    std::vector<Token> tokens;
    for (const Word& w : grouped) {
        std::string r = romajiWord(w);
        const bool unsaid = (r.empty() && hasLetter(w.surface)) || w.surface.find(replacementCharacter) != std::string::npos;
        if (unreadWords && unsaid &&
            std::find(unreadWords->begin(), unreadWords->end(), w.surface) == unreadWords->end()) {
            unreadWords->push_back(w.surface);
        }
        if (isOpeningBySurface(w.surface) || isOpeningByPhonemes(r)) {
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({std::move(r), false});
        } else if (isClosingBySurface(w.surface) || isClosingByPhonemes(r)) {
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({std::move(r), true});
        } else if (r == " ") {
            tokens.push_back({std::move(r), false});
        } else {
            tokens.push_back({std::move(r), true});
        }
    }
    static constexpr std::string_view smallTsu = "っ";
    for (Token& t : tokens)
        for (auto at = t.surface.find(smallTsu); at != std::string::npos; at = t.surface.find(smallTsu, at))
            t.surface.erase(at, smallTsu.size());
    return tokens;
}

namespace {

// The scalar that starts at byte `at` and the byte after it; U+FFFD for an
// ill-formed sequence.
std::pair<UChar32, std::size_t> scalarAt(std::string_view text, std::size_t at) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<std::int32_t>(text.size()), c);
    return {c < 0 ? 0xFFFD : c, static_cast<std::size_t>(i)};
}

bool isOneOf(UChar32 c, std::u32string_view set) { return set.find(static_cast<char32_t>(c)) != std::u32string_view::npos; }

}  // namespace

std::string JapaneseCutlet::removingSpacesAroundGlottalStop(std::string_view text) {
    constexpr UChar32 stop = 0x0294;
    std::string out;
    out.reserve(text.size());
    // Walked scalar by scalar with its neighbours, so that long text takes no per-character copies.
    UChar32 previous = -1;
    std::size_t at = 0;
    auto [current, next] = at < text.size() ? scalarAt(text, at) : std::pair<UChar32, std::size_t>{-1, 0};
    while (at < text.size()) {
        const auto [following, afterFollowing] =
            next < text.size() ? scalarAt(text, next) : std::pair<UChar32, std::size_t>{-1, next};
        bool drop = false;
        if (current == ' ') {
            const bool beforeStop = following == stop && previous >= 0 &&
                                    !isOneOf(previous, U"!\",.:;?\u00BB\u2014\u2026\u201D");
            const bool afterStop = previous == stop && (following < 0 || !isOneOf(following, U"\"\u00AB\u201C"));
            drop = beforeStop || afterStop;
        }
        if (!drop) out.append(text.substr(at, next - at));
        previous = current;
        current = following;
        at = next;
        next = afterFollowing;
    }
    return out;
}

namespace {

// Long text is read in pieces of at most this many scalars, so that the work
// of a call stays in a bounded space; the lattice of one sentence hardly
// depends on the next.
constexpr std::size_t kMaxPieceScalars = 1000;

bool isDigitScalar(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL; }

// Where the piece that starts at byte `from` ends: the whole rest when short
// enough, else after the last sentence end in the piece's second half, else
// after its last space or comma there, else at the bound, never inside a
// combining sequence, nor inside a run of digits that starts in the piece.
std::size_t pieceEnd(std::string_view text, std::size_t from) {
    std::size_t at = from, sentenceEnd = 0, pause = 0, count = 0;
    std::size_t runStart = std::string_view::npos;  // where the digit run the cut is in began
    UChar32 previous = -1;
    while (at < text.size()) {
        const auto [c, next] = scalarAt(text, at);
        const bool digit = isDigitScalar(c);
        if (count == kMaxPieceScalars) {
            if (sentenceEnd > 0) return sentenceEnd;
            if (pause > 0) return pause;
            const auto category = U_GET_GC_MASK(c);
            const bool joins = (category & U_GC_M_MASK) != 0 || c == 0x200D || previous == 0x200D ||
                               u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
            if (!joins && !(digit && isDigitScalar(previous))) return at;
            if (digit && isDigitScalar(previous) && runStart != from) return runStart;
            if (!joins) {
                // A run longer than a piece: digits past nine are read one by
                // one, so cut where at least ten are left on either side.
                std::size_t ahead = at, left = 0;
                while (ahead < text.size() && left < 10) {
                    const auto [d, after] = scalarAt(text, ahead);
                    if (!isDigitScalar(d)) break;
                    ahead = after;
                    ++left;
                }
                if (left >= 10) return at;
                // Fewer than ten remain: they stay with this piece.
                return ahead;
            }
        }
        if (!digit || !isDigitScalar(previous)) runStart = digit ? at : std::string_view::npos;
        if (count >= kMaxPieceScalars / 2 && count < kMaxPieceScalars) {
            if (isOneOf(c, U"\u3002\uFF0E\uFF01\uFF1F!?\n")) sentenceEnd = next;
            else if (isOneOf(c, U" \t\u3000\u3001\uFF0C,")) pause = next;
        }
        previous = c;
        at = next;
        if (count < kMaxPieceScalars) ++count;
    }
    return text.size();
}

}  // namespace


// Numbers written in kanji (the shared normaliser writes digits so) are read
// as one word with the counter after them, as they are said: ipadic reads
// each kanji alone (三 千 is さん せん, 六 百 ろく ひゃく), and a counter
// changes the number's last sound or its own first one (一回 いっかい, 三日
// みっか, 四時 よじ, 三十分 さんじゅっぷん).
namespace {

int kanjiDigit(const std::string& c) {
    static const std::map<std::string, int> digits = {{"〇", 0}, {"零", 0}, {"一", 1}, {"二", 2}, {"三", 3},
                                                      {"四", 4}, {"五", 5}, {"六", 6}, {"七", 7}, {"八", 8},
                                                      {"九", 9}};
    const auto it = digits.find(c);
    return it == digits.end() ? -1 : it->second;
}

std::int64_t kanjiUnit(const std::string& c) {
    static const std::map<std::string, std::int64_t> units = {{"十", 10},     {"百", 100},           {"千", 1000},
                                                              {"万", 10000}, {"億", 100000000LL}, {"兆", 1000000000000LL}};
    const auto it = units.find(c);
    return it == units.end() ? 0 : it->second;
}

// Every kanji number is three bytes in UTF-8: checked without splitting the
// surface, as this runs on every word.
bool isKanjiNumeral(const std::string& surface) {
    static constexpr std::string_view numerals[] = {"〇", "零", "一", "二", "三", "四", "五", "六", "七",
                                                    "八", "九", "十", "百", "千", "万", "億", "兆"};
    if (surface.empty() || surface.size() % 3 != 0) return false;
    for (std::size_t at = 0; at < surface.size(); at += 3) {
        const std::string_view c = std::string_view(surface).substr(at, 3);
        if (std::find(std::begin(numerals), std::end(numerals), c) == std::end(numerals)) return false;
    }
    return true;
}

// The number's digits as written in kanji; nothing for a form this reader
// does not take (a unit with nothing to scale, values of 10,000兆 or more).
std::optional<std::string> kanjiDigits(const std::vector<std::string>& chars) {
    bool positional = true;
    for (const std::string& c : chars) positional = positional && kanjiDigit(c) >= 0;
    if (positional) {
        std::string out;
        for (const std::string& c : chars) out += static_cast<char>('0' + kanjiDigit(c));
        return out;
    }
    std::int64_t total = 0, section = 0, digit = -1;
    for (const std::string& c : chars) {
        if (const int d = kanjiDigit(c); d >= 0) {
            if (digit >= 0) return std::nullopt;
            digit = d;
            continue;
        }
        const std::int64_t unit = kanjiUnit(c);
        if (unit >= 10000) {
            if (section == 0 && digit < 0) return std::nullopt;
            total += (section + std::max<std::int64_t>(digit, 0)) * unit;
            section = 0;
        } else {
            section += (digit < 0 ? 1 : digit) * unit;
        }
        digit = -1;
    }
    total += section + std::max<std::int64_t>(digit, 0);
    if (total > 9999999999999999LL) return std::nullopt;
    return std::to_string(total);
}

// The reading in the dictionary's spelling of long vowels (きゅー, じゅー).
std::string pronounced(std::string reading) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"ゅう", "ゅー"}, {"ょう", "ょー"}, {"ゼロ", "ぜろ"}})
        for (auto at = reading.find(from); at != std::string::npos; at = reading.find(from, at)) reading.replace(at, from.size(), to);
    return reading;
}

bool replaceTail(std::string& reading, const std::string& from, const std::string& to) {
    if (!reading.ends_with(from)) return false;
    reading.replace(reading.size() - from.size(), from.size(), to);
    return true;
}

struct Counter {
    const char* reading;
    // 'k', 's', 't': the last 一, 八, 十 (and 六 and 百 before k) take a glottal stop;
    // 'h': so do they, and the counter's h becomes p (b after 三 when `voicedAfterThree`).
    char row;
    bool voicedAfterThree;
    // 四 is よ, 七 しち, 九 く before this counter.
    bool shortFour, oldSevenNine;
};

const std::map<std::string, Counter>& counters() {
    static const std::map<std::string, Counter> table = {
        {"回", {"かい", 'k', false, false, false}},   {"個", {"こ", 'k', false, false, false}},
        {"課", {"か", 'k', false, false, false}},     {"件", {"けん", 'k', false, false, false}},
        {"階", {"かい", 'k', true, false, false}},    {"週間", {"しゅーかん", 's', false, false, false}},
        // Houses, pairs of shoes and socks, large animals.
        {"軒", {"けん", 'k', true, false, false}},    {"足", {"そく", 's', true, false, false}},
        {"頭", {"とー", 't', false, false, false}},
        {"歳", {"さい", 's', false, false, false}},   {"才", {"さい", 's', false, false, false}},
        {"冊", {"さつ", 's', false, false, false}},
        // Ranks: a prize's class, a finish.
        {"等", {"とー", 't', false, false, false}},   {"着", {"ちゃく", 't', false, false, false}},
        // Portions, counted by the Sino-Japanese reading (一人前 いちにんまえ, 二人前 ににんまえ).
        {"人前", {"にんまえ", '-', false, true, false}},
        {"社", {"しゃ", 's', false, false, false}},   {"点", {"てん", 't', false, false, false}},
        {"本", {"ほん", 'h', true, false, false}},    {"杯", {"はい", 'h', true, false, false}},
        {"分", {"ふん", 'h', false, false, false}},   {"泊", {"はく", 'h', false, false, false}},
        // Editions and their printings (第一版 だいいっぱん, 第一刷 だいいっさつ).
        {"版", {"はん", 'h', false, false, false}},   {"刷", {"さつ", 's', false, false, false}},
        {"時", {"じ", '-', false, true, true}},       {"時間", {"じかん", '-', false, true, true}},
        {"月", {"がつ", '-', false, true, true}},     {"年", {"ねん", '-', false, true, false}},
        {"円", {"えん", '-', false, true, false}},    {"人", {"にん", '-', false, true, false}},
        {"名", {"めー", '-', false, false, false}},   {"号", {"ごー", '-', false, false, false}},
        {"枚", {"まい", '-', false, false, false}},   {"台", {"だい", '-', false, false, false}},
        {"倍", {"ばい", '-', false, false, false}},   {"番", {"ばん", '-', false, false, false}},
        // Those of technical text: digits, layers, bases, lines, characters.
        {"桁", {"けた", 'k', false, false, false}},   {"箇所", {"かしょ", 'k', false, false, false}},
        {"層", {"そー", 's', false, false, false}},   {"進数", {"しんすー", 's', false, false, false}},
        {"進法", {"しんほー", 's', false, false, false}}, {"種類", {"しゅるい", 's', false, false, false}},
        // A base before a noun (十進型, 二進表記) and kinds (一種, 三種).
        {"進", {"しん", 's', false, false, false}},   {"種", {"しゅ", 's', false, false, false}},
        // A name's numeral (ヘンリー8世 はっせい).
        {"世", {"せー", 's', false, false, false}},
        {"週", {"しゅー", 's', false, false, false}}, {"通", {"つー", 't', false, false, false}},
        // Minutes as a span (九十分間 きゅうじゅっぷんかん), boxes and sets (ひとはこ, ふたくみ).
        {"分間", {"ふんかん", 'h', false, false, false}}, {"箱", {"はこ", 'h', false, false, false}},
        {"組", {"くみ", 'k', false, false, false}},
        {"匹", {"ひき", 'h', true, false, false}},    {"秒", {"びょー", '-', false, false, false}},
        {"行", {"ぎょー", '-', false, false, false}}, {"文字", {"もじ", '-', false, false, false}},
        {"つ", {"つ", '-', false, false, false}},     {"通り", {"とーり", '-', false, false, false}},
        {"丁目", {"ちょーめ", 't', false, false, false}},
        // Months counted, in each of their spellings; the percent sign as said.
        {"ヶ月", {"かげつ", 'k', false, false, false}}, {"か月", {"かげつ", 'k', false, false, false}},
        {"カ月", {"かげつ", 'k', false, false, false}}, {"ヵ月", {"かげつ", 'k', false, false, false}},
        {"箇月", {"かげつ", 'k', false, false, false}}, {"パーセント", {"ぱーせんと", 't', false, false, false}},
    };
    return table;
}

// The reading of `digits` before `counterSurface`; `afterMonth` tells a
// day of the month (一日 is ついたち) from a count of days.
std::string countedReading(const std::string& digits, const std::string& counterSurface, bool afterMonth) {
    std::string number = pronounced(JapaneseNumberReader::quantity(digits));
    if (counterSurface.empty()) return number;
    const std::int64_t value = digits.size() <= 16 ? std::stoll(digits) : -1;
    if (counterSurface == "日") {
        static const std::map<std::int64_t, std::string> days = {
            {2, "ふつか"},  {3, "みっか"},  {4, "よっか"},    {5, "いつか"}, {6, "むいか"},
            {7, "なのか"},  {8, "よーか"},  {9, "ここのか"},  {10, "とおか"}, {14, "じゅーよっか"},
            {20, "はつか"}, {24, "にじゅーよっか"}};
        if (value == 1) return afterMonth ? "ついたち" : "いちにち";
        if (const auto it = days.find(value); it != days.end()) return it->second;
        // A day in nine is counted く (じゅうくにち, にじゅうくにち).
        if (value % 10 == 9) replaceTail(number, "きゅー", "く");
        return number + "にち";
    }
    if (counterSurface == "人" && (value == 1 || value == 2)) return value == 1 ? "ひとり" : "ふたり";
    // The police's number keeps the native ten (ひゃくとおばん).
    if (counterSurface == "番" && value == 110) return "ひゃくとおばん";
    if (counterSurface == "桁" && (value == 1 || value == 2)) return value == 1 ? "ひとけた" : "ふたけた";
    if (counterSurface == "通り" && (value == 1 || value == 2)) return value == 1 ? "ひととーり" : "ふたとーり";
    if (counterSurface == "箱" && (value == 1 || value == 2)) return value == 1 ? "ひとはこ" : "ふたはこ";
    if (counterSurface == "組" && (value == 1 || value == 2)) return value == 1 ? "ひとくみ" : "ふたくみ";
    // The native counter つ counts in native numbers up to ten.
    if (counterSurface == "つ" && value >= 1 && value <= 10) {
        static const char* const native[] = {"ひとつ", "ふたつ", "みっつ", "よっつ", "いつつ",
                                             "むっつ", "ななつ", "やっつ", "ここのつ", "とお"};
        return native[value - 1];
    }
    const Counter& counter = counters().at(counterSurface);
    std::string reading = counter.reading;
    const std::int64_t last = value < 0 ? -1 : value % 10 != 0 ? value % 10 : (value % 100 != 0 ? 10 : 0);
    if (counter.shortFour && last == 4) replaceTail(number, "よん", "よ");
    if (counterSurface == "月" && last == 4) replaceTail(number, "よ", "し");
    if (counter.oldSevenNine && last == 7) replaceTail(number, "なな", "しち");
    if (counter.oldSevenNine && last == 9) replaceTail(number, "きゅー", "く");
    bool stopped = false;
    if (counter.row != '-') {
        stopped = replaceTail(number, "いち", "いっ") || replaceTail(number, "はち", "はっ") ||
                  replaceTail(number, "じゅー", "じゅっ") ||
                  ((counter.row == 'k' || counter.row == 'h') &&
                   (replaceTail(number, "ろく", "ろっ") || replaceTail(number, "ゃく", "ゃっ")));
    }
    if (counter.row == 'h') {
        static const std::map<std::string, std::pair<std::string, std::string>> hRow = {
            {"は", {"ぱ", "ば"}}, {"ひ", {"ぴ", "び"}}, {"ふ", {"ぷ", "ぶ"}}, {"へ", {"ぺ", "べ"}}, {"ほ", {"ぽ", "ぼ"}}};
        const std::string head = characterStrings(reading).front();
        if (const auto it = hRow.find(head); it != hRow.end()) {
            // After the ん of 三, 千 and 万 as after 三 (さんぼん, さんぜんぼん, いちまんぼん);
            // 四's よん is a later reading and keeps h (よんほん).
            const bool three = number.ends_with("さん") || number.ends_with("せん") || number.ends_with("ぜん") ||
                               number.ends_with("まん");
            // 分 after 三 and 四 is ぷん too (さんぷん, よんぷん).
            if (stopped || (three && !counter.voicedAfterThree) || ((counterSurface == "分" || counterSurface == "分間") && last == 4))
                reading.replace(0, head.size(), it->second.first);
            else if (three)
                reading.replace(0, head.size(), it->second.second);
        }
    } else if (counter.voicedAfterThree && number.ends_with("さん")) {
        // A k or s counter voiced after 三 (さんがい, さんげん, さんぞく).
        static const std::map<std::string, std::string> voiced = {
            {"か", "が"}, {"き", "ぎ"}, {"く", "ぐ"}, {"け", "げ"}, {"こ", "ご"},
            {"さ", "ざ"}, {"し", "じ"}, {"す", "ず"}, {"せ", "ぜ"}, {"そ", "ぞ"}};
        const std::string head = characterStrings(reading).front();
        if (const auto it = voiced.find(head); it != voiced.end()) reading.replace(0, head.size(), it->second);
    }
    return number + reading;
}

// The auxiliary う of volition and guess (でしょう, ましょう, だろう) is the
// length of the o before it, which the dictionary ends its own word with.
void lengtheningAuxiliaryU(std::vector<JapaneseCutlet::Word>& words) {
    static const std::set<std::string> oRow = {"お", "こ", "ご", "そ", "ぞ", "と", "ど", "の", "ほ",
                                               "ぼ", "ぽ", "も", "よ", "ろ", "ょ", "ぉ"};
    std::size_t kept = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (kept > 0 && words[k].surface == "う" && words[k].hira == "う" && words[kept - 1].charType == 6) {
            const std::vector<std::string> before = characterStrings(words[kept - 1].hira);
            if (!before.empty() && oRow.contains(before.back())) {
                words[kept - 1].surface += words[k].surface;
                words[kept - 1].hira += "ー";
                continue;
            }
        }
        if (kept != k) words[kept] = std::move(words[k]);
        ++kept;
    }
    words.resize(kept);
}

// ipadic lists some numbers whole with their counter, read as idioms or
// names (八文字 はちもんじ, 一行 いっこう, 五分 ごぶ, 三十日 みそか, 千年 ちとせ),
// and takes them so even after more digits (百二十 八文字): the number and
// the counter are parted, to be read as counted. 十分 and 十二分 are words
// ("enough"); minutes so written come apart before the normaliser.
void splittingNumbersFromCounters(std::vector<JapaneseCutlet::Word>& words) {
    std::vector<JapaneseCutlet::Word> out;
    out.reserve(words.size());
    for (JapaneseCutlet::Word& word : words) {
        std::size_t numeral = 0;
        while (numeral < word.surface.size() && isKanjiNumeral(word.surface.substr(numeral, 3))) numeral += 3;
        const std::string counter = numeral == 0 ? std::string() : word.surface.substr(numeral);
        const bool glued = !counter.empty() && (counter == "日" || counters().contains(counter)) &&
                           word.surface != "十分" && word.surface != "十二分";
        // ipadic lists a counter with a suffix whole (九時半: く + じはん, 三日間:
        // さん + にちかん, 四年度, 四年生): the counter, then half past, a span, a
        // year's term, a year of school, a decade, an ordinal.
        // So with a group (二人組 ふたりぐみ) and a child's age (三歳児).
        static const std::map<std::string, std::string, std::less<>> suffixes = {
            {"半", "はん"}, {"間", "かん"}, {"度", "ど"}, {"生", "せー"}, {"代", "だい"}, {"目", "め"},
            {"組", "ぐみ"}, {"児", "じ"}};
        if (!out.empty() && isKanjiNumeral(out.back().surface) && !counters().contains(word.surface) &&
            word.surface.size() > 3) {
            const std::string stem = word.surface.substr(0, word.surface.size() - 3);
            const auto suffix = suffixes.find(std::string_view(word.surface).substr(stem.size()));
            if (suffix != suffixes.end() && (stem == "日" || counters().contains(stem))) {
                JapaneseCutlet::Word count = word, after = word;
                count.surface = stem;
                after.surface = suffix->first;
                after.hira = suffix->second;
                out.push_back(std::move(count));
                out.push_back(std::move(after));
                continue;
            }
        }
        if (!glued) {
            out.push_back(std::move(word));
            continue;
        }
        JapaneseCutlet::Word number = word;
        number.surface.resize(numeral);
        word.surface = counter;
        out.push_back(std::move(number));
        out.push_back(std::move(word));
    }
    words = std::move(out);
}

// A run of kanji numbers (with 点 between two of them) and the counter
// after it become one word with its reading.
void readingKanjiNumbers(std::vector<JapaneseCutlet::Word>& words) {
    splittingNumbersFromCounters(words);
    std::vector<JapaneseCutlet::Word> out;
    out.reserve(words.size());
    for (std::size_t k = 0; k < words.size();) {
        if (!isKanjiNumeral(words[k].surface)) {
            out.push_back(std::move(words[k++]));
            continue;
        }
        std::size_t end = k;
        std::string whole, fraction;
        bool pointSeen = false;
        while (end < words.size()) {
            if (isKanjiNumeral(words[end].surface)) {
                (pointSeen ? fraction : whole) += words[end].surface;
                ++end;
            } else if (!pointSeen && words[end].surface == "点" && end + 1 < words.size() &&
                       isKanjiNumeral(words[end + 1].surface)) {
                pointSeen = true;
                ++end;
            } else {
                break;
            }
        }
        // Zeros leading a number in units (零四百五十七, 0457) are taken off
        // before it is valued; the code they make is read below.
        std::vector<std::string> valued = characterStrings(whole);
        while (valued.size() > 1 && kanjiDigit(valued.front()) == 0) valued.erase(valued.begin());
        const std::optional<std::string> digits = kanjiDigits(valued);
        if (!digits || digits->size() > 16) {
            for (; k < end; ++k) out.push_back(std::move(words[k]));
            continue;
        }
        JapaneseCutlet::Word word;
        word.charType = 6;
        word.surface = whole;
        if (pointSeen) {
            // 一点五万: the whole part before てん, the fraction digit by digit, then its scale.
            std::string number = countedReading(*digits, "点", false);
            std::string scale;
            for (const std::string& c : characterStrings(fraction)) {
                if (const int d = kanjiDigit(c); d >= 0)
                    number += pronounced(JapaneseNumberReader::hiragana(std::string(1, static_cast<char>('0' + d))));
                else
                    scale += pronounced(JapaneseNumberReader::quantity(std::to_string(kanjiUnit(c))));
            }
            // The reader says ten thousand as いちまん; after a fraction it is まん alone.
            replaceTail(scale, "いちまん", "まん");
            replaceTail(scale, "いちおく", "おく");
            replaceTail(scale, "いっちょー", "ちょー");
            word.surface += "点" + fraction;
            word.hira = number + scale;
            out.push_back(std::move(word));
            k = end;
            continue;
        }
        // ipadic lists 分の (ぶんの) whole, as in 三分の一; with no number after
        // it the number counts minutes (十五分の予定 is じゅうごふんの).
        const bool minutesBeforeNo = end < words.size() && words[end].surface == "分の" &&
                                     !(end + 1 < words.size() && isKanjiNumeral(words[end + 1].surface));
        std::string counter = minutesBeforeNo ? "分" : "";
        if (end < words.size() && (counters().contains(words[end].surface) || words[end].surface == "日")) counter = words[end].surface;
        // ipadic takes つめ after a numeral for a nail (二つめ: に + つめ); it is
        // the counter つ and the ordinal め (ふたつめ).
        const bool nthOf = end < words.size() && words[end].surface == "つめ";
        // So it takes つの for a horn (二つの良く似た: に + つの); it is the counter and の.
        const bool countedOf = end < words.size() && words[end].surface == "つの";
        if (nthOf || countedOf) counter = "つ";
        // A day of the month follows its month, or stands before its weekday
        // in brackets (一日（水曜日）): 一日 is ついたち there.
        const auto beforeWeekday = [&] {
            if (counter != "日" || end + 2 >= words.size() || (words[end + 1].surface != "（" && words[end + 1].surface != "(")) return false;
            const std::string day = words[end + 2].surface + (end + 3 < words.size() ? words[end + 3].surface : "");
            static constexpr std::string_view weekdays[] = {"日", "月", "火", "水", "木", "金", "土"};
            return std::any_of(std::begin(weekdays), std::end(weekdays),
                               [&](std::string_view w) { return day.starts_with(w) && day.compare(w.size(), 3, "曜") == 0; });
        };
        const bool afterMonth = (!out.empty() && out.back().surface.ends_with("月")) || beforeWeekday();
        // 分 after tenths (三割五分) is a hundredth, ぶ.
        const bool hundredths = counter == "分" && !out.empty() && out.back().surface.ends_with("割");
        const std::vector<std::string> chars = characterStrings(whole);
        // A clock's or a date's zero (09:05, 00:00) only pads the number.
        static const std::set<std::string, std::less<>> padded = {"時", "時間", "分", "秒", "日", "月", "年"};
        if (chars.size() > 1 && kanjiDigit(chars.front()) == 0 && !padded.contains(counter)) {
            // A number written with a leading zero (015, 007) is a code, said
            // digit by digit; as a quantity its zeros would go unsaid.
            static const char* const names[] = {"ぜろ", "いち", "にー", "さん", "よん", "ごー", "ろく", "なな", "はち", "きゅー"};
            std::size_t zeros = 0;
            while (zeros < chars.size() && kanjiDigit(chars[zeros]) == 0) ++zeros;
            const std::optional<std::string> rest =
                zeros == chars.size() ? std::string() : kanjiDigits({chars.begin() + static_cast<std::ptrdiff_t>(zeros), chars.end()});
            if (rest) {
                word.hira.clear();
                for (const char d : std::string(zeros, '0') + *rest) word.hira += names[d - '0'];
                if (!counter.empty()) word.hira += counter == "日" ? "にち" : counters().at(counter).reading;
            }
        }
        // 組 after a year of school (三年二組) names a class by its number: にくみ, not ふたくみ.
        const bool schoolClass = counter == "組" && !out.empty() && out.back().surface.ends_with("年");
        if (word.hira.empty() && (hundredths || schoolClass))
            word.hira = countedReading(*digits, "", false) + (hundredths ? "ぶ" : "くみ");
        if (word.hira.empty()) word.hira = countedReading(*digits, counter, afterMonth);
        // Ten before a unit in katakana opening in k, s, t or p takes the stop
        // (十キロ じゅっきろ, 十センチ), as before パーセント; one, six, eight and a
        // hundred are heard both ways there and keep their own sound.
        if (counter.empty() && end < words.size() && isKatakanaOnly(words[end].surface)) {
            static const std::string stops = "カキクケコサシスセソタチツテトパピプペポ";
            const std::string head = words[end].surface.substr(0, 3);
            if (head.size() == 3 && stops.find(head) != std::string::npos) replaceTail(word.hira, "じゅー", "じゅっ");
        }
        // 中 after days counted is all through them (一日中 いちにちじゅう); after
        // other counts it is "of" (十人中 ちゅう).
        if (counter == "日" && !afterMonth && end + 1 < words.size() && words[end + 1].surface == "中") words[end + 1].hira = "じゅー";
        word.surface += nthOf ? "つめ" : counter;
        if (nthOf) word.hira += "め";
        out.push_back(std::move(word));
        if (minutesBeforeNo || countedOf) {
            JapaneseCutlet::Word particle = words[end];
            particle.surface = particle.hira = "の";
            out.push_back(std::move(particle));
        }
        k = end + (counter.empty() ? 0 : 1);
    }
    words = std::move(out);
}

// 子 standing alone after a word of two or more kanji the dictionary does not
// list with it is the Sino-Japanese suffix し of agents and devices (演算子,
// 記述子, 拡張子); before a katakana noun it is a child (子テーブル, 子プロセス).
void suffixShiAfterKanjiWords(std::vector<JapaneseCutlet::Word>& words) {
    for (std::size_t k = 1; k < words.size(); ++k) {
        if (words[k].surface != "子" || words[k].hira != "こ") continue;
        const std::vector<std::string> before = characterStrings(words[k - 1].surface);
        const bool kanjiWord = before.size() >= 2 && std::all_of(before.begin(), before.end(), [](const std::string& c) { return isKanji(c); });
        const bool childOf = k + 1 < words.size() && isKatakanaOnly(words[k + 1].surface);
        if (kanjiWord && !childOf) words[k].hira = "し";
    }
}

// The katakana name of a Latin letter, as a letter standing alone is spelled.
bool isLetterName(std::string_view word) {
    static const std::set<std::string_view> names{"エー", "ビー", "シー", "ディー", "イー", "エフ", "ジー", "エイチ", "アイ",
                                                  "ジェー", "ケー", "エル", "エム", "エヌ", "オー", "ピー", "キュー", "アール",
                                                  "エス", "ティー", "ユー", "ブイ", "ダブリュー", "エックス", "ワイ", "ゼット"};
    return names.contains(word);
}

// Kanji whose reading hangs on what stands beside them. 他 is the
// prefix た before a noun (他言語, 他ユーザー) and the noun ほか before a
// particle or a stop (他の方法, 他に); その他 is a word of its own. 色 after a
// katakana loan or opening a phrase is the native いろ (レイヤー色, 色見本),
// where ipadic takes the Sino-Japanese suffix しょく it has after kanji (背景色).
// 年 before a number is a rate per year, ねん (年1回, 年3%), not とし; 種 after
// この, その, あの, どの is a kind, しゅ (この種の計算), not a seed. 分 after a
// letter standing for a number counts minutes; 朝 after a katakana name is a
// dynasty; 空 said of what holds data is empty; 毎 opening a phrase まい.
void readingsByNeighbours(std::vector<JapaneseCutlet::Word>& words) {
    for (std::size_t k = 0; k < words.size(); ++k) {
        JapaneseCutlet::Word& w = words[k];
        if (w.surface == "年" && w.hira == "とし" && k + 1 < words.size() && isKanjiNumeral(words[k + 1].surface)) {
            w.hira = "ねん";
            continue;
        }
        if (w.surface == "種" && w.hira == "たね" && k > 0) {
            const std::string& before = words[k - 1].surface;
            if (before == "この" || before == "その" || before == "あの" || before == "どの") w.hira = "しゅ";
            continue;
        }
        // 空 said of a file, a string or a list is empty, から: before the copula
        // (空である, 空でなければ, 空です), before に and する or なる, and before の
        // and a loan, a Latin word or a thing that holds data (空のファイル, 空の
        // 文字列, 空の場合). ipadic's 空 alone is the sky, そら (空の色, 空に浮かぶ).
        if (w.surface == "空" && w.hira == "そら" && k + 1 < words.size()) {
            static const std::set<std::string_view> copula{"で", "だ", "です", "だっ", "でし"};
            static const std::set<std::string_view> becoming{"する", "し", "なる", "なり", "なっ", "なら", "でき"};
            static const std::set<std::string_view> holders{"場合", "文字", "文字列", "行", "値", "引数", "引き数", "出力",
                                                            "入力", "要素", "集合", "配列", "環境", "画像", "拡張",
                                                            "状態", "名前", "領域", "項目", "欄", "もの", "まま"};
            const std::string& next = words[k + 1].surface;
            const std::string after = k + 2 < words.size() ? words[k + 2].surface : std::string();
            const bool held = next == "の" && !after.empty() &&
                              (isKatakanaOnly(after) || isAscii(after) || holders.contains(after));
            if (copula.contains(next) || (next == "に" && becoming.contains(after)) || held) w.hira = "から";
            continue;
        }
        // 毎 opening a phrase before a loan is the prefix まい (（毎ターン, 毎フレーム);
        // ipadic's noun ごと is "each" after what it counts (ファイル毎に).
        if (w.surface == "毎" && w.hira == "ごと" && k + 1 < words.size() && isKatakanaOnly(words[k + 1].surface)) {
            const std::string before = k > 0 ? firstScalar(words[k - 1].surface) : std::string();
            if (before.empty() || !(isKanji(before) || isKatakanaOnly(before) || hasLetter(before))) w.hira = "まい";
            continue;
        }
        // 朝 after a name in katakana is its dynasty (ササン朝, ブルボン朝), ちょう.
        if (w.surface == "朝" && w.hira == "あさ" && k > 0 && isKatakanaOnly(words[k - 1].surface)) {
            w.hira = "ちょー";
            continue;
        }
        // 分 after a letter standing for a number (m 分, n 分後) counts minutes;
        // ipadic's suffix 分 alone is ぶん (a share).
        if (w.surface == "分" && w.hira == "ぶん" && k > 0 && isLetterName(words[k - 1].surface)) {
            w.hira = "ふん";
            continue;
        }
        if (w.surface == "他" && w.hira == "た") {
            const std::string next = k + 1 < words.size() ? firstScalar(words[k + 1].surface) : std::string();
            if (next.empty() || !(isKanji(next) || isKatakanaOnly(next))) w.hira = "ほか";
        } else if (w.surface == "色" && w.hira == "しょく") {
            if (k == 0 || isKatakanaOnly(words[k - 1].surface) || !hasLetter(words[k - 1].surface)) w.hira = "いろ";
        }
    }
}

// ipadic groups a kanji it lacks with the kanji beside it into one unknown
// word, and so swallows the numerals a number was written in (税抜一万 gives
// 抜一 and 万): the numerals are parted from it again, to be read as a number.
void numeralsPartedFromUnknownWords(std::vector<JapaneseCutlet::Word>& words) {
    std::vector<JapaneseCutlet::Word> out;
    out.reserve(words.size());
    for (JapaneseCutlet::Word& word : words) {
        const std::vector<std::string> chars = characterStrings(word.surface);
        const bool unknownKanji = word.charType != 6 && chars.size() > 1 &&
                                  std::all_of(chars.begin(), chars.end(), [](const std::string& c) { return isKanji(c); });
        if (!unknownKanji || std::none_of(chars.begin(), chars.end(), isKanjiNumeral) ||
            std::all_of(chars.begin(), chars.end(), isKanjiNumeral)) {
            out.push_back(std::move(word));
            continue;
        }
        std::string run;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            run += chars[i];
            if (i + 1 == chars.size() || isKanjiNumeral(chars[i]) != isKanjiNumeral(chars[i + 1])) {
                out.push_back({run, run, word.charType});
                run.clear();
            }
        }
    }
    words = std::move(out);
}

// Nouns of business and software written without their okurigana, as
// offices write compounds (仕入先, 未払, 読込, 税抜): ipadic lacks them and
// reads their kanji apart, 仕 as つかまつ and 埋 as うま, or not at all.
// Words it cuts there are joined back, where they make one such noun.
void nounsWithoutOkurigana(std::vector<JapaneseCutlet::Word>& words) {
    static constexpr std::pair<std::string_view, std::string_view> nouns[] = {
        {"仕入", "しいれ"},   {"未払", "みはらい"},   {"売掛", "うりかけ"},   {"引落", "ひきおとし"},
        {"払戻", "はらいもどし"}, {"払出", "はらいだし"}, {"引出", "ひきだし"}, {"持込", "もちこみ"},
        {"書込", "かきこみ"}, {"読込", "よみこみ"},   {"埋込", "うめこみ"},   {"組込", "くみこみ"},
        {"差込", "さしこみ"}, {"税抜", "ぜーぬき"},
        // A plan paid by the year: ipadic's 年 alone is とし, and 払い after it unvoiced.
        {"年払", "ねんばらい"}, {"年払い", "ねんばらい"},
    };
    std::vector<JapaneseCutlet::Word> out;
    out.reserve(words.size());
    for (std::size_t k = 0; k < words.size();) {
        std::size_t joined = 0;
        std::string_view reading;
        std::string surface;
        for (std::size_t j = k; j < words.size() && j < k + 3 && joined == 0; ++j) {
            surface += words[j].surface;
            for (const auto& [noun, said] : nouns)
                if (surface == noun) {
                    joined = j + 1 - k;
                    reading = said;
                }
        }
        if (joined == 0) {
            out.push_back(std::move(words[k++]));
            continue;
        }
        JapaneseCutlet::Word word;
        word.charType = 6;
        word.surface = std::move(surface);
        word.hira = reading;
        out.push_back(std::move(word));
        k += joined;
    }
    words = std::move(out);
}

// Readings ipadic's costs choose for a word standing alone that current
// writing does not say it with, in the technical text read here most of all:
// 行 as くだり or as ゆき, its suffix of places, which ipadic takes after any
// noun (空白行, 現在行: a line, ぎょう; a train's end is written 行き), 値 as ね (a value, あたい; 値段 and 値上げ are
// words of their own), the adverb 正しく as まさしく (ただしく), 後 after what
// it follows (した後, その後) as のち (あと), 間 as ま (a span between, の間,
// is あいだ).
std::string_view currentReading(std::string_view surface, std::string_view reading) {
    // Looked up for every word: compared in place, nothing copied.
    static constexpr std::array<std::array<std::string_view, 3>, 6> readings{{
        {"行", "クダリ", "ギョー"}, {"行", "ユキ", "ギョー"}, {"値", "ネ", "アタイ"}, {"正しく", "マサシク", "タダシク"}, {"後", "ノチ", "アト"},
        {"間", "マ", "アイダ"}}};
    for (const auto& [written, chosen, current] : readings)
        if (surface == written && reading == chosen) return current;
    return reading;
}

}  // namespace

std::string JapaneseCutlet::phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                                      const DictionaryWords& words, std::vector<std::string>* unreadWords) {
    if (unreadWords) unreadWords->clear();
    if (text.empty()) return {};
    // Bytes that are not UTF-8 are read as U+FFFD, which is named as unread,
    // and control characters as spaces, so that none reach the output.
    const std::string wellFormed = readableText(text);
    text = wellFormed;
    // A dictionary that spells the long e in its pronunciations is followed
    // where it keeps い (across the parts of a native compound, 手入れ).
    const bool lengthenE = !tokenizer.dictionary || !tokenizer.dictionary->spellsLongE();
    std::unordered_set<std::string> noted;
    std::vector<std::string> pieceUnread;
    std::string spaced;
    std::vector<Word> converted;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t to = pieceEnd(text, from);
        converted.clear();
        for (JapaneseTokenizer::Word& t : tokenizer.tokenize(normalize(text.substr(from, to - from)))) {
            const std::string_view reading = currentReading(t.surface, !t.pron.empty() ? t.pron : !t.kana.empty() ? t.kana : t.surface);
            Word w;
            w.hira = katakanaToHiragana(reading);
            // Per word: い that begins the next word is never part of the vowel.
            if (lengthenE && !isKatakanaOnly(t.surface))
                w.hira = saidReading(t.surface, w.hira, t.isUnknown ? nullptr : tokenizer.dictionary.get());
            w.charType = t.isUnknown && t.charType != 7 ? t.charType : 6;
            w.surface = std::move(t.surface);
            converted.push_back(std::move(w));
        }
        numeralsPartedFromUnknownWords(converted);
        suffixShiAfterKanjiWords(converted);
        nounsWithoutOkurigana(converted);
        readingsByNeighbours(converted);
        readingKanjiNumbers(converted);
        lengtheningAuxiliaryU(converted);
        pieceUnread.clear();
        for (const Token& t : romajiTokens(converted, words, unreadWords ? &pieceUnread : nullptr)) {
            spaced += t.surface;
            if (t.space) spaced += ' ';
        }
        for (std::string& word : pieceUnread)
            if (noted.insert(word).second) unreadWords->push_back(std::move(word));
        spaced += ' ';
        from = to;
    }
    std::string joined;
    for (std::size_t at = 0; at < spaced.size();) {
        const std::size_t begin = spaced.find_first_not_of(' ', at);
        if (begin == std::string::npos) break;
        const std::size_t end = std::min(spaced.find(' ', begin), spaced.size());
        if (!joined.empty()) joined += ' ';
        joined.append(spaced, begin, end - begin);
        at = end;
    }
    std::string().swap(spaced);
    std::string bracketed;
    bracketed.reserve(joined.size());
    for (const char c : joined) {
        if (c == '(')
            bracketed += "«";
        else if (c == ')')
            bracketed += "»";
        else
            bracketed += c;
    }
    std::string().swap(joined);
    return removingSpacesAroundGlottalStop(bracketed);
}

}  // namespace nimbrel
