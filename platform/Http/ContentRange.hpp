#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta::platform::http {

// A Content-Range value: "bytes first-last/total", "bytes first-last/*" or
// "bytes */total" (the form of a 416 answer).
struct ContentRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> total;
};

// Nothing when the text is not one of the three forms (or last < first).
std::optional<ContentRange> parseContentRange(std::string_view text);

}  // namespace orvanta::platform::http
