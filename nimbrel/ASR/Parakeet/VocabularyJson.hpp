#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nimbrel {

// A vocabulary document: a JSON array of pieces (index = id), or an object
// whose members are all strings, keyed by decimal ids (optional sign; other
// names, and ids outside the int range, are skipped). Absent for any other
// content; `syntaxError` then names the JSON error when the text is not JSON.
std::optional<std::unordered_map<int, std::string>> vocabularyFromJson(std::string_view text, std::string* syntaxError = nullptr);

}  // namespace nimbrel
