/*
 * Copies samples into consecutive pieces. When the recording exceeds the limit, each round
 * searches the last three seconds before the limit, cuts at the centre of the window with the
 * least energy and starts the next round at that cut. It ends when the rest fits in one piece.
 */
#include "core/Dictation/AudioChunker.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace orvanta::AudioChunker {

namespace {

double windowEnergy(std::span<const float> window) {
    double sum = 0;
    for (const float sample : window) {
        const float square = sample * sample;
        sum += static_cast<double>(square);
    }
    return sum;
}

std::vector<float> copyOf(std::span<const float> piece) { return {piece.begin(), piece.end()}; }

}  // namespace

std::vector<std::vector<float>> split(std::span<const float> samples, int sampleRate, double maxSeconds) {
    std::vector<std::vector<float>> chunks;
    if (samples.empty()) return chunks;

    const double limitValue = static_cast<double>(sampleRate) * maxSeconds;
    // Nonsense limits (NaN, infinite, negative, beyond size_t) never cut.
    const bool usableLimit = sampleRate > 0 && std::isfinite(limitValue) && limitValue > 0 &&
                             limitValue < static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max());
    const auto rate = static_cast<std::size_t>(sampleRate > 0 ? sampleRate : 0);
    // Converted only once the value is known to fit, since an out-of-range conversion to an
    // integer is undefined.
    const std::size_t limit = usableLimit ? static_cast<std::size_t>(limitValue) : 0;
    if (!usableLimit || limit <= rate || samples.size() <= limit) {
        chunks.push_back(copyOf(samples));
        return chunks;
    }

    const std::size_t window = rate / 10;
    // At 16000 Hz a window is 1600 samples and the step 800, so neighbours overlap by half. A rate
    // below 20 gives step 0: the search is skipped and the cut stays at the limit.
    const std::size_t step = rate / 20;
    std::size_t start = 0;
    while (true) {
        // Never past the end: a round starts only with more than limit samples left.
        const std::size_t idealEnd = start + limit;
        const std::size_t searchBack = 3 * rate;
        std::size_t candidate = idealEnd > searchBack ? idealEnd - searchBack : 0;
        // Keeps the cut beyond start, so each round moves forward even when the limit is under
        // three seconds.
        if (candidate < start + window) candidate = start + window;

        std::size_t cut = idealEnd;
        double lowest = std::numeric_limits<double>::infinity();
        // step is at least 1 because the rate exceeds one second's worth of the limit's samples.
        for (; step > 0 && candidate + window <= idealEnd; candidate += step) {
            const double energy = windowEnergy(samples.subspan(candidate, window));
            // Strictly less: of equally quiet windows the earliest wins. A window starting at
            // 440000 with step 800 puts the cut at 440800.
            if (energy < lowest) {
                lowest = energy;
                cut = candidate + step;
            }
        }

        chunks.push_back(copyOf(samples.subspan(start, cut - start)));
        if (samples.size() - cut > limit) {
            start = cut;
            continue;
        }
        if (cut < samples.size()) chunks.push_back(copyOf(samples.subspan(cut)));
        break;
    }
    return chunks;
}

}  // namespace orvanta::AudioChunker
