#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The French sentence and word phonology of the Kokoro front end: tokens,
// phrases, acronyms, elision, stress classes, compounds, liaison, and the
// rewriting of plain IPA into the voices' phoneme style. Pure functions over
// constant tables; any thread may call them.
namespace nimbrel::FrenchPhonology {

enum class Stress { primary, secondary, none };

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
    // A run of letters read by their names (the letters of a code).
    bool spelled = false;
};

// What the caller's lookup found for a word.
struct Pronunciation {
    enum class Source { lexicon, ipa };
    Source source = Source::ipa;
    // lexicon: output style, may carry stress marks; ipa: plain IPA (a
    // leading "ʼ" marks an aspirated h).
    std::string phonemes;
    // lexicon only: the word begins with an aspirated h.
    bool hAspire = false;

    static Pronunciation fromLexicon(std::string phonemes, bool hAspire) {
        return {Source::lexicon, std::move(phonemes), hAspire};
    }
    static Pronunciation fromIpa(std::string phonemes) { return {Source::ipa, std::move(phonemes), false}; }
};

using LexiconTest = std::function<bool(const std::string& word)>;
using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

struct WordResult {
    std::string phonemes;
    bool hAspire = false;
};

// The whole text as one phoneme string; words the lookup does not know leave
// no trace. Both closures are only ever given lower-case words.
std::string phonemize(std::string_view text, const LexiconTest& isLexiconEntry, const Lookup& lookup);
// One word with the given stress; pieces of an unknown word with "-" or "'"
// are looked up one by one.
WordResult wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
std::vector<Token> tokenize(std::string_view text);
bool isSpelledAcronym(std::string_view word);
std::string spell(std::string_view word);

// A word token holding digits, as the words that say it: numbers, decimals
// ("2,5", "2.5"), clock times ("14h30", "14:30"), ordinals ("2e"); a code's
// leading number whole, its other digits one by one and its letters spelled
// ("IPv6", "mp3", "7B").
using ReadPiece = digitWords::Piece;
std::vector<ReadPiece> readDigits(std::string_view token);
// The number in words; `feminine` for "une" heure.
std::string frenchCardinal(std::uint64_t n, bool feminine = false);

// Plain IPA of one word read from its spelling alone; none when the word holds
// a character outside the French alphabet.
std::optional<std::string> spellingIpa(std::string_view word);

// Citation table, then the lexicon's case-sensitive and lower-case entries.
std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon);

// Liaison.
bool startsWithVowel(std::string_view phonemes);
std::string applyLiaison(std::string_view word, std::string_view phonemes);

// Phoneme style and stress marks.
std::string mapToEspeak(std::string_view phonemes, std::string_view word);
std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
int lastVowelIndex(std::u32string_view scalars);

}  // namespace nimbrel::FrenchPhonology
