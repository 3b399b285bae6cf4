#pragma once

// Erhua merging and tone sandhi on a list of syllables, before encoding.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"

namespace nimbrel {

struct MandarinErhua {
    using Syllable = MandarinPinyinNormalizer::Syllable;

    // Canonical forms of the words.
    static const std::set<std::string>& mustErhua();
    static const std::set<std::string>& notErhua();

    // `word`: the characters of a word whose last syllable reads er;
    // `preceding`: the characters before it in the current stretch.
    static bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);
    static void merge(std::vector<Syllable>& syllables);
};

struct MandarinToneSandhi {
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

// Word- and tag-aware variant. A word is a half-open range [first, second) of
// syllable indices; tags are parallel to the words ("m" marks a numeral).
struct MandarinToneSandhiPOS {
    using Syllable = MandarinPinyinNormalizer::Syllable;
    using WordRange = std::pair<std::int64_t, std::int64_t>;

    // Throws KokoroAneError (input processing failed), leaving the syllables
    // untouched, when the tags do not pair with the words, a range lies
    // outside the list or is reversed, or two or more syllables come with no word.
    static void apply(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags);
    static void applyBuYiSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                                const std::vector<std::string>& tags);
    static void applyThirdToneSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words);
};

}  // namespace nimbrel
