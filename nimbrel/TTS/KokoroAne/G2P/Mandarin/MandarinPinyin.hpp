#pragma once

// Pinyin syllables and their encoding in the symbols of the Kokoro Mandarin
// vocabulary (bopomofo, Han placeholders for compound finals, tone digits).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nimbrel {

struct MandarinPinyinNormalizer {
    struct Syllable {
        std::string base;
        std::int64_t tone = 5;
        bool erhua = false;
        bool isErhuaSuffix = false;
        // The written character, when one character gave this syllable; empty
        // otherwise. Sandhi needs it to tell 一 and 不 from homophones.
        std::string character;
        // The first syllable of a dictionary word of two or more characters:
        // after 一, a noun (同一文件) rather than a measure word alone (同一个).
        bool beginsWord = false;
        // Any syllable of such a word: the word's reading, which context rules
        // for a lone polyphone leave as it is (校长 stays zhǎng before 时).
        bool inWord = false;
        // The first syllable after a Latin word (Type 1 字体): a number here is
        // that name's.
        bool afterLatinWord = false;

        bool operator==(const Syllable&) const = default;
    };

    // Tone-marked pinyin to a syllable; unknown characters are kept as they are.
    static Syllable normalize(std::string_view text);
    // "zi4", "lü3": letters followed by a tone digit 1 to 5.
    static std::optional<Syllable> parseDigitForm(std::string_view text);
};

struct MandarinBopomofoMap {
    static std::optional<std::string> encode(std::string_view syllable, std::int64_t tone, bool erhua);
    static std::string normalizePinyinForLookup(std::string_view base);
    static void sibilantIFix(std::string_view initial, std::string& final_);
    // The punctuation characters the pipeline keeps, in canonical form.
    static const std::set<std::string>& allowedPunctuation();
    // Every character of the voice's Mandarin symbols, in canonical form:
    // initials, finals (some written with a Han placeholder), tone digits and
    // the kept punctuation.
    static const std::set<std::string>& vocabularyCharacters();
    static const std::map<std::string, std::string>& initialMap();
    static const std::map<std::string, std::string>& finalMap();
};

}  // namespace nimbrel
