#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Spanish front end of the Kokoro synthesiser: stressed words from the
// lexicon when it has them, every other word from its spelling (segments,
// syllables, stress), then allophones in sentence context. Stateless; any
// thread may call it.
namespace nimbrel::SpanishG2P {

enum class Stress { primary, secondary, none };

struct Token {
    std::string text;
    bool isWord = false;
    // Letters read by their names (the letters of a code).
    bool spelled = false;
    // White space stood before it.
    bool spaceBefore = false;
};

// The text as one phoneme string: words separated by one space, punctuation
// attached as in print, digits said as words (see readDigits). A word with no
// letter the rules know (another script, a digit of another script) adds no
// phonemes; `unreadWords`, when given, receives each such word once, in order.
std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon,
                      std::vector<std::string>* unreadWords = nullptr);
std::vector<Token> tokenize(std::string_view text);
// The text with the spaces that group a number's thousands ("10 000",
// "2 000 000") made no-break, so that the text normaliser's Spanish grammar,
// which reads "10 000" as two numbers, reads it whole. Nine digits in three
// groups of three are left alone: a telephone number ("915 234 567").
std::string joiningDigitGroups(std::string_view text);
// The text as the normaliser should get it: digit groups joined as above, and
// "1.º", "3.er" before a masculine noun written "primer", "tercer" ("1.º
// lugar"), which the normaliser would read in full.
std::string forNormalizer(std::string_view text);

// A word token holding digits, as the words that say it: numbers ("1.000" is
// a thousand), decimals ("2,5", "2.5"), clock times ("14:30", "14h30"),
// ordinals ("1º", "2ª"); a code's leading number whole, its other digits one
// by one and its letters spelled ("IPv6", "mp3", "7B").
using NumberPiece = digitWords::Piece;
std::vector<NumberPiece> readDigits(std::string_view token);
std::string spanishCardinal(std::uint64_t n);
bool isAcronym(std::string_view word);
// Marks and units said as words ("%", "°", "kg"); `plural` after a number
// other than one. None for another word or mark.
std::optional<std::string> unitWords(std::string_view unit, bool plural);
bool numberIsPlural(std::string_view number);
// A Roman numeral after "siglo" (a cardinal) or a name ("Felipe II" segundo,
// "Luis XIV" catorce); none elsewhere, where it may be a word or initials.
// `title`: the word before `previous` ("rey" in "el rey Haldric II").
std::optional<std::vector<NumberPiece>> romanNumeral(std::string_view token, std::string_view previous,
                                                     std::string_view title = {});
// A Roman numeral between an article and a name it numbers ("la II Feria"
// segunda, "el III Congreso" tercer), up to ten; none beyond or elsewhere.
std::optional<std::vector<NumberPiece>> romanOrdinalBeforeName(std::string_view token, bool feminine, bool plural);
// A word of a number written out ("cinco", "treinta", "mil").
bool isNumberWord(std::string_view word);
// Whether "uno" before this noun becomes "una" ("treinta y una personas").
bool isFeminineNoun(std::string_view word);
std::string spell(std::string_view word);

// One word from its spelling alone.
std::string phonemizeWord(std::string_view word, Stress stress);

// b/d/g approximants, nasal place, p before t. `previous` is the last phone of
// the word before, none at the start or after a pause; with firstPhoneOnly
// only the first phone may change.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);
std::string stripStress(std::string_view phonemes);

}  // namespace nimbrel::SpanishG2P
