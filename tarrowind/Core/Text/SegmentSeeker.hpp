/*
 * Declares the contract for cutting decoded windows into segments and adding word times, along
 * with the class that fulfils it and the plain structs passed between its steps. A decoding result
 * goes in and comes back as a new seek position with segments, which can then be handed to the
 * word timing call together with alignment weights. The helper steps are const and return their
 * results by value, so data travels through arguments and return values and not through members.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ML/MLMultiArray.hpp"
#include "tarrowind/Core/Models.hpp"
#include "tarrowind/Core/WhisperTokenizer.hpp"

namespace tarrowind {

using orvanta::platform::ml::MLMultiArray;

// The next seek position and the window's segments (none when the window
// was skipped as silence).
struct SeekPointAndSegments {
    // An absolute sample position, not an offset into the window: a skipped window at 16000 with
    // size 480000 gives 496000.
    int seek = 0;
    // SegmentSeeker fills this with at least one segment for a window it does not skip, even when
    // the token list is empty, so test for a value to detect silence.
    std::optional<std::vector<TranscriptionSegment>> segments;
};

// An alignment path between token rows and audio frames.
struct AlignmentPath {
    std::vector<int> textIndices;
    std::vector<int> timeIndices;
};

struct WordDurationConstraints {
    float median = 0;
    float max = 0;
};

// A dense matrix of doubles read by the time warping (row-major).
struct AlignmentMatrix {
    // The product of the sizes must match the length of values. With shape {2, 3}, row 1, column 2
    // is values[1 * 3 + 2], the sixth entry.
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};

class SegmentSeeking {
public:
    // Lets an implementation be destroyed correctly through a pointer to this interface.
    virtual ~SegmentSeeking() = default;
    // currentSeek and segmentSize are in samples, and timeToken is the id that stands for zero
    // seconds into the window. SegmentSeeker ignores specialToken and asks the tokenizer where
    // special tokens begin.
    virtual SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                          const DecodingOptions& options, int allSegmentsCount,
                                                          int currentSeek, int segmentSize, int sampleRate,
                                                          int timeToken, int specialToken,
                                                          const WhisperTokenizer& tokenizer) = 0;
    virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, int seek, int segmentSize, const std::string& prependPunctuations,
        const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
        const TranscriptionTimings& timings) = 0;
};

// Cuts decoded windows into timed segments and times their words. Stateless.
class SegmentSeeker : public SegmentSeeking {
public:
    SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                  const DecodingOptions& options, int allSegmentsCount,
                                                  int currentSeek, int segmentSize, int sampleRate, int timeToken,
                                                  int specialToken, const WhisperTokenizer& tokenizer) override;

    // Throws WhisperError (segmentingFailed) for weights without a shape or
    // without one row per token of the segments.
    std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, int seek, int segmentSize, const std::string& prependPunctuations,
        const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
        const TranscriptionTimings& timings) override;

    // Throws WhisperError (segmentingFailed) unless the matrix has two dimensions.
    AlignmentPath dynamicTimeWarping(const AlignmentMatrix& matrix) const;
    // `trace`: (N + 1) rows of (M + 1) directions (0 diagonal, 1 up, 2 left).
    AlignmentPath backtrace(const std::vector<std::vector<std::int8_t>>& trace) const;
    // Takes its weights as a matrix of doubles, not as the MLMultiArray accepted by
    // addWordTimestamps, so a caller holding that array has to convert it first.
    std::vector<WordTiming> findAlignment(const std::vector<int>& wordTokenIds, const AlignmentMatrix& alignmentWeights,
                                          const std::vector<float>& tokenLogProbs, const WhisperTokenizer& tokenizer,
                                          const TranscriptionTimings& timings) const;
    WordDurationConstraints calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const;
    // Receives the list by value, so the caller's own copy stays as it was unless it is moved in.
    std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                  float maxDuration) const;
    std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment, const std::string& prepended,
                                              const std::string& appended) const;
    // The input segments are const; callers must use the returned list to see the word timings.
    std::vector<TranscriptionSegment> updateSegmentsWithWordTimings(const std::vector<TranscriptionSegment>& segments,
                                                                    const std::vector<WordTiming>& mergedAlignment,
                                                                    int seek, float lastSpeechTimestamp,
                                                                    float constrainedMedianDuration, float maxDuration,
                                                                    const WhisperTokenizer& tokenizer) const;
};

}  // namespace tarrowind
