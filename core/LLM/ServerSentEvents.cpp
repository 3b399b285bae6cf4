#include "core/LLM/ServerSentEvents.hpp"

namespace orvanta::ServerSentEvents {

std::optional<std::string_view> dataPayload(std::string_view line) noexcept {
    constexpr std::string_view prefix = "data:";
    if (!line.starts_with(prefix)) return std::nullopt;
    line.remove_prefix(prefix.size());
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    const auto last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

}  // namespace orvanta::ServerSentEvents
