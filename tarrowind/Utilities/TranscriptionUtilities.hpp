#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tarrowind/Core/Models.hpp"

namespace tarrowind {

struct TranscriptionUtilities {
    // One result from the results of several pieces: text (the confirmed
    // words when given, else the texts joined by a space), segments with ids
    // r + s, the first language ("en" when none), timings combined.
    static TranscriptionResultRef mergeTranscriptionResults(
        const std::vector<TranscriptionResultRef>& results,
        const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

    // The segment moved later by `seekTime` seconds (its seek by the samples).
    static TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);
    static TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, int seekOffsetIndex);

    // "[start --> end] text" (two decimals) or the text alone, per segment.
    static std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                   bool withTimestamps);

    // The entries of `second` at the leading positions where both lists hold
    // the same word once normalised (case, punctuation, hyphens, spaces).
    static std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                           const std::vector<WordTiming>& second);
    // `second` without that common prefix.
    static std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                              const std::vector<WordTiming>& second);
};

}  // namespace tarrowind
