#include "core/JsonText.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {

std::string compactJson(const nlohmann::json& value) {
    // nlohmann's objects keep their keys sorted already.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Outside strings, compact JSON has no "/", and inside them nothing else
    // is escaped with one, so every "/" is a string's own.
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace orvanta
