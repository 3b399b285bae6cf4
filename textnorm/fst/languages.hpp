#pragma once

// The seven languages of the grammar normaliser. Each has its classify and
// verbalize grammars (English and Hindi also a post-processing grammar),
// loaded together on the language's first call.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fst/mod.hpp"

namespace textnorm::fst {

// Texts up to this size are read whole; longer ones sentence by sentence
// and line by line (a sentence longer than PIECE_BYTES in pieces of at most
// that), keeping the white space between the pieces as it was. The lattice
// search's work grows faster than the text, and on a text of a few
// kilobytes the direct search seldom settles (its totals' rounding leaves
// near ties where every sentence alone has none), so a long text read whole
// went to the lattice: 2 to 8 KiB of prose cost ten to a hundred times more
// a byte than read in pieces.
inline constexpr std::size_t MAX_INPUT_BYTES = 512;
inline constexpr std::size_t PIECE_BYTES = 512;

namespace de {
extern LazyGrammar CLASSIFY;
extern LazyGrammar VERBALIZE;
std::string normalize(std::string_view text);
}  // namespace de

namespace en {
extern LazyGrammar CLASSIFY;
extern LazyGrammar VERBALIZE;
extern LazyGrammar POST;
std::string normalize(std::string_view text);
}  // namespace en

namespace es {
extern LazyGrammar CLASSIFY;
extern LazyGrammar VERBALIZE;
std::string normalize(std::string_view text);
}  // namespace es

namespace fr {
extern LazyGrammar CLASSIFY;
extern LazyGrammar VERBALIZE;
std::string normalize(std::string_view text);
}  // namespace fr

namespace hi {
extern LazyGrammar CLASSIFY;
extern LazyGrammar VERBALIZE;
extern LazyGrammar POST;
std::string normalize(std::string_view text);
}  // namespace hi

namespace ja {
extern LazyGrammar CLASSIFY;
extern LazyGrammar VERBALIZE;
std::string normalize(std::string_view text);
}  // namespace ja

namespace zh {
extern LazyGrammar CLASSIFY;
extern LazyGrammar VERBALIZE;
std::string normalize(std::string_view text);
}  // namespace zh

// Written-to-spoken form of `text` with the grammars of `language`, which
// must be exactly "en", "zh", "ja", "fr", "es", "de" or "hi"; nothing for any
// other code, nor in a build without the grammars (TEXTNORM_GRAMMARS=OFF).
// Text the grammars do not take comes back unchanged.
std::optional<std::string> tn_fst(std::string_view text, std::string_view language);

}  // namespace textnorm::fst
