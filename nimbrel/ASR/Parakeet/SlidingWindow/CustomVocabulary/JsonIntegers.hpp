#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace nimbrel::vocabularyjson {

// A JSON number as a 64-bit integer: integers in range, and floats with no
// fraction ("3.0"); anything else (true, a fraction, out of range) is none.
std::optional<std::int64_t> integerOf(const nlohmann::json& value);

}  // namespace nimbrel::vocabularyjson
