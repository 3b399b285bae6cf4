#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers over UTF-8 text (ICU underneath). Ill-formed input never
// fails: it reads as U+FFFD where a scalar is needed; `repairUtf8` makes any
// byte string well-formed.
namespace pellomar::unicode {

inline constexpr char32_t replacementCharacter = 0xFFFD;

// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes) noexcept;

// `bytes` as well-formed UTF-8: every ill-formed sequence (maximal subpart)
// becomes one U+FFFD, as a lenient UTF-8 decoder does.
std::string repairUtf8(std::string_view bytes);

// Appends the UTF-8 form of `scalar` (a surrogate or out-of-range value
// becomes U+FFFD).
void appendUtf8(std::string& out, char32_t scalar);
std::string utf8(char32_t scalar);

// Decodes the scalar starting at byte `index` and moves `index` past it; an
// ill-formed sequence reads as U+FFFD and `index` moves past its maximal
// subpart, so it never passes the end.
char32_t nextScalar(std::string_view text, std::size_t& index) noexcept;

// The scalars of well-formed UTF-8.
std::u32string scalars(std::string_view text);

std::u16string toUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view units);

// Byte offsets of the extended grapheme cluster boundaries of `text`, from 0
// to text.size() inclusive (just {0} for the empty text).
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The same into `bounds`, whose room is reused.
void graphemeBoundaries(std::string_view text, std::vector<std::size_t>& bounds);
// The user-perceived characters of `text`, in order.
std::vector<std::string_view> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };
std::string normalized(std::string_view text, NormalizationForm form);
// True when well-formed `text` is already in `form` (normalized would give it back).
bool isNormalized(std::string_view text, NormalizationForm form);

// Each scalar replaced by its full default lower-case mapping (no locale, no
// context: a final capital sigma gives σ).
std::string lowercased(std::string_view text);

// Removes diacritics, locale-independent: canonical decomposition, every
// non-spacing mark dropped, the rest recomposed ("é" gives "e").
std::string foldingDiacritics(std::string_view text);

// Unicode properties of one scalar.
bool isWhiteSpace(char32_t scalar) noexcept;       // White_Space, line breaks included
bool isBlank(char32_t scalar) noexcept;            // space separators (Zs) and the tab
bool isPunctuation(char32_t scalar) noexcept;      // general categories Pc Pd Ps Pe Pi Pf Po
bool isUppercaseLetter(char32_t scalar) noexcept;  // Lu or Lt
bool isControlLike(char32_t scalar) noexcept;      // Cc Cf Cs Co Cn
bool isCjkIdeograph(char32_t scalar) noexcept;     // the ideograph blocks set apart by word splitters

// The first scalar of a non-empty text (U+FFFD for the empty text).
char32_t firstScalar(std::string_view text) noexcept;

// Exact (byte for byte) replacement of every occurrence of `pattern`; an
// empty pattern changes nothing.
std::string replacingOccurrences(std::string_view text, std::string_view pattern,
                                 std::string_view replacement);

}  // namespace pellomar::unicode
