/*
 * Supplies the default settings and refuses unusable ones with a ProcessingFailed error that
 * quotes the offending value. The chunk lengths are judged after rounding to whole seconds, the
 * other numbers as given. validate changes nothing and stops at the first problem.
 */
#include "nimbrel/Diarizer/Core/DiarizerConfig.hpp"

#include "nimbrel/Diarizer/DiarizerError.hpp"

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

namespace nimbrel {

namespace diarizer_config_detail {

// Rounds halves away from zero. The bound of 1.0e9 keeps the cast within the int64_t range, where
// an oversized float would be undefined behaviour.
std::optional<std::int64_t> wholeSeconds(float seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e9f) return std::nullopt;
    return static_cast<std::int64_t>(std::round(seconds));
}

std::string shortest(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

[[noreturn]] void refuse(const std::string& message) { throw DiarizerError(DiarizerError::ProcessingFailed{message}); }

}  // namespace diarizer_config_detail

const DiarizerConfig& DiarizerConfig::defaultConfig() {
    static const DiarizerConfig defaults{};
    return defaults;
}

void DiarizerConfig::validate() const {
    namespace detail = diarizer_config_detail;
    // A step of zero would never leave the first chunk, a negative overlap
    // would skip audio between chunks.
    const auto chunk = detail::wholeSeconds(chunkDuration);
    const auto overlap = detail::wholeSeconds(chunkOverlap);
    // Compares the rounded lengths: an overlap of 9.5 s becomes 10 and is refused for a 10 s
    // chunk, and a chunk of 0.4 s becomes 0 and is refused too.
    if (!chunk || !overlap || *chunk < 1 || *overlap < 0 || *overlap >= *chunk)
        detail::refuse("Invalid chunk configuration: chunk duration " + detail::shortest(chunkDuration) + " s, overlap " +
                       detail::shortest(chunkOverlap) + " s");
    // Written so that NaN fails.
    for (const auto& [name, value] : {std::pair{"clusteringThreshold", clusteringThreshold}, std::pair{"minSpeechDuration", minSpeechDuration},
                                      std::pair{"minEmbeddingUpdateDuration", minEmbeddingUpdateDuration},
                                      std::pair{"minSilenceGap", minSilenceGap}, std::pair{"minActiveFramesCount", minActiveFramesCount}}) {
        // Positive infinity passes the first comparison, hence the separate test; zero is
        // accepted.
        if (!(value >= 0.0f) || std::isinf(value))
            detail::refuse(std::string("Invalid configuration: ") + name + " must be a finite number not below 0, got " + detail::shortest(value));
    }
    if (numClusters != -1 && numClusters < 1)
        detail::refuse("Invalid configuration: numClusters must be -1 (no fixed count) or at least 1, got " + std::to_string(numClusters));
}

}  // namespace nimbrel
