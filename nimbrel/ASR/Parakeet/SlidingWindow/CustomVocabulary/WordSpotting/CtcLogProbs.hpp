#pragma once

#include <vector>

namespace nimbrel {

// Per-frame CTC log-probabilities (natural logs): frames by output classes
// (the token vocabulary and the blank).
using CtcLogProbs = std::vector<std::vector<float>>;

}  // namespace nimbrel
