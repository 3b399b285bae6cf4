#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_set>

namespace nimbrel {

namespace {

using Segment = MandarinG2P::Segment;
using Syllable = MandarinPinyinNormalizer::Syllable;

const AppLogger& mandarinLogger() {
    static const AppLogger log("MandarinG2P");
    return log;
}

// The first scalar of a character (U+FFFD for bytes that are not UTF-8).
char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(character.data());
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(data, at, static_cast<std::int32_t>(character.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Whether the text is exactly one code point (so one character).
bool isOneScalar(std::string_view text) {
    if (text.empty()) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(data, at, static_cast<std::int32_t>(text.size()), c);
    return c >= 0 && static_cast<std::size_t>(at) == text.size();
}

bool isAllowedPunctuation(const std::string& character) {
    return MandarinBopomofoMap::allowedPunctuation().contains(character);
}

// Full-width marks the pipeline folds to the forms the voice knows.
std::optional<std::string_view> foldedPunctuation(std::string_view character) {
    // Also the marks writers use beside those (titles in 《》, notes in 【】,
    // the small and vertical forms ﹔ ︰ of Taiwan's texts, ⋯ and ―― for the
    // ellipsis and the dash, the dot between the parts of a foreign name or
    // of a book's title: ·, ・ and Taiwan's ‧),
    // which the voice would not say and so would drop, pause and all.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> folds{{
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "\u201C"}, {"『", "\u201C"}, {"」", "\u201D"}, {"』", "\u201D"},
        {"《", "\u201C"}, {"》", "\u201D"}, {"〈", "\u201C"}, {"〉", "\u201D"}, {"【", "\u201C"}, {"】", "\u201D"},
        {"〔", "("}, {"〕", ")"},
        {"﹐", ","}, {"﹑", ","}, {"﹒", "."}, {"﹔", ";"}, {"﹕", ":"}, {"︰", ":"}, {"∶", ":"},
        {"﹖", "?"}, {"﹗", "!"}, {"⋯", "\u2026"}, {"\u2015", "\u2014"}, {"·", " "}, {"・", " "}, {"‧", " "},
    }};
    for (const auto& [from, to] : folds) {
        if (from == character) return to;
    }
    return std::nullopt;
}

// Whether a character copied to the output as written is one the voice
// cannot say: Han characters, letters and numbers of scripts other than
// ASCII (bopomofo aside, which the voice reads), and what stood for bytes that
// were not UTF-8. Symbols and punctuation pass as they are.
bool isUnreadable(std::string_view character) {
    const char32_t c = firstScalar(character);
    if (c <= 127) return false;
    if (c == U'\uFFFD' || MandarinG2P::looksLikeHanzi(character)) return true;
    if (MandarinBopomofoMap::vocabularyCharacters().contains(mandarinCanonical(character))) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A letter or mark of a word written in an alphabet, a Chinese character
// aside. The last character of `character` decides (a word may end a
// literal).
bool isWordLetter(std::string_view character) {
    if (character.empty()) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(character.data());
    auto i = static_cast<std::int32_t>(character.size());
    UChar32 c = 0;
    U8_PREV(p, 0, i, c);
    if (c < 0 || c == 0xFFFD) return false;
    if (c < 128) return isAsciiLetter(static_cast<char>(c));
    if (MandarinG2P::looksLikeHanzi(character.substr(static_cast<std::size_t>(i)))) return false;
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

// The text as the reading sees it: full-width ASCII forms as ASCII, so that
// ＡＢＣ reads as ABC and －５ as a negative number, and format characters
// (zero-width spaces and joiners, direction marks, the byte order mark) left
// out: between two hanzi they mark no word boundary.
std::string mandarinReadable(std::string_view input) {
    return withAsciiFor(withoutCategories(input, U_GC_CF_MASK),
                        [](char32_t c) {
                            // The minus sign is a hyphen-minus to the number rules (−5, 3−5).
                            if (c == 0x2212) return static_cast<int>('-');
                            return c >= 0xFF01 && c <= 0xFF5E ? static_cast<int>(c - 0xFEE0) : -1;
                        });
}

// Pieces are phonemised one after the other, so that the work of a call
// stays in a bounded space and the g2pW model, which reads this many
// characters at most, sees every polyphone in context.
constexpr std::size_t kMaxPieceCharacters = 500;

// Where the piece that starts at character `from` ends: the whole rest when
// short enough, else after the last sentence end in the piece's second half,
// else after its last other mark or space there, else at the bound.
std::size_t pieceEnd(std::string_view text, const std::vector<std::size_t>& bounds, std::size_t from) {
    const std::size_t count = bounds.size() - 1;
    if (count - from <= kMaxPieceCharacters) return count;
    const auto character = [&](std::size_t k) { return text.substr(bounds[k], bounds[k + 1] - bounds[k]); };
    const std::size_t limit = from + kMaxPieceCharacters;
    const std::size_t half = from + kMaxPieceCharacters / 2;
    for (std::size_t k = limit; k-- > half;) {
        const std::string_view c = character(k);
        if (c == "." || c == "!" || c == "?" || c == ";") return k + 1;
    }
    for (std::size_t k = limit; k-- > half;) {
        const std::string_view c = character(k);
        if (c == " " || isAllowedPunctuation(std::string(c))) return k + 1;
    }
    return limit;
}

// The state of one segmentation pass.
struct Segmenter {
    const MandarinPinyinDict& dict;
    const std::optional<MandarinJiebaHmm>& jieba;
    const MandarinCustomLexicon& lexicon;
    const std::vector<std::string>& chars;
    MandarinG2P::SegmentResult result;
    std::string literal;
    std::vector<std::size_t> run;  // indexes into chars
    std::size_t runStart = 0;

    void flushLiteral() {
        if (literal.empty()) return;
        result.segments.push_back(Segment{Segment::Literal{std::move(literal)}});
        literal.clear();
    }

    bool lastIsUnread() const {
        return !result.unreadLiterals.empty() && result.unreadLiterals.back() + 1 == result.segments.size();
    }

    // Whether a Latin letter read now goes on a word that holds a letter
    // nothing reads (café), and so is named with it rather than said.
    bool continuesUnreadWord(char c) const {
        if (!isAsciiLetter(c) || !literal.empty() || !run.empty() || !lastIsUnread()) return false;
        const auto* last = std::get_if<Segment::Literal>(&result.segments.back().value);
        return last && !last->text.empty() && isWordLetter(last->text);
    }

    void flushRun() {
        if (run.empty()) return;
        flushLiteral();
        std::vector<std::string> words;
        if (jieba) {
            std::string text;
            for (const std::size_t k : run) text += chars[k];
            words = jieba->segment(text);
        }
        std::size_t consumed = 0;
        const auto single = [&](std::size_t k, std::size_t charPos) {
            const std::string& c = chars[k];
            const auto hit = dict.singles().find(static_cast<std::uint32_t>(firstScalar(c)));
            if (hit == dict.singles().end() || hit->second.empty()) {
                if (isUnreadable(c)) {
                    // A letter is not read alone: the Latin letters written
                    // before it are of its word (Müller), named with it.
                    if (isWordLetter(c) && !result.segments.empty() && !lastIsUnread()) {
                        if (auto* before = std::get_if<Segment::Literal>(&result.segments.back().value)) {
                            std::size_t start = before->text.size();
                            while (start > 0 && isAsciiLetter(before->text[start - 1])) --start;
                            literal = before->text.substr(start);
                            before->text.resize(start);
                            if (before->text.empty()) result.segments.pop_back();
                        }
                    }
                    result.unreadLiterals.push_back(result.segments.size());
                }
                literal += c;
                flushLiteral();
                return;
            }
            if (hit->second.size() > 1) {
                result.polyphoneTargets.push_back(
                    {static_cast<std::int64_t>(result.segments.size()), static_cast<std::int64_t>(charPos)});
            }
            result.segments.push_back(Segment{Segment::Pinyin{{hit->second.front()}, c}});
        };
        if (!jieba) {
            for (std::size_t j = 0; j < run.size(); ++j) single(run[j], runStart + j);
        } else {
            for (const std::string& word : words) {
                // The words join to the run: take run characters until the word's bytes are used up.
                std::size_t n = 0, bytes = 0;
                while (consumed + n < run.size() && bytes < word.size()) bytes += chars[run[consumed + n++]].size();
                if (n == 0) continue;
                const auto phrase = n > 1 ? dict.phrases().find(word) : dict.phrases().end();
                if (phrase != dict.phrases().end()) {
                    result.segments.push_back(Segment{Segment::Pinyin{phrase->second, word}});
                } else {
                    for (std::size_t j = 0; j < n; ++j) single(run[consumed + j], runStart + consumed + j);
                }
                consumed += n;
            }
            // Whatever the segmenter left out still gets read.
            for (; consumed < run.size(); ++consumed) single(run[consumed], runStart + consumed);
        }
        run.clear();
    }
};

}  // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

MandarinCustomLexicon MandarinG2P::customLexicon() const { return *lexiconSnapshot(); }

void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
    auto replacement = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
    std::lock_guard lock(lexiconMutex_);
    customLexicon_.swap(replacement);
}

std::shared_ptr<const MandarinCustomLexicon> MandarinG2P::lexiconSnapshot() const {
    std::lock_guard lock(lexiconMutex_);
    return customLexicon_;
}

namespace {

bool isHanziNumeral(std::string_view c) {
    static const std::set<std::string_view> numerals = {"零", "〇", "一", "二", "两", "三", "四", "五", "六", "七",
                                                        "八", "九", "十", "百", "千", "万", "亿"};
    return numerals.contains(c);
}

// The blank a writer sets between hanzi and a number (为 0，第 16 天) is
// typography, not a pause: without it the number is read with its words
// (为零 names a value, 2 个 counts as 两个).

std::string numbersJoinedToHanzi(std::string_view text) {
    const auto bounds = characterBoundaries(text);
    const auto at = [&](std::size_t k) { return text.substr(bounds[k], bounds[k + 1] - bounds[k]); };
    const auto isDigit = [](std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; };
    const auto isBlank = [](std::string_view c) { return c == " " || c == "\t" || c == "\u3000"; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (isBlank(at(k)) && !out.empty()) {
            // The whole run of blanks at once, so that a long one is looked at once.
            std::size_t next = k;
            while (next + 1 < bounds.size() && isBlank(at(next))) ++next;
            // A numeral after the blank begins a word of its own (UTF-8 一般):
            // joined, the two would read as one number.
            const bool joins = next + 1 < bounds.size() &&
                               ((isDigit(at(k - 1)) && MandarinG2P::looksLikeHanzi(at(next)) && !isHanziNumeral(at(next))) ||
                                (MandarinG2P::looksLikeHanzi(at(k - 1)) && isDigit(at(next))));
            if (!joins) out.append(text.substr(bounds[k], bounds[next] - bounds[k]));
            k = next - 1;
            continue;
        }
        out += at(k);
    }
    return out;
}

}  // namespace

std::string MandarinG2P::spelledOut(std::string_view text) {
    // Format characters go first, so that the shared reading does not make a
    // blank of a zero-width space; it then reads bytes that are not UTF-8 as
    // U+FFFD and control characters as blanks, as every front end does.
    return MandarinNumberNormalizer::normalize(numbersJoinedToHanzi(readableText(mandarinReadable(text))));
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < size;) {
        UChar32 c = 0;
        U8_NEXT(data, at, size, c);
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007) {
            return true;
        }
    }
    return false;
}

