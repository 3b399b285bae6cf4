/*
 * Turns the joint's duration bin index into a frame count, throwing for an index outside the table
 * instead of clamping it; an empty table rejects every index.
 */
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"

namespace nimbrel {

int TdtDurationMapping::mapDurationBin(std::int64_t index, const std::vector<int>& durationBins) {
    if (index < 0 || index >= static_cast<std::int64_t>(durationBins.size()))
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    return durationBins[static_cast<std::size_t>(index)];
}

}  // namespace nimbrel
