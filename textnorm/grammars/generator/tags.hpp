#pragma once

// The tag language on both sides of the grammars, and the token sequence of
// a classify grammar.
//
// Classify grammars write
//   tokens { name: "I" } tokens { cardinal { integer: "twenty three" } }
// Verbalize grammars read one token as the driver serialises it:
//   ` tokens {  cardinal { integer: "twenty three"  }  } `
// (any run of spaces between the parts), and write its words.

#include <string_view>
#include <vector>

#include "build.hpp"

namespace textnorm::grammars {

inline constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";
inline constexpr std::string_view DIGITS = "0123456789";
// The ASCII punctuation characters.
inline constexpr std::string_view ASCII_PUNCTUATION = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// Token costs. A plain word costs far more than any class, so that a class
// reading wins wherever one exists, and a word is never split.
inline constexpr float WORD_COST = 100.0f;
inline constexpr float CLASS_COST = 1.0f;
inline constexpr float PUNCT_COST = 1.0f;

// --- classify side ---------------------------------------------------------

// One to three spaces inside a class token ("5 pm", "January 5"), written as one.
Fst gap();

// `name: "value"` around what `value` writes.
Fst field(std::string_view name, Fst value);
// A field whose value is fixed text written without reading anything.
Fst fixed_field(std::string_view name, std::string_view value);
// `name { body }`.
Fst block(std::string_view name, Fst body);
// `preserve_order: true`.
Fst preserve_order();
// `tokens { body }` with its cost.
Fst token(Fst body, float cost = CLASS_COST);
// `tokens { name: "…" }` copying what `chars` reads.
Fst name_token(Fst chars, float cost);

// A sentence of space-separated tokens: white space between tokens becomes
// one space, white space at the ends goes. `classes` are class tokens (with
// their costs); `punctuation` are the single marks that may stick to a class
// token on either side without a space ("5pm!", "(5"). `nonfinal` tokens may
// only stand where another token follows. Any other run of non-space bytes
// is a plain word.
Fst spaced_sentence(const Fst& classes, const Fst& punctuation, const Fst* nonfinal = nullptr);

// A sentence written without spaces between words (Japanese, Chinese): class
// tokens, runs of other characters as plain words, and runs of white space
// inside the text kept as one-space tokens; white space at the ends goes.
Fst unspaced_sentence(const Fst& classes);

// --- verbalize side --------------------------------------------------------

// Reads `name: "value"` and writes what `value` writes for the value.
Fst vfield(std::string_view name, Fst value);
// Reads a text field and writes its value as it is.
Fst vtext(std::string_view name);
// Reads `name { body }`.
Fst vblock(std::string_view name, Fst body);
// Reads `preserve_order: true`.
Fst vpreserve();
// The whole verbalize grammar: one token, either a plain word (`name`) or
// one of `classes`.
Fst verbalizer(const Fst& classes);

// The most digits read one by one (decimal fractions and the like).
inline constexpr int MAX_SPELLED_DIGITS = 16;
// 1 to MAX_SPELLED_DIGITS digits as words, one word per digit joined by `separator`.
Fst digit_by_digit(const std::vector<std::string>& digit_words, std::string_view separator);

}  // namespace textnorm::grammars
