/*
 * Turns English text into a phoneme string and, on request, into token ids. phonemizeWithReport
 * does the work: it trims and normalises the text, cuts it into words, and sends each word down a
 * chain of routes until one answers. The chain runs from punctuation and brackets through
 * letter-name overrides, the lexicons and short initialisms to the neural function. phonemize and
 * encode are thin layers over it that drop the report of unresolved words. The methods are const
 * and share the two lexicon maps and neuralG2P, which the constructor fills.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>

#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "nimbrel/TTS/Shared/EnglishInitialisms.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace nimbrel {

namespace {

// The user-perceived characters (extended grapheme clusters) of UTF-8 text.
std::vector<std::string_view> characters(std::string_view text) { return characterViews(text); }

// Classifies a whole character by its first code point, so a letter followed by combining marks
// counts as the letter. U8_NEXT yields a negative value for malformed UTF-8.
UChar32 firstScalar(std::string_view character) {
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(character.data(), i, static_cast<int32_t>(character.size()), c);
    return c;
}

bool isWhitespace(std::string_view character) { return u_isUWhiteSpace(firstScalar(character)); }

bool isWordCharacter(std::string_view character) {
    // The apostrophe and the hyphen stay inside a word, so "don't" and "well-known" each reach the
    // lexicon in one piece.
    if (character == "'" || character == "-") return true;
    const UChar32 c = firstScalar(character);
    // The numeric type covers more than the decimal digits, for example fraction characters.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Whitespace ends a word and is dropped; a character that is neither whitespace nor part of a word
// ends it too and becomes a word of its own. "Hi, it's (5)" gives "Hi" "," "it's" "(" "5" ")".
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // gathered.
        current.clear();
    };
    for (std::string_view character : characters(text)) {
        if (isWhitespace(character)) {
            flush();
        } else if (isWordCharacter(character)) {
            current += character;
        } else {
            flush();
            words.emplace_back(character);
        }
    }
    // The last word has no separator after it and would be lost without this flush.
    flush();
    return words;
}

std::string trimmed(std::string_view text) {
    const auto scalars = [&](auto visit) {
        for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
            const int32_t start = i;
            UChar32 c = 0;
            U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
            visit(start, i, c);
        }
    };
    // These start values stand for "nothing found": blank text never changes them, so begin >= end
    // gives the empty string. For "  ab " begin becomes 2 and end 4, which cuts out "ab".
    std::size_t begin = text.size(), end = 0;
    scalars([&](int32_t start, int32_t stop, UChar32 c) {
        // Malformed bytes (negative c) count as content and are kept.
        if (c >= 0 && u_isUWhiteSpace(c)) return;
        begin = std::min(begin, static_cast<std::size_t>(start));
        end = static_cast<std::size_t>(stop);
    });
    return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

bool isPunctuationOnly(const std::string& word) {
    // The marks are compared as whole characters because several of them, such as the dash and the
    // curly quotes, take more than one byte in UTF-8.
    static const std::vector<std::string_view> marks = characters(StyleTTS2TextCleaner::punctuation());
    for (std::string_view character : characters(word))
        if (std::find(marks.begin(), marks.end(), character) == marks.end()) return false;
    return true;
}

// Brackets are heard as the pause around an aside; the models have no
// symbol for them, and no G2P reads them.
bool isBracket(const std::string& word) {
    // The brackets are ASCII, so a one-byte test is enough; splitWords has already made each
    // bracket its own word.
    return word.size() == 1 && std::string_view("()[]{}").find(word[0]) != std::string_view::npos;
}

// Two to five ASCII capitals and nothing else: "USB" passes, "A", "USBs" and "MP3" do not.
bool isShortInitialism(const std::string& word) {
    if (word.size() < 2 || word.size() > 5) return false;
    for (char c : word)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

// Lower-cased, keeping letters, marks, decimal digits and the apostrophe.
std::string normalizeKey(const std::string& word) {
    const icu::UnicodeString lower = icu::UnicodeString::fromUTF8(word).toLower(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        i += U16_LENGTH(c);
        const auto mask = U_GET_GC_MASK(c);
        // The hyphen is not kept, so "Well-Known" becomes "wellknown", while "Don't" becomes
        // "don't".
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0 || c == U'\'') kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator = {}) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon lower, Lexicon caseSensitive, NeuralG2P neural)
    : wordToPhonemes(std::move(lower)), caseSensitiveWordToPhonemes(std::move(caseSensitive)), neuralG2P(std::move(neural)) {
    // An empty function is replaced here, so phonemizeWithReport can call neuralG2P without
    // testing it. The shared model is fetched when a word needs it, not at construction.
    if (!neuralG2P) neuralG2P = [](const std::string& word) { return G2PModel::shared().phonemize(word); };
}

std::string StyleTTS2Phonemizer::expandPhonemeShorthand(const std::string& phonemes) {
    std::string out;
    for (std::string_view character : characters(phonemes)) {
        if (character == "A") out += "e\u026A";
        else if (character == "O") out += "o\u028A";
        else if (character == "I") out += "a\u026A";
        else if (character == "Y") out += "\u0254\u026A";
        else if (character == "W") out += "a\u028A";
        else out += character;
    }
    return out;
}

// Tries the exact spelling first, then the normalised key in the case-sensitive map, then the same
// key in the lower-case map. The result points into one of the maps, so it is valid only while
// they stay unchanged. It may point to an empty list, which the caller treats as a miss.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    if (const auto it = caseSensitiveWordToPhonemes.find(word); it != caseSensitiveWordToPhonemes.end()) return &it->second;
    const std::string key = normalizeKey(word);
    // A word with no letter, mark, digit or apostrophe, such as "-", leaves no key to look up.
    if (key.empty()) return nullptr;
    if (const auto it = caseSensitiveWordToPhonemes.find(key); it != caseSensitiveWordToPhonemes.end()) return &it->second;
    if (const auto it = wordToPhonemes.find(key); it != wordToPhonemes.end()) return &it->second;
    return nullptr;
}

// All or nothing: one letter without a usable entry gives no result, so a word is never half
// spelled. Letters are looked up as written, "USB" as "U", "S" and "B", and their names are joined
// by spaces like separate words.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
    std::vector<std::string> letters;
    for (std::string_view character : characters(word)) {
        const auto it = caseSensitiveWordToPhonemes.find(std::string(character));
        if (it == caseSensitiveWordToPhonemes.end() || it->second.empty()) return std::nullopt;
        letters.push_back(expandPhonemeShorthand(joined(it->second)));
    }
    if (letters.empty()) return std::nullopt;
    return joined(letters, " ");
}

std::string StyleTTS2Phonemizer::phonemize(const std::string& text) const { return phonemizeWithReport(text).phonemes; }

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(const std::string& text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

StyleTTS2Phonemizer::Phonemization StyleTTS2Phonemizer::phonemizeWithReport(const std::string& text) const {
    Phonemization result;
    const std::string trimmedText = trimmed(text);
    // Blank input is a valid empty result, unlike text that normalises to no words, which throws
    // below.
    if (trimmedText.empty()) return result;
    const std::vector<std::string> words = splitWords(EnglishTextNormalizer::normalizeForFrontend(trimmedText));

    std::vector<std::string> parts;
    int lexiconHits = 0, neuralHits = 0;
    for (const std::string& word : words) {
        if (word.empty()) continue;
        if (isPunctuationOnly(word)) {
            parts.push_back(word);
            continue;
        }
        if (isBracket(word)) {
            // Each bracket gives its own comma: "a (b) c" becomes the parts a , b , c before the
            // words are converted.
            parts.push_back(",");
            continue;
        }
        // Tested before the lexicon, since a lexicon entry for the same word would otherwise win.
        if (EnglishInitialisms::letterNameOverrides().contains(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                parts.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
            logger.notice("Letter-name override '" + word +
                          "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
        }
        if (const auto* entry = lookupLexicon(word); entry && !entry->empty()) {
            parts.push_back(expandPhonemeShorthand(joined(*entry)));
            ++lexiconHits;
            continue;
        }
        // Comes after the lexicon, so capitals with an entry of their own keep that pronunciation
        // and are not spelled out.
        if (isShortInitialism(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                parts.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
        }
        try {
            const auto phonemes = neuralG2P(word);
            if (phonemes && !phonemes->empty()) {
                parts.push_back(expandPhonemeShorthand(joined(*phonemes)));
                ++neuralHits;
            } else {
                logger.notice("G2P returned nil for '" + word + "'; passing graphemes");
                parts.push_back(word);
                result.unresolvedWords.push_back({word, "no result"});
            }
        } catch (const std::exception& e) {
            logger.warning("G2P failed for '" + word + "': " + e.what() + "; passing graphemes");
            parts.push_back(word);
            // The final true sets modelFailed, on which StyleTTS2Manager::synthesize refuses the
            // text; a plain "no result" above leaves it false and is still spoken.
            result.unresolvedWords.push_back({word, e.what(), true});
        }
    }

    // Every non-empty word adds exactly one part, so this is reached only when normalisation left
    // no words. The message quotes at most 40 whole characters of the original text.
    if (parts.empty()) {
        std::string head;
        const auto all = characters(text);
        for (std::size_t i = 0; i < all.size() && i < 40; ++i) head += all[i];
        throw StyleTTS2Error(StyleTTS2Error::PhonemizationFailed{"no words resolved by lexicon or G2P (input='" + head + "')"});
    }
    if (!wordToPhonemes.empty())
        logger.debug("Phonemized " + std::to_string(words.size()) + " tokens \u2014 lexicon hits: " +
                     std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(neuralHits));
    result.phonemes = joined(parts, " ");
    return result;
}

}  // namespace nimbrel
