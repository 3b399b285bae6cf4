/*
 * These helpers size and cut token spans, estimate the pauses in each, measure the pauses in audio
 * and join audio chunks. The bound from maxSpanTokens has the form chunks takes as its maximum,
 * and the runs found by speechRuns are what innerPauseCount counts gaps between. Positions from
 * textPausePositions are fractions of the text, which spanPauseAllowances maps onto spans by their
 * share of the tokens. No function keeps state between calls; the two that modify data do so
 * through the vector passed in.
 */
#include "nimbrel/TTS/Orbenne/OrbenneContinuation.hpp"

#include "nimbrel/TTS/Orbenne/OrbenneConstants.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace nimbrel::OrbenneContinuation {

namespace {

using C = OrbenneConstants;

// (peak · 10^(floor/20))², the speech threshold's mean square, as a share of peak².
const float kPauseFloorPowerRatio = static_cast<float>(std::pow(10.0, C::pauseFloorDb / 10.0));

// Shortest stretch of windows counted as speech.
constexpr double kMinimumSpeechRunSeconds = 0.05;

}  // namespace

// Takes the smallest of three limits: free encoder slots, the fixed span maximum and, with a
// usable reference, the frame budget divided by the reference's frames per token. A higher speed
// needs fewer frames per token, so it raises the last limit.
int maxSpanTokens(int promptFrames, int promptTokenCount, double speed) {
    // One slot of the encoder input is the pad.
    double limit = std::min(C::maxTokens - 1 - static_cast<double>(promptTokenCount),
                            static_cast<double>(C::continuationSpanTokens));
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / promptTokenCount;
        // For example, 450 frames over 75 tokens is 6 per token, so at speed 1.0 the limit is 468
        // / 6 = 78, below the fixed 102.
        limit = std::min(limit, std::floor(speed * C::continuationSpanFrameBudget / framesPerToken));
    }
    // A reference of 255 tokens or more leaves no slot and gives zero or a negative limit; the
    // floor of 1 keeps the result valid for chunks.
    return static_cast<int>(std::max(limit, 1.0));
}

// Works greedily from the left, aiming each cut at an even share of what remains. With 10 ids, a
// maximum of 4 and no boundaries, the cuts fall at 3 and 7, giving spans of 3, 4 and 3.
std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds, int maxTokens,
                                              const TokenIdSet& boundaryTokenIds) {
    if (maxTokens <= 0) throw std::invalid_argument("span maximum must be positive");
    const std::int64_t n = static_cast<std::int64_t>(tokenIds.size());
    const std::int64_t a = maxTokens;
    std::vector<std::vector<std::int64_t>> spans;
    if (n == 0) return spans;
    if (n <= a) {
        spans.emplace_back(tokenIds.begin(), tokenIds.end());
        return spans;
    }
    // Rounded up, this is the fewest spans that can hold all ids; the range limits below keep that
    // count achievable.
    const std::int64_t count = (n + a - 1) / a;
    // Boundaries are sought up to a quarter of the maximum on either side of the even split, such
    // as 25 tokens for 102.
    const std::int64_t w = a > 3 ? a / 4 : 1;
    std::int64_t start = 0;
    for (std::int64_t i = 0; i + 1 < count; ++i) {
        const std::int64_t remaining = count - i;
        // Recomputed from the current start, so a cut moved to reach a boundary is evened out over
        // the remaining spans.
        const auto ideal =
            start + static_cast<std::int64_t>(std::round(static_cast<double>(n - start) / static_cast<double>(remaining)));
        const std::int64_t after = remaining - 1;
        // A cut before lo would leave more than the later spans can hold, or make this one empty.
        const std::int64_t lo = std::max(start + 1, n - a * after);
        // A cut past hi would leave a later span without a token or make this one exceed the
        // maximum.
        const std::int64_t hi = std::min(n - after, start + a);
        std::int64_t cut = -1;
        for (std::int64_t p = std::max(lo, ideal - w); p <= std::min(ideal + w, hi); ++p) {
            if (!boundaryTokenIds.contains(tokenIds[static_cast<std::size_t>(p - 1)])) continue;
            // The strict comparison keeps the earlier of two boundaries equally far from the
            // ideal.
            if (cut < 0 || std::llabs(p - ideal) < std::llabs(cut - ideal)) cut = p;
        }
        if (cut < 0) cut = std::min(hi, std::max(lo, ideal));
        spans.emplace_back(tokenIds.begin() + start, tokenIds.begin() + cut);
        start = cut;
    }
    spans.emplace_back(tokenIds.begin() + start, tokenIds.end());
    return spans;
}

