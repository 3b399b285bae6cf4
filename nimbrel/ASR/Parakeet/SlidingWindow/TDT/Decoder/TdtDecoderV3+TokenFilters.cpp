/*
 * Rewrites a greedy token choice in place when its text does not suit the requested language,
 * picking a substitute from the joint's top-K candidates. The script filter runs first in the
 * decode loop; the blocklist filter follows for French only. Both leave label and score untouched
 * when the choice is blank, the candidates are absent or no candidate qualifies.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include "nimbrel/Shared/TokenLanguageFilter.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

// Empty text passes for any script, because all_of holds on an empty range.
bool writtenIn(Script script, const std::string& text) {
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(text);
    return std::all_of(scalars.begin(), scalars.end(), [&](char32_t c) { return scriptAdmits(script, c); });
}

}  // namespace

const std::set<std::int64_t>& TdtDecoderV3::englishBlocklistIds() {
    static const std::set<std::int64_t> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
                                            4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
                                            3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

void TdtDecoderV3::tokenLanguageFilter(std::int64_t& label, float& score, const std::optional<std::vector<std::int64_t>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits, std::optional<Language> language,
                                       const Vocabulary* vocabulary, std::int64_t blankId) {
    // A blank is left alone, so the filter cannot turn a blank into a token.
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits || topKIds->empty() || vocabulary->empty()) return;
    const auto piece = vocabulary->find(static_cast<int>(label));
    if (piece == vocabulary->end()) return;
    const std::string text = replacingWordMarks(piece->second, "");
    const Script wanted = script(*language);
    // A piece already in the wanted script keeps the model's own confidence.
    if (text.empty() || writtenIn(wanted, text)) return;
    std::vector<int> ids(topKIds->begin(), topKIds->end());
    const auto best = TokenLanguageFilter::filterTopK(ids, *topKLogits, *vocabulary, wanted);
    if (!best) return;
    label = best->first;
    // clamp would let a NaN through, so a non-finite score becomes 0 first.
    score = std::isfinite(best->second) ? std::clamp(best->second, 0.0f, 1.0f) : 0.0f;
}

void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score, const std::optional<std::vector<std::int64_t>>& topKIds,
                                         const std::optional<std::vector<float>>& topKLogits, const Vocabulary* vocabulary,
                                         std::int64_t blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label) || !topKIds || !topKLogits || !vocabulary) return;
    // Ids and logits are paired by index, so only the length they share can be searched.
    const std::size_t n = std::min(topKIds->size(), topKLogits->size());
    if (n == 0) return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t id = (*topKIds)[i];
        if (id == blankId || blocklist.contains(id)) continue;
        const auto piece = vocabulary->find(static_cast<int>(id));
        if (piece == vocabulary->end() || !writtenIn(Script::latin, replacingWordMarks(piece->second, ""))) continue;
        // The strict comparison keeps the earlier of two equal logits.
        if (!best || (*topKLogits)[i] > (*topKLogits)[*best]) best = i;
    }
    if (!best) return;
    // The new score is a softmax over the top-K logits alone, not the whole vocabulary.
    // Subtracting the maximum keeps exp from overflowing. With logits 2, 1, 0 and the second
    // chosen, the terms are 1, 0.368 and 0.135, so the score is 0.368 / 1.503, about 0.245.
    const float maxLogit = *std::max_element(topKLogits->begin(), topKLogits->end());
    double sum = 0;
    for (float logit : *topKLogits) sum += std::exp(static_cast<double>(logit) - maxLogit);
    label = (*topKIds)[*best];
    score = sum > 0 ? static_cast<float>(std::exp(static_cast<double>((*topKLogits)[*best]) - maxLogit) / sum) : 0.0f;
}

}  // namespace nimbrel
