#pragma once

// Text helpers shared by the ICS reader's source files. Not for other callers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/TextPieces.hpp"

namespace orvanta::ics {

// Without the Unicode space separators and tabs at both ends.
std::string_view trimBlanks(std::string_view text) noexcept;
// Without white space and line breaks at both ends.
std::string_view trimBlanksAndBreaks(std::string_view text) noexcept;
// Unicode upper and lower case (ASCII text takes a fast path).
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// An optional "+" or "-" followed by decimal digits and nothing else; values
// beyond the 64-bit range saturate instead of wrapping, so a huge count stays
// huge and is then clamped by the caller.
std::optional<std::int64_t> readInteger(std::string_view text) noexcept;

// The bytes as UTF-8, each invalid byte read as U+FFFD.
std::string lossyUtf8(std::string_view bytes);

using platform::splitNonEmpty;

// a ÷ b rounded toward negative infinity, and the non-negative remainder (b > 0).
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) noexcept { return a - floorDiv(a, b) * b; }

// Days of month `m` (1 to 12) of the proleptic Gregorian year `y`.
constexpr int daysInMonth(std::int64_t y, int m) noexcept {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace orvanta::ics
