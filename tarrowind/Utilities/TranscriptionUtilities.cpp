/*
 * Merges partial transcriptions into one result, moves segments along the time axis, formats them
 * as lines, and compares word lists. The merge joins text and segments in input order and combines
 * timings by minimum, maximum or sum according to the field. Both word comparisons rest on
 * commonPrefixLength, so they split the second list at the same point. Both timing updates go
 * through one helper that moves the segment and its words together.
 */
#include "tarrowind/Utilities/TranscriptionUtilities.hpp"

#include <algorithm>
#include <cstdio>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "tarrowind/Tarrowind.hpp"
#include "tarrowind/Utilities/Extensions.hpp"

namespace tarrowind {

namespace {

// Canonical equivalence: equal once both are in the composed normal form.
std::string composed(const std::string& text) {
    // If ICU reports a failure the text comes back unchanged, so the comparison falls back to
    // plain byte equality.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// Compares words by normalized text alone and ignores their times: "Hello," and "hello" match.
// Counting stops at the first mismatch or at the end of the shorter list.
std::size_t commonPrefixLength(const std::vector<WordTiming>& first, const std::vector<WordTiming>& second) {
    const std::size_t count = std::min(first.size(), second.size());
    std::size_t k = 0;
    while (k < count && composed(normalized(first[k].word)) == composed(normalized(second[k].word))) ++k;
    return k;
}

std::string twoDecimals(float value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(value));
    return text;
}

}  // namespace

TranscriptionResultRef TranscriptionUtilities::mergeTranscriptionResults(
    const std::vector<TranscriptionResultRef>& results, const std::optional<std::vector<WordTiming>>& confirmedWords) {
    std::string text;
    if (confirmedWords) {
        // Confirmed words replace the results' own text and are joined without a separator, so any
        // spacing must be part of the words.
        for (const auto& word : *confirmedWords) text += word.word;
    } else {
        for (std::size_t i = 0; i < results.size(); ++i) {
            // The space is added for an absent result too: "A", absent, "B" gives "A  B" with two
            // spaces.
            if (i > 0) text += ' ';
            if (results[i]) text += results[i]->text();
        }
    }

    // From here on absent results are dropped, so the loops below can dereference without a check.
    std::vector<TranscriptionResultRef> valid;
    for (const auto& result : results) {
        if (result) valid.push_back(result);
    }

    std::vector<TranscriptionSegment> segments;
    for (std::size_t r = 0; r < valid.size(); ++r) {
        const auto list = valid[r]->segments();
        for (std::size_t s = 0; s < list.size(); ++s) {
            TranscriptionSegment copy = list[s];
            copy.id = static_cast<int>(r + s);
            segments.push_back(std::move(copy));
        }
    }

    // The first present result decides the language for the whole merge; "en" stands in when there
    // is none.
    const std::string language = valid.empty() ? std::string("en") : valid.front()->language();

    TranscriptionTimings merged;
    std::vector<TranscriptionTimings> all;
    for (const auto& result : valid) all.push_back(result->timings());
    // With no present result the timings keep their defaults, and the helpers below may rely on
    // all.front() existing.
    if (!all.empty()) {
        auto minOf = [&](double TranscriptionTimings::*field) {
            double m = all.front().*field;
            for (const auto& t : all) m = std::min(m, t.*field);
            return m;
        };
        auto maxOf = [&](double TranscriptionTimings::*field) {
            double m = all.front().*field;
            for (const auto& t : all) m = std::max(m, t.*field);
            return m;
        };
        auto sumOf = [&](double TranscriptionTimings::*field) {
            double s = 0;
            for (const auto& t : all) s += t.*field;
            return s;
        };
        using T = TranscriptionTimings;
        // The merged run starts at the earliest start, which is also the origin for the total time
        // computed below.
        merged.pipelineStart = minOf(&T::pipelineStart);
        merged.firstTokenTime = minOf(&T::firstTokenTime);
        merged.inputAudioSeconds = sumOf(&T::inputAudioSeconds);
        // Load times take the largest value rather than the sum, so a load reported by several
        // results is not counted repeatedly.
        for (auto field : {&T::modelLoading, &T::prewarmLoadTime, &T::encoderLoadTime, &T::decoderLoadTime,
                           &T::tokenizerLoadTime}) {
            merged.*field = maxOf(field);
        }
        merged.encoderSpecializationTime = 0;
        merged.decoderSpecializationTime = 0;
        // Work and run counts add up over the results, even where those ran at the same time, so a
        // sum here can exceed the elapsed time.
        for (auto field :
             {&T::audioLoading, &T::audioProcessing, &T::logmels, &T::encoding, &T::decodingInit, &T::decodingLoop,
              &T::decodingPredictions, &T::decodingFiltering, &T::decodingSampling, &T::decodingFallback,
              &T::decodingWindowing, &T::decodingKvCaching, &T::decodingWordTimestamps, &T::decodingNonPrediction,
              &T::totalAudioProcessingRuns, &T::totalLogmelRuns, &T::totalEncodingRuns, &T::totalDecodingLoops,
              &T::totalKVUpdateRuns, &T::totalTimestampAlignmentRuns, &T::totalDecodingFallbacks,
              &T::totalDecodingWindows}) {
            merged.*field = sumOf(field);
        }
        // The total is the smaller of the summed durations and the span from first start to last
        // end. Runs of 5 s from 0 and 6 s from 2 overlap: the sum is 11, the span 8, so 8 is kept.
        // Runs of 1 s from 0 and 2 s from 10 give 3, leaving out the idle gap.
        double latestEnd = all.front().pipelineStart + all.front().fullPipeline;
        for (const auto& t : all) latestEnd = std::max(latestEnd, t.pipelineStart + t.fullPipeline);
        merged.fullPipeline = std::min(sumOf(&T::fullPipeline), latestEnd - merged.pipelineStart);
    }
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), language, merged, std::nullopt);
}

