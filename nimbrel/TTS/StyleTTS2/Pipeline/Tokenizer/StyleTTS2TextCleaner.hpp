#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// The symbol table of the StyleTTS2 models: the pad "$", 16 punctuation
// marks, the Latin letters and the IPA letters, each symbol's id its index.
// Symbols and input are user-perceived characters (extended grapheme
// clusters), matched up to canonical equivalence; "'" followed by U+0329 is
// one symbol (174), the plain "'" another (175). Tables are built once,
// thread-safely, on first use; everything here may be called from any thread.
struct StyleTTS2TextCleaner {
    static constexpr std::string_view padSymbol = "$";

    // ; : , . ! ? ¡ ¿ — … " « » “ ” and the space, in table order (UTF-8).
    static const std::string& punctuation();
    static const std::string& letters();
    static const std::string& ipaLetters();
    // padSymbol, then the characters of punctuation, letters, ipaLetters.
    static const std::vector<std::string>& symbols();
    // Every symbol (in its composed form) to its index.
    static const std::unordered_map<std::string, std::int32_t>& dictionary();
    // 177.
    static int vocabularySize();

    // The ids of the characters of `text` in order, with the pad id 0 first
    // when asked; characters outside the table are skipped silently, and
    // no pad is appended.
    static std::vector<std::int32_t> encode(std::string_view text, bool prependPad);
};

}  // namespace nimbrel
