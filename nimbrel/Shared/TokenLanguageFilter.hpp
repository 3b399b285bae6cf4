#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "nimbrel/Shared/Language.hpp"

namespace nimbrel {

struct TokenLanguageFilter {
    // Among the first min(ids, logits) candidates, the highest-logit one
    // (the earlier on ties) whose piece, without its word markers, is empty
    // or written wholly in the preferred script; with its softmax probability
    // over all those candidates. None when nothing qualifies.
    static std::optional<std::pair<int, float>> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                                           const std::unordered_map<int, std::string>& vocabulary,
                                                           Script preferredScript);
};

}  // namespace nimbrel
