/*
 * Splits long recordings at quiet places so that each piece fits a window. For each cut, plan
 * works out a search range in whole frames and quietestCut picks the frame with the smallest sum
 * of squares in it. The cut becomes the next starting position, until the rest fits one window.
 */
#include "nimbrel/ASR/Shared/QuietCuts.hpp"

#include <algorithm>
#include <stdexcept>

namespace nimbrel::QuietCuts {

std::size_t quietestCut(std::span<const float> samples, std::size_t from, std::size_t to, std::size_t frame) {
    std::size_t best = from;
    double bestEnergy = -1;
    for (std::size_t start = from; start + frame <= std::min(to, samples.size()); start += frame) {
        double energy = 0;
        for (std::size_t i = start; i < start + frame; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        // A negative bestEnergy means no frame was measured yet; the strict comparison keeps the
        // earliest of equals.
        if (bestEnergy < 0 || energy < bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    return best;
}

std::vector<std::size_t> plan(std::span<const float> samples, std::size_t maxWindow, std::size_t searchSpan, Tail tail,
                              std::size_t frame) {
    // These bounds keep `first` at 1 or more below, so each pass moves position forward and the
    // loop ends.
    if (frame == 0 || searchSpan < 2 * frame || searchSpan > maxWindow / 2)
        throw std::invalid_argument("quiet cuts need a search span of two frames to half a window");
    // Offsets from the window's start, in whole frames.
    const std::size_t windowFrames = maxWindow / frame;
    const std::size_t spanFrames = searchSpan / frame;
    std::vector<std::size_t> cuts;
    std::size_t position = 0;
    while (samples.size() - position > maxWindow) {
        const std::size_t rest = samples.size() - position;
        std::size_t first = (maxWindow - searchSpan) / frame;
        std::size_t last = windowFrames;
        // A rest of up to two windows less a span: a span centred on its
        // middle keeps both parts within maxWindow, and neither tiny.
        if (tail == Tail::balanced && rest <= 2 * maxWindow - searchSpan) {
            // The second term, rounded up, is the least cut that leaves at most maxWindow behind
            // it. With frame 160, maxWindow 1600, searchSpan 480 and rest 2400: first = max(6, 5)
            // = 6 and last = min(9, 10) = 9, so the cut falls at 960, 1120 or 1280.
            first = std::max((rest / 2 - searchSpan / 2) / frame, (rest - maxWindow + frame - 1) / frame);
            last = std::min(first + spanFrames, windowFrames);
        }
        position = quietestCut(samples, position + first * frame, position + last * frame, frame);
        cuts.push_back(position);
    }
    return cuts;
}

}  // namespace nimbrel::QuietCuts
