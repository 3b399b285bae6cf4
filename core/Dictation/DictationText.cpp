/*
 * Decodes UTF-8 at the edges of dictated text, to trim it and to decide whether two pieces need a
 * space between them. Both jobs rest on the same two character classes, which never overlap:
 * trimming keeps line breaks, while joining treats them like spaces. Trimming copies nothing and
 * returns a view into the caller's buffer, which must outlive it.
 */
#include "core/Dictation/DictationText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvanta::DictationText {

bool isWhiteSpace(char32_t scalar) noexcept {
    // The tab is a control character in Unicode, so the category test alone would miss it.
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t scalar) noexcept {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

std::string_view trimWhiteSpace(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // A malformed sequence decodes as a negative value and ends the trim, so broken bytes are
        // kept.
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // Bounded by `begin`, so the backward scan can't enter what the first loop dropped.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

namespace {

bool isBreakOrSpace(UChar32 c) {
    return isWhiteSpace(static_cast<char32_t>(c)) || isLineBreak(static_cast<char32_t>(c));
}

}  // namespace

std::string_view separatorBetween(std::string_view before, std::string_view text) noexcept {
    if (before.empty() || text.empty()) return {};
    const auto* tail = reinterpret_cast<const uint8_t*>(before.data());
    int32_t end = static_cast<int32_t>(before.size());
    UChar32 last;
    U8_PREV(tail, 0, end, last);
    const auto* head = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0;
    UChar32 first;
    U8_NEXT(head, start, static_cast<int32_t>(text.size()), first);
    // An edge that can't be decoded counts as an ordinary character; it must be caught before the
    // category lookups below.
    if (last < 0 || first < 0) return " ";
    if (isBreakOrSpace(last) || isBreakOrSpace(first)) return {};
    const auto lastType = u_charType(last);
    if (lastType == U_START_PUNCTUATION || lastType == U_INITIAL_PUNCTUATION) return {};
    const auto firstType = u_charType(first);
    if (firstType == U_END_PUNCTUATION || firstType == U_FINAL_PUNCTUATION) return {};
    switch (first) {
        case U',':
        case U'.':
        case U'…':
        case U';':
        case U':':
        case U'!':
        case U'?': return {};
        default: return " ";
    }
}

}  // namespace orvanta::DictationText
