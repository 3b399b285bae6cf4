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
    // A number used as a name ("Charles VI"): said as before a pause.
    bool nominal = false;
    // A sign's own sound where its word says another: "+" is /plys/, never
    // the adverb's /ply/ or /plyz/. Plain IPA; empty for other tokens.
    std::string_view ipa;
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
// The text as the normaliser should get it: codes read back in the groups
// they are written in ("FR76 3000 0112", "123 456 789 00012", a postcode
// before its town) and small numbers listed with a comma before "ou" or "et"
// ("(1,2 ou 3)") set apart, none of which the normaliser may take for one
// number or a decimal.
std::string forNormalizer(std::string_view text);
// The number in words; `feminine` for "une" heure.
std::string frenchCardinal(std::uint64_t n, bool feminine = false);

// What follows a number word, as far as its final consonant goes.
struct NumberContext {
    bool pause = true;       // nothing, or a mark
    bool vowelOnset = false; // the next word or piece starts with a vowel sound
    bool aspirated = false;  // ... that takes no liaison (huit, onze, an aspirated h)
    bool isNumber = false;   // the next word is a number word too
    bool sameWord = false;   // the next piece of the same hyphenated word
    std::string_view word;   // that word or piece, in lower case
};
bool isNumberWord(std::string_view word);
// Number words joined by hyphens ("dix-huit", "quatre-vingt-un"), the last
// possibly an ordinal ("vingt-deuxième").
bool isNumberCompound(std::string_view word);
// Plain IPA of one number word before `next`; empty for another word.
// `previousPiece` is the piece before it in the same word.
std::string numberWordIpa(std::string_view piece, std::string_view previousPiece, const NumberContext& next);

// Marks and units said as words. `plural` after a number of two or more
// (French: "1,5 kilogramme", "2 kilogrammes"); none for another word or mark.
std::optional<std::string> unitWords(std::string_view unit, bool plural);
bool numberIsPlural(std::string_view number);
// A Roman numeral read as the language says it: an ordinal with a suffix
// ("XIXe", "Ier") or before "siècle", a cardinal after a name ("Louis XIV")
// with "premier" for I; none elsewhere, where it may be a word or initials.
std::optional<std::vector<ReadPiece>> romanNumeral(std::string_view token, std::string_view previous, std::string_view next);
// A word that numbers a part of a work or a scale ("chapitre", "tome", "acte"), in either case.
bool isNumberedPart(std::string_view word);
std::optional<unsigned> romanValue(std::string_view letters);
// Whether a number word before this noun is feminine ("vingt et une
// personnes"): listed nouns, and with `byEnding` nouns in -tion, -ité, -ure …
bool isFeminineNoun(std::string_view word, bool byEnding = true);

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
