/*
 * Picks the best-scoring token whose text fits a wanted script and rates it against the whole
 * candidate list. The first pass strips word markers from each piece and tests its characters; the
 * second turns the logits into a softmax probability. Rejected candidates still count in that sum,
 * so a winner far below the top logit gets a low probability.
 */
#include "nimbrel/Shared/TokenLanguageFilter.hpp"

#include <cmath>

#include "nimbrel/Shared/ASRConstants.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

std::optional<std::pair<int, float>> TokenLanguageFilter::filterTopK(std::span<const int> topKIds,
                                                                     std::span<const float> topKLogits,
                                                                     const std::unordered_map<int, std::string>& vocabulary,
                                                                     Script preferredScript) {
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0) return std::nullopt;
    std::optional<std::size_t> best;
    std::string stripped;
    for (std::size_t j = 0; j < n; ++j) {
        const auto found = vocabulary.find(topKIds[j]);
        // An id without a vocabulary entry cannot be chosen, though its logit still counts in the
        // probability below.
        if (found == vocabulary.end()) continue;
        stripped.clear();
        std::string_view piece = found->second;
        const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
        for (std::size_t at = 0; at < piece.size();) {
            if (piece.substr(at).starts_with(marker)) {
                at += marker.size();
            } else {
                stripped.push_back(piece[at++]);
            }
        }
        bool accepted = true;
        // A piece made only of markers has no characters to test and stays accepted under every
        // script.
        if (!stripped.empty()) {
            const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(stripped);
            for (char32_t c : scalars)
                if (!scriptAdmits(preferredScript, c)) {
                    accepted = false;
                    break;
                }
        }
        // The strict comparison keeps the earlier candidate on a tie.
        if (accepted && (!best || topKLogits[j] > topKLogits[*best])) best = j;
    }
    if (!best) return std::nullopt;
    float largest = topKLogits[0];
    for (std::size_t j = 1; j < n; ++j) largest = std::max(largest, topKLogits[j]);
    float probability = 0.0f;
    // Subtracting the largest logit keeps each exponent at or below zero, so exp cannot overflow.
    // Logits 100 and 99 become 1 and about 0.368, which gives the second a probability of about
    // 0.27. If the largest is not finite, the chosen id is still returned, with probability 0.
    if (std::isfinite(largest)) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < n; ++j) sum += std::exp(topKLogits[j] - largest);
        if (sum > 0) probability = std::min(1.0f, std::exp(topKLogits[*best] - largest) / sum);
    }
    return std::pair(topKIds[*best], probability);
}

}  // namespace nimbrel
