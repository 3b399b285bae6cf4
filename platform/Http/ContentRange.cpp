/*
 * Reads a Content-Range value by cutting it at the slash and then at the dash, and gives nothing
 * as soon as one part does not fit.
 */
#include "platform/Http/ContentRange.hpp"

#include <charconv>

#include "platform/Http/Headers.hpp"

namespace orvanta::platform::http {

namespace {

std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole piece must be digits: "12x" stops early and a value past 64 bits sets ec, so both
    // are refused.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return n;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view text) {
    text = trim(text);
    if (text.size() < 6 || !equalsIgnoringCase(text.substr(0, 6), "bytes ")) return std::nullopt;
    text = trim(text.substr(6));
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto range = trim(text.substr(0, slash));
    auto total = trim(text.substr(slash + 1));
    ContentRange out;
    if (total != "*") {
        out.total = number(total);
        if (!out.total) return std::nullopt;
    }
    if (range != "*") {
        auto dash = range.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        out.first = number(range.substr(0, dash));
        auto last = number(range.substr(dash + 1));
        // The last position is checked but not kept: "bytes 0-499/1234" gives first 0 and total
        // 1234, while "bytes 5-4/10" is refused.
        if (!out.first || !last || *last < *out.first) return std::nullopt;
    }
    return out;
}

}  // namespace orvanta::platform::http