int expectedPauseCount(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                       const TokenIdSet& boundaryTokenIds) {
    // Trimming looks at boundary ids alone, so a pause id that is also a boundary id is dropped
    // here, unlike in endsWithPausePunctuation.
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.contains(span[end - 1])) --end;
    return static_cast<int>(
        std::count_if(span.begin(), span.begin() + static_cast<std::ptrdiff_t>(end),
                      [&](std::int64_t id) { return pauseTokenIds.contains(id); }));
}

std::vector<double> textPausePositions(std::string_view text) {
    static const std::unordered_set<std::string_view> marks{"\u2026", "\"", "(", ")", "[", "]", "\u00AB", "\u00BB"};
    const auto characters = characterViews(text);
    const std::size_t n = characters.size();
    std::vector<double> positions;
    std::size_t i = 0;
    while (i < n) {
        const double x = static_cast<double>(i) / static_cast<double>(n);
        // Three dots are consumed together and give one position, that of the first dot; a fourth
        // dot alone adds none.
        if (i + 2 < n && characters[i] == "." && characters[i + 1] == "." && characters[i + 2] == ".") {
            positions.push_back(x);
            i += 3;
            continue;
        }
        if (marks.contains(characters[i])) positions.push_back(x);
        ++i;
    }
    return positions;
}

std::vector<int> spanPauseAllowances(std::span<const int> spanLengths, std::span<const double> positions) {
    const std::size_t s = spanLengths.size();
    std::vector<int> allowances(s, 0);
    if (s == 0) return allowances;
    std::int64_t total = 0;
    for (const int length : spanLengths) total += length;
    if (total <= 0) return allowances;
    for (const double x : positions) {
        // Scales the fraction to a token offset. With spans of 30 and 50 tokens, 0.25 becomes 20
        // and falls in the first span, 0.5 becomes 40 and falls in the second.
        const double scaled = std::trunc(x * static_cast<double>(total));
        // The last span takes any position that no running end exceeds, such as 1.0.
        std::size_t target = s - 1;
        std::int64_t end = 0;
        for (std::size_t k = 0; k < s; ++k) {
            end += spanLengths[k];
            if (static_cast<double>(end) > scaled) {
                target = k;
                break;
            }
        }
        ++allowances[target];
    }
    return allowances;
}

// Ten frames give 2560 samples; zero or negative frames empty the vector.
void fitPromptLength(std::vector<float>& samples, int frames) {
    const std::size_t target = static_cast<std::size_t>(std::max(frames, 0)) * C::hopLength;
    samples.resize(target, 0.0f);
}

bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenIdSet& pauseTokenIds,
                              const TokenIdSet& boundaryTokenIds) {
    // Stops at the first pause id from the end even if it is also a boundary id; otherwise such an
    // id would be skipped as if it were a space.
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.contains(span[end - 1]) && !pauseTokenIds.contains(span[end - 1])) --end;
    return end > 0 && pauseTokenIds.contains(span[end - 1]);
}

