/*
 * Adds up per-frame weights until they reach the threshold of 1, and sums the rows passed on the
 * way, each scaled by its weight, into one token embedding. What is left of the firing row's
 * weight starts the next token.
 */
#include "nimbrel/ASR/Paraformer/ParaformerCif.hpp"

#include "nimbrel/ASR/Paraformer/ParaformerConfig.hpp"

#include <stdexcept>

namespace nimbrel {

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                    const std::vector<float>& alphas) {
    Result result;
    const std::size_t count = encRows.size();
    if (alphas.size() < count) throw std::invalid_argument("CIF needs one weight per encoder row");
    const std::size_t d = count == 0 ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    for (const auto& row : encRows)
        if (row.size() < d) throw std::invalid_argument("CIF rows must be at least as long as the first");

    float integrator = 0.0f;
    std::vector<float> acc(d, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const float weight = alphas[i];
        const auto& row = encRows[i];
        integrator += weight;
        if (integrator < ParaformerConfig::cifThreshold) {
            for (std::size_t j = 0; j < d; ++j) acc[j] += weight * row[j];
            continue;
        }
        // The firing row is shared between two tokens. With 0.8 gathered and a weight of 0.5 the
        // sum is 1.3, so 0.2 of the row completes this token and 0.3 opens the next.
        const float carry = integrator - ParaformerConfig::cifThreshold;
        const float completing = weight - carry;
        for (std::size_t j = 0; j < d; ++j) acc[j] += completing * row[j];
        result.embeds.push_back(acc);
        result.fireFrames.push_back(static_cast<std::int64_t>(i));
        for (std::size_t j = 0; j < d; ++j) acc[j] = carry * row[j];
        integrator = carry;
    }
    // The tail counts as a silent row, so a nearly complete last token fires
    // with what it has gathered.
    integrator += ParaformerConfig::cifTailThreshold;
    // The tail adds 0.45, so about 0.55 must already be gathered for this to fire; less than that
    // is dropped.
    if (integrator >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(std::move(acc));
        result.fireFrames.push_back(static_cast<std::int64_t>(count));
    }
    return result;
}

}  // namespace nimbrel
