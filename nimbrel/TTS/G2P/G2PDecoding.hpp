#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pieces shared by the two neural grapheme-to-phoneme models.
namespace nimbrel::g2pdecoding {

// The user-perceived characters (extended grapheme clusters) of UTF-8 text;
// invalid bytes read as U+FFFD.
std::vector<std::string> characters(std::string_view text);

// The greedy choice at `position` of logits shaped [1, T, V]: the first index
// of the largest value, 0 when no value exceeds minus infinity (NaN
// throughout, or V = 0). None when the array does not have that shape.
std::optional<std::int64_t> greedyChoice(const orvanta::platform::ml::MLMultiArray& logits, std::int64_t position);

// A character made only of horizontal space: space separators and tab.
bool isSpaceOrTab(std::string_view character);

// Whether the process environment has `name`, whatever its value.
bool environmentHas(const char* name);

}  // namespace nimbrel::g2pdecoding
