#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

namespace nimbrel {

// Japanese text to the Kokoro phoneme string: normalisation, tokenization,
// readings, joins of listed multi-word surfaces, kana-to-phoneme mapping
// with context rules, and the spacing of words and punctuation. Pure
// functions over constant tables.
struct JapaneseCutlet {
    struct Word {
        std::string surface;
        std::string hira;
        std::int64_t charType = 0;
    };

    // The surfaces that consecutive words may be joined into; the longest
    // entry bounds how far a join is looked for.
    class DictionaryWords {
    public:
        DictionaryWords() = default;
        explicit DictionaryWords(std::unordered_set<std::string> words);
        bool contains(std::string_view surface) const;
        std::size_t longestBytes() const noexcept { return longestBytes_; }
        const std::unordered_set<std::string>& words() const noexcept { return words_; }

    private:
        std::unordered_set<std::string> words_;
        std::size_t longestBytes_ = 0;
    };

    // A word of a script the kana table cannot read (an unknown word of a
    // category other than symbol or kana) adds nothing; `unreadWords`, when
    // given, receives each such word once, in order. Bytes that are not UTF-8
    // are read as U+FFFD, which is never passed on and is named with its word.
    // Text past 1,000 characters is read in pieces cut after a sentence end
    // where there is one, so that a call's memory stays bounded.
    static std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                                 const DictionaryWords& words, std::vector<std::string>* unreadWords = nullptr);
    static std::string katakanaToHiragana(std::string_view text);
    static const std::unordered_map<std::string, std::string>& kanaTable();

    // Control and format characters left out, range marks before digits to
    // から, small phonetic-extension katakana to full size, NFKC, the marks
    // written with numbers in words (%, a clock time's colon, a fraction's
    // slash, a minus sign), then each run of ASCII digits to " " + its reading.
    static std::string normalize(std::string_view text);
    // Half-width katakana to full width; a full-width tilde before a digit
    // to the wave dash. Nothing else changes.
    static std::string foldingHalfWidthForms(std::string_view text);
    // What the Japanese voice's text takes before the shared normaliser:
    // half-width forms folded; digits of any script, full-width Latin letters
    // and ％ as ASCII; a unit's symbol or the degree sign after a number by its name (2.5kg, 90°); a run of
    // one to five Latin capitals standing alone in katakana letter names (CRM), or as
    // the word unidic reads some as (RAID); a small letter standing alone spelled
    // (s390x); a month/day date before its weekday (1/15（水）) as
    // 1月15日; minutes ending in ten kept apart from 分 (10 分: 十分 is
    // じゅうぶん); a phone number (a group starting with 0, groups joined by
    // hyphens, 9 to 11 digits) and a postal code (three digits, four) in
    // katakana digit names, groups parted by 、.
    static std::string beforeNormalizer(std::string_view text);
    // The shared normaliser's reading of `text` (what `beforeNormalizer`
    // gave). Its grammar can take a whole sentence of many numbers (a list
    // of a dozen) for one name and leave every digit; those would reach the
    // reading below as kana digits, which the dictionary cuts into particles
    // (はち: は|ち). Where the whole reading still holds ASCII digits, the text
    // is read again clause by clause (cut after 、。，；！？ and line breaks), and
    // a clause still left whole number by number; the reading with fewer
    // digits left is kept.
    static std::string normalizedInClauses(std::string_view text,
                                           const std::function<std::string(std::string_view)>& normalizer);
    // What the Japanese voice reads: `beforeNormalizer`, then the shared
    // normaliser's Japanese grammars through `normalizedInClauses`.
    static std::string throughNormalizer(std::string_view text);
    // One scalar whose numeric type is Decimal.
    static bool isDecimalDigit(std::string_view character);

    // The hiragana reading of a word (`hira`) as it is said where the
    // dictionary writes the spelling: an e-row kana followed by い is a long
    // e (ー), except where that い begins a part of the word the dictionary
    // lists (手|入れ, 毛|糸, 亀|井; a Sino-Japanese 先生 has no such part) or
    // begins 入る or 入れる in a word it lists as a verb (うけいれる, 滅入る).
    // Without a dictionary every such い is long.
    static std::string saidReading(std::string_view surface, std::string hira, const JapaneseMecabDictionary* dictionary);

    // The phoneme text of one grouped word.
    static std::string romajiWord(const Word& word);
    struct Token {
        std::string surface;
        bool space = false;
        bool operator==(const Token&) const = default;
    };
    // Joins consecutive words into listed surfaces, maps each to phonemes and
    // decides which tokens a space follows.
    static std::vector<Token> romajiTokens(const std::vector<Word>& words, const DictionaryWords& dictionaryWords,
                                           std::vector<std::string>* unreadWords = nullptr);
    static std::string removingSpacesAroundGlottalStop(std::string_view text);
};

}  // namespace nimbrel
