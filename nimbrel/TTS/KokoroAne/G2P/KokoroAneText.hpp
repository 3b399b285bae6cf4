#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Unicode helpers of the Kokoro language front ends: user-perceived
// characters, composed form, case mapping, character properties and scalar
// arrays. ASCII text takes fast paths.
namespace nimbrel::kokoroText {

// The user-perceived characters (extended grapheme clusters), as views into `text`.
std::vector<std::string_view> characters(std::string_view text);
// The text with every byte that is not UTF-8 replaced by U+FFFD, so that
// none reaches the output, and every control character that is not white
// space read as a space (`readableText`).
std::string wellFormed(std::string_view text);
// Long text in pieces of at most about `maxBytes` bytes, so that a call's
// working memory stays bounded: each cut after the last sentence end in the
// piece's second half, else after its last blank there, else (a run with no
// break) at a character boundary that leaves a digit run at least 16 digits
// on each side, so that both halves are still read digit by digit; without
// `cutRuns`, a word (a run of ASCII letters and apostrophes, or of digits)
// is never cut, nor a character from its combining marks: a run without a
// blank is cut anywhere else (a run of "@", NULs, U+FFFD, emoji or kana is
// cut, "don't" is not), after the word when a word is longer than the piece.
// Text no longer than `maxBytes` is one piece.
std::vector<std::string_view> boundedPieces(std::string_view text, std::size_t maxBytes, bool cutRuns = true);
// `phonemizePiece` over the bounded pieces of `text`, their phonemes joined by
// a space and their unread words gathered once each, in order of appearance.
std::string phonemizeInPieces(std::string_view text, std::size_t maxBytes,
                              const std::function<std::string(std::string_view, std::vector<std::string>*)>& phonemizePiece,
                              std::vector<std::string>* unreadWords, bool cutRuns = true);
// Canonical composed form (NFC).
std::string composed(std::string_view text);
// Canonical decomposition (NFD).
std::string decomposed(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Properties of a character, read from its first scalar.
char32_t firstScalar(std::string_view character);
bool isLetter(std::string_view character);
bool isWhitespace(std::string_view character);
bool isNumeric(std::string_view character);
bool isDiacritic(char32_t scalar);
// Whether the text is made only of signs of mathematics or measure beyond
// ASCII (∞, √, ∑, ‰; arrows are not among them), which no voice has a sound for.
bool isUnsaidSign(std::string_view text);
// Whether the word's first character is a capital letter ("Dupont", "Élise").
bool startsWithCapital(std::string_view word);
// Whether the text is one to six ASCII digits: a number a fraction is written with.
bool isShortDigitRun(std::string_view text);
// The fraction a sign writes ("½" is 1 over 2; ⅓ ⅔ ¼ ¾), as numerator and denominator.
std::optional<std::pair<std::uint64_t, std::uint64_t>> fractionSign(std::string_view character);

// The phonemes without the stress marks "ˈ" and "ˌ".
std::string withoutStressMarks(std::string_view phonemes);

std::u32string scalars(std::string_view text);
std::string utf8(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

}  // namespace nimbrel::kokoroText
