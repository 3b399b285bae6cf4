#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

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
};

// The text as one phoneme string: words separated by one space, punctuation
// attached as in print, digits dropped. A word with no letter the rules know
// (another script) adds no phonemes; `unreadWords`, when given, receives each
// such word once, in order.
std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon,
                      std::vector<std::string>* unreadWords = nullptr);
std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);

// One word from its spelling alone.
std::string phonemizeWord(std::string_view word, Stress stress);

// b/d/g approximants, nasal place, p before t. `previous` is the last phone of
// the word before, none at the start or after a pause; with firstPhoneOnly
// only the first phone may change.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);
std::string stripStress(std::string_view phonemes);

}  // namespace nimbrel::SpanishG2P
