#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nimbrel {

// Turns normalised English text into one phoneme string in the Kokoro
// vocabulary's symbols: custom lexicon, initialisms, the two lexicon maps,
// spelled capitals, compounds and possessives, then the caller's neural
// fallback for whatever is left. Immutable once built; shared by the Kokoro
// and Morvique front ends.
struct KokoroAneEnglishPhonemizer {
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    // Asked with a word's lookup key; may throw (the failure ends phonemize).
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

    // Lower-case lexicon: word -> phoneme symbols.
    Lexicon wordToPhonemes;
    // Words exactly as written; also each letter's name for spelling out.
    Lexicon caseSensitiveWordToPhonemes;
    // The caller's overrides, used as they stand.
    std::unordered_map<std::string, std::string> customLexicon;
    // Punctuation characters kept in the output, attached to the word before.
    std::unordered_set<std::string> allowedPunctuation;

    // Words joined by one space. Throws KokoroAneError::InputProcessingFailed
    // for blank input or when nothing resolves; a fallback failure passes
    // unchanged. A word nothing resolves is left out; `unreadWords`, when
    // given, receives each such word once, in order.
    std::string phonemize(std::string_view text, const Fallback& fallback,
                          std::vector<std::string>* unreadWords = nullptr) const;

    // Words and single punctuation characters, in order.
    static std::vector<std::string> splitWords(std::string_view text);
    // Lower-cased; only letters, marks, decimal digits and "'" kept.
    static std::string normalizeKey(std::string_view word);
    // Typographic apostrophes to "'".
    static std::string normalizeApostrophes(std::string_view text);

private:
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const Fallback& fallback) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> lookupLexiconWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
};

}  // namespace nimbrel
