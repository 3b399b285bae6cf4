#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <vector>

namespace nimbrel::LogitsArgmax {

// For each of the first `frames` positions of [batch, positions, vocabulary]
// logits (float32, or float16 read as such), the index of the largest logit;
// the lowest index among equal maxima. Throws std::invalid_argument for fewer
// than three dimensions, `frames` outside [0, positions], or a vocabulary axis
// that is not contiguous.
std::vector<std::int64_t> argmaxPerFrame(const orvanta::platform::ml::MLMultiArray& logits, std::int64_t frames);

}  // namespace nimbrel::LogitsArgmax