namespace {

// Works on a copy and leaves the input untouched. seekDelta counts samples while timeDelta is in
// seconds, so callers must pass two values for the same shift. Word times move with the segment's,
// or they would fall outside it.
TranscriptionSegment shifted(const TranscriptionSegment& segment, int seekDelta, float timeDelta) {
    TranscriptionSegment updated = segment;
    updated.seek = segment.seek + seekDelta;
    updated.start = segment.start + timeDelta;
    updated.end = segment.end + timeDelta;
    if (updated.words) {
        for (auto& word : *updated.words) {
            word.start += timeDelta;
            word.end += timeDelta;
        }
    }
    return updated;
}

}  // namespace

TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
    // The time shift is the seconds themselves, not the samples over the rate.
    return shifted(segment, static_cast<int>(seekTime * static_cast<float>(Tarrowind::sampleRate)), seekTime);
}

// The argument type selects the unit: an int is a sample offset, a float is seconds, so 30 and
// 30.0F mean very different shifts. At 16000 samples a second, 8000 here moves the times by 0.5 s.
TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(const TranscriptionSegment& segment,
                                                                  int seekOffsetIndex) {
    return shifted(segment, seekOffsetIndex,
                   static_cast<float>(seekOffsetIndex) / static_cast<float>(Tarrowind::sampleRate));
}

std::vector<std::string> TranscriptionUtilities::formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                                bool withTimestamps) {
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (const auto& segment : segments) {
        if (withTimestamps) {
            // A segment from 0 to 1.5 s gives "[0.00 --> 1.50] " followed by its text.
            lines.push_back("[" + twoDecimals(segment.start) + " --> " + twoDecimals(segment.end) + "] " + segment.text);
        } else {
            lines.push_back(segment.text);
        }
    }
    return lines;
}

// The words come from the second list, so the matching prefix carries the second list's times and
// spelling.
std::vector<WordTiming> TranscriptionUtilities::findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                                        const std::vector<WordTiming>& second) {
    const std::size_t k = commonPrefixLength(first, second);
    return {second.begin(), second.begin() + static_cast<std::ptrdiff_t>(k)};
}

// What the second list has beyond the common prefix; the two functions together give back the
// whole second list. For "a b c" and "a b d e" the prefix is "a b" and this returns "d e". The
// prefix is never longer than either list, so the iterators stay in range, and a full match
// returns an empty list.
std::vector<WordTiming> TranscriptionUtilities::findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                                           const std::vector<WordTiming>& second) {
    const std::size_t k = commonPrefixLength(first, second);
    return {second.begin() + static_cast<std::ptrdiff_t>(k), second.end()};
}

}  // namespace tarrowind
