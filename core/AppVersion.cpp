/*
 * Provides the version text, the build number and one process-wide update signal, with fixed
 * fallbacks where the build supplied nothing usable.
 */
#include "core/AppVersion.hpp"

#include "core/Version.hpp"

#include <limits>

namespace orvanta {

std::string AppVersion::string() {
    const std::string_view v = buildVersion();
    return v.empty() ? std::string(fallbackString) : std::string(v);
}

std::int64_t AppVersion::build() {
#ifdef ORVANTA_BUILD_NUMBER
    return parseBuild(std::string_view(ORVANTA_BUILD_NUMBER));
#else
    return parseBuild(std::nullopt);
#endif
}

std::int64_t AppVersion::parseBuild(std::optional<std::string_view> text) {
    if (!text || text->empty()) return fallbackBuild;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fallbackBuild;
    // Accumulate as a negative number: its range covers the signed minimum.
    constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fallbackBuild;
        const int d = c - '0';
        // Checks that value * 10 - d stays in range without computing it. Division truncates
        // toward zero, so at -922337203685477580 a digit 8 still fits and a 9 is rejected.
        if (value < (minimum + d) / 10) return fallbackBuild;
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so negating it would overflow.
        if (value == minimum) return fallbackBuild;
        return -value;
    }
    return value;
}

platform::Signal<>& AppVersion::mandatoryUpdateRequired() {
    // Built on the first call; later calls return the same object.
    static platform::Signal<> signal;
    return signal;
}

}  // namespace orvanta