SpeechRuns speechRuns(std::span<const float> samples, int sampleRate) {
    SpeechRuns result;
    if (sampleRate <= 0 || samples.empty()) return result;
    // Ten milliseconds of samples, 480 at 48 kHz, and never below one so the divisions hold.
    const std::int64_t window = sampleRate < 100 ? 1 : sampleRate / 100;
    result.windowSize = window;
    if (static_cast<std::int64_t>(samples.size()) < window) return result;
    float peak = 0.0f;
    for (const float v : samples) peak = std::max(peak, std::fabs(v));
    // Silence has no peak to measure against, so it yields no runs.
    if (!(peak > 0.0f)) return result;
    // Kept as a squared amplitude so that each window's mean square compares directly, without a
    // square root.
    const float threshold = peak * peak * kPauseFloorPowerRatio;
    const auto minimumRun = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(sampleRate * kMinimumSpeechRunSeconds / static_cast<double>(window))));
    // Leftover samples that do not fill a window are ignored.
    const std::int64_t windows = static_cast<std::int64_t>(samples.size()) / window;
    std::int64_t open = -1;
    // Ends the open stretch and keeps it only if long enough. A short click is discarded, so the
    // quiet on both sides of it reads as one gap.
    auto close = [&](std::int64_t end) {
        if (open >= 0 && end - open >= minimumRun) result.runs.push_back({open, end});
        open = -1;
    };
    for (std::int64_t k = 0; k < windows; ++k) {
        double sum = 0.0;
        for (std::int64_t j = k * window; j < (k + 1) * window; ++j) {
            const double v = samples[static_cast<std::size_t>(j)];
            sum += v * v;
        }
        const bool voiced = static_cast<float>(sum / static_cast<double>(window)) > threshold;
        if (voiced && open < 0) open = k;
        if (!voiced) close(k);
    }
    // Speech that lasts to the final window has no quiet window after it and would otherwise be
    // lost.
    close(windows);
    return result;
}

// Only gaps between runs count, so silence before the first and after the last is ignored. The
// rate must be the one given to speechRuns, since gaps are measured in its windows.
int innerPauseCount(const SpeechRuns& runs, int sampleRate) {
    if (runs.runs.size() < 2) return 0;
    // Runs made by hand may carry no window size; read that as one sample.
    const std::int64_t window = std::max<std::int64_t>(runs.windowSize, 1);
    // At 48 kHz with 480-sample windows this is 8, so runs ending at 20 and starting at 28 are a
    // pause apart, but not at 27.
    const auto gap = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(std::max(sampleRate, 0) * C::pauseMinimumSeconds / static_cast<double>(window))));
    int count = 0;
    for (std::size_t k = 1; k < runs.runs.size(); ++k)
        if (runs.runs[k].lowerBound - runs.runs[k - 1].upperBound >= gap) ++count;
    return count;
}

// The output grows by the chunk's length minus the overlap. The chunk must not view the output's
// own storage, which may be reallocated here.
void appendWithCrossfade(std::span<const float> chunk, std::vector<float>& output, int crossfadeSamples) {
    if (output.empty()) {
        output.assign(chunk.begin(), chunk.end());
        return;
    }
    if (chunk.empty()) return;
    const std::size_t length = output.size();
    const std::int64_t c = std::min<std::int64_t>(
        {static_cast<std::int64_t>(chunk.size()), static_cast<std::int64_t>(length), crossfadeSamples});
    if (c < 1) {
        output.insert(output.end(), chunk.begin(), chunk.end());
        return;
    }
    const auto overlap = static_cast<std::size_t>(c);
    // The ramp below divides by overlap minus one, so a single sample is averaged instead.
    if (overlap == 1) {
        output[length - 1] = (output[length - 1] + chunk[0]) / 2.0f;
    } else {
        const float last = static_cast<float>(overlap - 1);
        for (std::size_t i = 0; i < overlap; ++i) {
            // The weight runs from 0 to 1 inclusive; for three samples it is 0, 0.5 and 1, so the
            // blend starts on the old sample and ends on the new one.
            const float w = static_cast<float>(i) / last;
            float& old = output[length - overlap + i];
            old = (1.0f - w) * old + w * chunk[i];
        }
    }
    output.insert(output.end(), chunk.begin() + static_cast<std::ptrdiff_t>(overlap), chunk.end());
}

}  // namespace nimbrel::OrbenneContinuation
