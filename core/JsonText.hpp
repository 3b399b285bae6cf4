#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvanta {

// The JSON text the program sends and stores: compact, object keys in
// ascending byte order at every level, each "/" written "\/", and bytes that
// are not valid UTF-8 replaced by U+FFFD so the text always parses back.
// Signatures are computed over exactly these bytes.
std::string compactJson(const nlohmann::json& value);

}  // namespace orvanta
