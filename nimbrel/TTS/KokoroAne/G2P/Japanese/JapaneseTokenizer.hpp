#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

namespace nimbrel {

// Splits Japanese text into dictionary words along the cheapest path of a
// word lattice (word costs plus connection costs), proposing unknown words
// from the character categories where the dictionary has nothing or asks
// for it. Stateless between calls; each thread keeps its working buffers
// from one call to the next.
struct JapaneseTokenizer {
    struct Word {
        std::string surface;
        std::string pron;
        std::string kana;
        std::int64_t charType = 0;
        bool isUnknown = false;
        bool operator==(const Word&) const = default;
    };

    std::shared_ptr<const JapaneseMecabDictionary> dictionary;

    // Words in text order; empty when the text is empty or no path reaches
    // its end. White space never becomes a word.
    std::vector<Word> tokenize(std::string_view text) const;
};

}  // namespace nimbrel
