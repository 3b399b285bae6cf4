#pragma once

#include <vector>

namespace nimbrel {

// Joins the token streams of two overlapping windows: `prefix` followed by
// `suffix`, minus the suffix's copy of the longest run shared by the last
// `windowTokens` of `prefix` and the first `windowTokens` of `suffix` when
// that run has at least `minMatch` tokens. Among equally long runs the one
// ending first in the prefix's tail wins, then the one ending first in the suffix.
std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens, int minMatch);

}  // namespace nimbrel
