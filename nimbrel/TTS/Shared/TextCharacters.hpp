#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers shared by the synthesis front ends. ASCII text takes
// fast paths; ICU break iterators are kept per thread.
namespace nimbrel {

// Byte offsets where the user-perceived characters (extended grapheme
// clusters) of UTF-8 text begin, followed by the text's size: 0 and the size
// are always included, and character k spans [b[k], b[k + 1]).
std::vector<std::size_t> characterBoundaries(std::string_view text);

// Calls `visit` with each user-perceived character of `text`, in order, as a
// view into it. ASCII text is walked without a list of boundaries.
void forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit);

// The user-perceived characters, as views into `text` (bytes as written).
std::vector<std::string_view> characterViews(std::string_view text);

// The same as strings.
std::vector<std::string> characterStrings(std::string_view text);
// The user-perceived characters as strings, ill-formed bytes read as U+FFFD.
std::vector<std::string> wellFormedCharacters(std::string_view text);
// Text as the front ends read it: ill-formed bytes as U+FFFD, every control
// character that is not white space (NUL, escape, DEL, the C1 controls) and
// the zero-width space as a space, the soft hyphen, the byte order mark, the
// word joiner and the direction marks as nothing, so that no such character
// reaches a voice and none ends the text early.
std::string readableText(std::string_view text);
// The text without the characters whose general category is in `categories`
// (a set of ICU's U_GC_*_MASK values), white space always kept and bytes that
// are not UTF-8 left as they are: e.g. format characters, which mark no word
// boundary between two characters of a script written without spaces.
std::string withoutCategories(std::string_view text, std::uint32_t categories);

// The text with each scalar that `ascii` maps to an ASCII byte (0 to 0x7F)
// written as that byte; `ascii` returns -1 to keep a scalar as written.
// Bytes that are not UTF-8 are left as they are.
std::string withAsciiFor(std::string_view text, const std::function<int(char32_t)>& ascii);

// Canonical composed form (NFC). Ill-formed UTF-8 comes back unchanged.
std::string composedText(std::string_view text);
// Canonical decomposition (NFD), the same way.
std::string decomposedText(std::string_view text);
// Compatibility composed form (NFKC: ligatures, full-width forms), the same way.
std::string compatibilityComposedText(std::string_view text);
// Compatibility decomposition (NFKD), the same way.
std::string compatibilityDecomposedText(std::string_view text);

}  // namespace nimbrel
