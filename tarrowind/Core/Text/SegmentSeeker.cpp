/*
 * Turns one decoded window of tokens into timed text segments and works out where the next window
 * starts. A window judged silent is skipped before anything is cut. Otherwise the token list is
 * cut wherever two timestamp tokens stand side by side, each slice becomes a segment timed by its
 * own timestamps, and the next position comes from the last cut or from the window's full length.
 * Without such a pair the whole list becomes one segment. Positions are counted in samples,
 * segment times in seconds.
 */
#include "tarrowind/Core/Text/SegmentSeeker.hpp"

#include <algorithm>

namespace tarrowind {

namespace {

// A timestamp token's distance from timeToken times this gives seconds into the window: timeToken
// + 50 is 1.0 s.
constexpr float kSecondsPerTimeToken = 0.02F;

// The scores copied from the result describe the whole window, so segments cut from one window
// share them.
TranscriptionSegment makeSegment(const DecodingResult& result, int id, int seek, float start, float end,
                                 std::string text, std::vector<int> tokens,
                                 std::vector<std::map<int, float>> logProbs) {
    TranscriptionSegment segment;
    segment.id = id;
    segment.seek = seek;
    segment.start = start;
    segment.end = end;
    segment.text = std::move(text);
    segment.tokens = std::move(tokens);
    segment.tokenLogProbs = std::move(logProbs);
    segment.temperature = result.temperature;
    segment.avgLogprob = result.avgLogProb;
    segment.compressionRatio = result.compressionRatio;
    segment.noSpeechProb = result.noSpeechProb;
    return segment;
}

std::vector<std::map<int, float>> logProbSlice(const DecodingResult& result, std::size_t from, std::size_t to) {
    // The decoder gives one map per token; a shorter list only shortens the slice.
    const std::size_t size = result.tokenLogProbs.size();
    // Both bounds are clamped so the iterators stay inside the list: with 4 maps, 3..6 becomes
    // 3..4 and 6..9 becomes an empty slice.
    from = std::min(from, size);
    to = std::min(to, size);
    return {result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(from),
            result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace

SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(const DecodingResult& result,
                                                             const DecodingOptions& options, int allSegmentsCount,
                                                             int currentSeek, int segmentSize, int sampleRate,
                                                             int timeToken, int /*specialToken*/,
                                                             const WhisperTokenizer& tokenizer) {
    // Without a noSpeechThreshold no window is skipped. An average log probability above
    // logProbThreshold overrides the silence verdict; when that second threshold is unset, nothing
    // does.
    if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold) {
        const bool confident = options.logProbThreshold && result.avgLogProb > *options.logProbThreshold;
        if (!confident) return {currentSeek + segmentSize, std::nullopt};
    }

    const auto& tokens = result.tokens;
    const std::size_t n = tokens.size();
    const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    const int specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    auto isTimestamp = [&](std::size_t i) { return tokens[i] >= timeToken; };
    auto textOf = [&](const std::vector<int>& slice) {
        if (!options.skipSpecialTokens) return tokenizer.decode(slice);
        std::vector<int> text;
        for (int token : slice) {
            if (token < specialTokenBegin) text.push_back(token);
        }
        return tokenizer.decode(text);
    };

    bool singleTimestampEnding = false;
    bool noTimestampEnding = false;
    // The guard keeps the unsigned n - 3 from wrapping on shorter lists, for which both flags stay
    // false.
    if (n >= 3) {
        singleTimestampEnding = !isTimestamp(n - 3) && isTimestamp(n - 2) && !isTimestamp(n - 1);
        noTimestampEnding = !isTimestamp(n - 3) && !isTimestamp(n - 2) && !isTimestamp(n - 1);
    }

    std::vector<std::size_t> sliceEnds;
    // The cut falls inside the pair, so its first timestamp closes one slice and its second opens
    // the next. For [T, a, T, T, b, T, E], with T a timestamp, the pair gives end 3 and the
    // single-timestamp ending below adds 6, which leaves E out.
    for (std::size_t i = 1; i < n; ++i) {
        if (isTimestamp(i - 1) && isTimestamp(i)) sliceEnds.push_back(i);
    }

    std::vector<TranscriptionSegment> segments;
    int seek = currentSeek + segmentSize;
    if (!sliceEnds.empty()) {
        if (singleTimestampEnding) {
            std::size_t lastTimestamp = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (isTimestamp(i)) lastTimestamp = i;
            }
            sliceEnds.push_back(lastTimestamp + 1);
        } else if (noTimestampEnding) {
            sliceEnds.push_back(n);
        }
        std::size_t sliceStart = 0;
        for (std::size_t end : sliceEnds) {
            std::vector<int> slice(tokens.begin() + static_cast<std::ptrdiff_t>(sliceStart),
                                   tokens.begin() + static_cast<std::ptrdiff_t>(end));
            std::optional<int> first;
            std::optional<int> last;
            for (int token : slice) {
                if (token >= timeToken) {
                    if (!first) first = token;
                    last = token;
                }
            }
            // Every slice holds a timestamp by construction; an empty one keeps the window start.
            const float start = timeOffset + static_cast<float>(first.value_or(timeToken) - timeToken) * kSecondsPerTimeToken;
            const float stop = timeOffset + static_cast<float>(last.value_or(timeToken) - timeToken) * kSecondsPerTimeToken;
            // Decoded in its own statement because the call below moves slice away, and the
            // evaluation order of arguments is unspecified.
            std::string text = textOf(slice);
            segments.push_back(makeSegment(result, allSegmentsCount + static_cast<int>(segments.size()), currentSeek,
                                           start, stop, std::move(text), std::move(slice),
                                           logProbSlice(result, sliceStart, end)));
            sliceStart = end;
        }
        // Text running to the end of the list keeps the full-window step. Otherwise the next
        // window resumes at the closing timestamp, or at the second one of the last pair:
        // timeToken + 200 at 16000 samples per second moves the seek by 64000.
        if (!noTimestampEnding) {
            const std::size_t lastEnd = sliceEnds.back();
            const std::size_t at = singleTimestampEnding ? lastEnd - 1 : lastEnd;
            // The last slice end can be one past the list when it is the list's length.
            if (at < n) {
                const float seconds = static_cast<float>(tokens[at] - timeToken) * kSecondsPerTimeToken;
                seek = currentSeek + static_cast<int>(seconds * static_cast<float>(sampleRate));
            }
        }
    } else {
        std::optional<int> lastTimestamp;
        for (int token : tokens) {
            // Strictly greater, so a lone opening timestamp at zero does not give a zero duration;
            // the window's length is used instead.
            if (token > timeToken) lastTimestamp = token;
        }
        const float duration = lastTimestamp
                                   ? static_cast<float>(*lastTimestamp - timeToken) * kSecondsPerTimeToken
                                   : static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
        segments.push_back(makeSegment(result, allSegmentsCount, currentSeek, timeOffset, timeOffset + duration,
                                       textOf(tokens), tokens, result.tokenLogProbs));
    }
    return {seek, std::move(segments)};
}

}  // namespace tarrowind
