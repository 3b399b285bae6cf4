#pragma once

#include <string>
#include <string_view>

namespace orvanta::platform {

// Lower-cases A-Z only: for protocol text (schemes, hosts, header names),
// where locale rules must not apply.
inline std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Without the spaces and tabs at either end.
inline std::string_view trimmedBlanks(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace orvanta::platform
