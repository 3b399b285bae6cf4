/*
 * Finds line ends in a streamed answer, rejects lines over the size cap and extracts the payload
 * of data lines. The line splitter calls the first two as pieces arrive; the payload function then
 * works on one finished line.
 */
#include "core/LLM/ServerSentEvents.hpp"

#include <string>

#include "platform/Foundation/Ascii.hpp"
#include "platform/Http/HttpError.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvanta {

const char* findLineBreak(const char* begin, const char* end) noexcept {
    const char* p = begin;
#if defined(__SSE2__)
    // Sixteen bytes at a time: line breaks are a few per hundred bytes.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first break: a mask of
        // 8 gives p + 3.
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    // Handles the last 15 bytes or fewer, or the whole range without SSE2.
    for (; p != end; ++p)
        if (*p == '\r' || *p == '\n') return p;
    return end;
}

// Gives the buffer's memory back before throwing.
void LineSplitter::tooLong() {
    pending_.clear();
    pending_.shrink_to_fit();
    throw platform::http::HttpError(platform::http::HttpErrorKind::tooLarge,
                                    "a line of the answer exceeds " + std::to_string(maxLineBytes_) + " bytes");
}

namespace ServerSentEvents {

// "data: {}" gives "{}", while a bare "data:" gives an empty payload, which differs from no
// payload.
std::optional<std::string_view> dataPayload(std::string_view line) noexcept {
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    return platform::trimmedBlanks(line);
}

}  // namespace ServerSentEvents

}  // namespace orvanta
