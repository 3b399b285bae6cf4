/*
 * Joins key names with '+', skipping empty ones so no sign is left dangling: "Ctrl", "", "V" gives
 * "Ctrl+V".
 */
#include "core/PlatformWords.hpp"

namespace orvanta {

std::string PlatformWords::chord(std::initializer_list<std::string_view> keys) {
    std::string out;
    for (const std::string_view key : keys) {
        if (key.empty()) continue;
        if (!out.empty()) out += '+';
        out += key;
    }
    return out;
}

std::string PlatformWords::pasteKeys() { return chord({controlKey, "V"}); }

}  // namespace orvanta