std::string MandarinG2P::normalizeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inSpace = false;
    const auto bounds = characterBoundaries(text);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const std::string_view c = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
        if (c.empty()) continue;
        if (orvanta::platform::isUnicodeWhitespace(firstScalar(c))) {
            if (!inSpace && !out.empty()) out += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        if (const auto folded = foldedPunctuation(c)) {
            out += *folded;
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments) {
    std::vector<Syllable> syllables;
    std::string bopomofo;
    const auto flushSyllables = [&] {
        if (!syllables.empty()) segments.push_back(Segment{Segment::Syllables{std::move(syllables)}});
        syllables.clear();
    };
    const auto flushBopomofo = [&] {
        if (!bopomofo.empty()) segments.push_back(Segment{Segment::Literal{std::move(bopomofo)}});
        bopomofo.clear();
    };
    for (const auto& token : tokens) {
        if (const auto* syllable = token.asSyllable()) {
            flushBopomofo();
            syllables.push_back(*syllable);
        } else if (const auto* text = token.asBopomofo()) {
            flushSyllables();
            bopomofo += *text;
        }
    }
    flushSyllables();
    flushBopomofo();
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    return segment(chars, *lexiconSnapshot());
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars, const MandarinCustomLexicon& lexicon) const {
    Segmenter s{dict_, jiebaHmm_, lexicon, chars, {}, {}, {}, 0};
    const std::size_t window = static_cast<std::size_t>(std::max<std::int64_t>(dict_.maxPhraseCharCount(), 2));
    std::string key;
    for (std::size_t i = 0; i < chars.size();) {
        const std::string& c = chars[i];
        const bool punctuation = isAllowedPunctuation(c);
        if (punctuation || firstScalar(c) <= 127) {
            s.flushRun();
            if (punctuation) {
                s.flushLiteral();
                s.result.segments.push_back(Segment{Segment::Punctuation{c}});
            } else if (s.continuesUnreadWord(c[0])) {
                std::get<Segment::Literal>(s.result.segments.back().value).text += c;
            } else {
                s.literal += c;
            }
            ++i;
            continue;
        }
        if (const auto match = lexicon.longestMatch(chars, static_cast<std::int64_t>(i)); match && match->length > 0) {
            s.flushRun();
            s.flushLiteral();
            emitLexiconHit(match->tokens, s.result.segments);
            i += static_cast<std::size_t>(match->length);
            continue;
        }
        bool matched = false;
        const std::size_t remaining = chars.size() - i;
        const auto longest = static_cast<std::size_t>(std::max<std::int64_t>(dict_.maxPhraseCharCountFrom(firstScalar(c)), 0));
        if (remaining >= 2 && longest >= 2) {
            for (std::size_t length = std::min({remaining, window, longest}); length >= 2; --length) {
                key.clear();
                for (std::size_t k = i; k < i + length; ++k) key += chars[k];
                const auto phrase = dict_.phrases().find(key);
                if (phrase == dict_.phrases().end()) continue;
                s.flushRun();
                s.flushLiteral();
                s.result.segments.push_back(Segment{Segment::Pinyin{phrase->second, key}});
                i += length;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (s.run.empty()) s.runStart = i;
        s.run.push_back(i);
        ++i;
    }
    s.flushRun();
    s.flushLiteral();
    return std::move(s.result);
}

std::string MandarinG2P::phonemize(std::string_view text, std::vector<std::string>* unreadWords) const {
    std::vector<std::string> unread;
    std::unordered_set<std::string> noted;
    const auto noteUnread = [&](std::string word) {
        if (noted.insert(word).second) unread.push_back(std::move(word));
    };
    const auto lexicon = lexiconSnapshot();
    const std::string normalized = mandarinCanonical(normalizeText(spelledOut(text)));
    if (normalized.empty()) throw KokoroAneError(KokoroAneError::InputProcessingFailed{"(empty input)"});
    const std::vector<std::size_t> bounds = characterBoundaries(normalized);

    std::string out;
    std::vector<Syllable> pending;
    std::vector<std::string> pendingChars;
    // Assembly: syllables wait until punctuation, literal text, a resolved
    // polyphone or the end of a piece closes the stretch, so erhua and sandhi
    // see whole stretches.
    const auto flush = [&] {
        if (!pending.empty()) {
            MandarinErhua::merge(pending);
            MandarinToneSandhi::apply(pending);
            for (const auto& syllable : pending) {
                if (const auto encoded = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
                    out += *encoded;
                } else {
                    mandarinLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                             std::to_string(syllable.tone) + "'");
                    noteUnread(syllable.base + std::to_string(syllable.tone));
                }
            }
            pending.clear();
        }
        pendingChars.clear();
    };
    const auto phonemizePiece = [&](const std::vector<std::string>& chars) {
        SegmentResult segmented = segment(chars, *lexicon);
        if (g2pw_ && !segmented.polyphoneTargets.empty()) {
            std::vector<std::int64_t> positions;
            positions.reserve(segmented.polyphoneTargets.size());
            for (const auto& target : segmented.polyphoneTargets) positions.push_back(target.charPos);
            try {
                const auto labels = g2pw_->disambiguate(chars, positions);
                for (const auto& target : segmented.polyphoneTargets) {
                    const auto label = labels.find(target.charPos);
                    if (label == labels.end()) continue;
                    segmented.segments[static_cast<std::size_t>(target.segmentIdx)] =
                        Segment{Segment::BopomofoOverride{MandarinPolyphoneCatalog::toneDigitForm(label->second)}};
                }
            } catch (const std::exception& e) {
                mandarinLogger().warning(std::string("g2pW disambiguation failed (") + e.what() + ") \u2014 falling back to dict pick");
            }
        }
        // Unread characters next to each other are one word, Chinese ones aside.
        std::string word;
        std::size_t wordEnd = 0;
        const auto noteWord = [&] {
            if (!word.empty()) noteUnread(std::move(word));
            word.clear();
        };
        std::size_t nextUnread = 0;
        bool afterLatinWord = false;
        for (std::size_t index = 0; index < segmented.segments.size(); ++index) {
            if (index != wordEnd) noteWord();
            Segment& segment = segmented.segments[index];
            if (auto* pinyin = std::get_if<Segment::Pinyin>(&segment.value)) {
                const std::size_t first = pending.size();
                for (const auto& reading : pinyin->readings) pending.push_back(MandarinPinyinNormalizer::normalize(reading));
                const std::size_t added = pending.size() - first;
                if (first == 0 && added > 0) pending[0].afterLatinWord = afterLatinWord;
                afterLatinWord = false;
                // Segments of single characters need no split.
                const auto wordChars =
                    isOneScalar(pinyin->word) ? std::vector<std::string>{pinyin->word} : mandarinCharacters(pinyin->word);
                if (wordChars.size() == added) {
                    for (std::size_t k = 0; k < added; ++k) {
                        pending[first + k].character = wordChars[k];
                        pending[first + k].inWord = added > 1;
                    }
                    if (added > 1) pending[first].beginsWord = true;
                }
                if (added > 0 && wordChars.size() == added && pending.back().base == "er" &&
                    MandarinErhua::isSuffix(wordChars, pendingChars)) {
                    pending.back().isErhuaSuffix = true;
                }
                pendingChars.insert(pendingChars.end(), wordChars.begin(), wordChars.end());
            } else if (auto* syllables = std::get_if<Segment::Syllables>(&segment.value)) {
                pending.insert(pending.end(), syllables->syllables.begin(), syllables->syllables.end());
                pendingChars.clear();
            } else {
                flush();
                // A character the voice cannot say is named and adds nothing.
                while (nextUnread < segmented.unreadLiterals.size() && segmented.unreadLiterals[nextUnread] < index) ++nextUnread;
                const bool unreadable =
                    nextUnread < segmented.unreadLiterals.size() && segmented.unreadLiterals[nextUnread] == index;
                // A blank after a Latin word keeps it the word just before.
                const auto* literal = std::get_if<Segment::Literal>(&segment.value);
                const auto* mark = std::get_if<Segment::Punctuation>(&segment.value);
                if (literal) {
                    const auto last = literal->text.find_last_not_of(' ');
                    afterLatinWord = !unreadable && last != std::string::npos && isAsciiLetter(literal->text[last]);
                } else if (!mark || mark->text != " ") {
                    afterLatinWord = false;
                }
                if (!unreadable) {
                    std::visit(
                        [&](const auto& piece) {
                            if constexpr (!std::is_same_v<std::decay_t<decltype(piece)>, Segment::Pinyin> &&
                                          !std::is_same_v<std::decay_t<decltype(piece)>, Segment::Syllables>) {
                                out += piece.text;
                            }
                        },
                        segment.value);
                }
                if (unreadable) {
                    const std::string& character = std::get<Segment::Literal>(segment.value).text;
                    if (looksLikeHanzi(character)) {
                        noteWord();
                        noteUnread(character);
                    } else {
                        word += character;
                        wordEnd = index + 1;
                    }
                }
            }
        }
        noteWord();
        flush();
    };
    std::vector<std::string> chars;
    for (std::size_t from = 0; from + 1 < bounds.size();) {
        const std::size_t to = pieceEnd(normalized, bounds, from);
        chars.clear();
        for (std::size_t k = from; k < to; ++k) chars.emplace_back(normalized, bounds[k], bounds[k + 1] - bounds[k]);
        phonemizePiece(chars);
        from = to;
    }
    if (unreadWords) *unreadWords = std::move(unread);
    if (out.empty()) {
        throw KokoroAneError(
            KokoroAneError::InputProcessingFailed{"Mandarin G2P produced no phonemes for input '" + std::string(text) + "'"});
    }
    return out;
}

}  // namespace nimbrel
