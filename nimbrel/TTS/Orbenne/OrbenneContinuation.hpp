#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace nimbrel {

// Pure helpers with which the manager speaks text longer than one pass:
// balanced token spans cut at punctuation or spaces, pause budgets per span,
// pause counting from audio (for redraws), and the crossfade join.
namespace OrbenneContinuation {

using TokenIdSet = std::unordered_set<std::int64_t>;

// A half-open range of analysis windows.
struct WindowRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    bool operator==(const WindowRange&) const = default;
};

struct SpeechRuns {
    // Voiced stretches, in window indices, in time order.
    std::vector<WindowRange> runs;
    // Samples per analysis window.
    std::int64_t windowSize = 1;
    bool operator==(const SpeechRuns&) const = default;
};

// The largest text span (in tokens) next to a reference of that size, so that
// the pad slot fits and a span's generated frames stay within the budget; at least 1.
int maxSpanTokens(int promptFrames, int promptTokenCount, double speed);

// The ids cut into balanced spans of at most `maxTokens`, each ending just after
// a boundary id where one lies near the even split. Throws std::invalid_argument
// when `maxTokens` is not positive.
std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds, int maxTokens,
                                              const TokenIdSet& boundaryTokenIds);

// Pause ids inside the span; the trailing run of boundary ids is not counted
// (its pause falls between spans).
int expectedPauseCount(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                       const TokenIdSet& boundaryTokenIds);

// Relative positions in [0, 1) of the marks the G2P drops but speakers pause at
// ("...", "…", quotes, brackets and guillemets), by characters.
std::vector<double> textPausePositions(std::string_view text);

// Extra pauses per span: each position goes to the span it falls in.
std::vector<int> spanPauseAllowances(std::span<const int> spanLengths, std::span<const double> positions);

// Cuts or zero-pads 24 kHz samples to `frames` mel hops.
void fitPromptLength(std::vector<float>& samples, int frames);

// Whether the span ends (before trailing spaces) with a pause id.
bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                              const TokenIdSet& boundaryTokenIds);

// Stretches of at least 50 ms of 10 ms windows louder than 45 dB below the peak.
SpeechRuns speechRuns(std::span<const float> samples, int sampleRate);

// Gaps of at least 80 ms between consecutive runs.
int innerPauseCount(const SpeechRuns& runs, int sampleRate);

// Appends `chunk`, blending up to `crossfadeSamples` of its start linearly into
// the output's end.
void appendWithCrossfade(std::span<const float> chunk, std::vector<float>& output, int crossfadeSamples);

}  // namespace OrbenneContinuation

}  // namespace nimbrel
