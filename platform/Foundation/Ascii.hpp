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

}  // namespace orvanta::platform
