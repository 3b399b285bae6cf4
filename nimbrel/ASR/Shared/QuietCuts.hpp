#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace nimbrel::QuietCuts {

// Default length of the frames whose energy is compared: 10 ms at 16 kHz.
inline constexpr std::size_t frameSamples = 160;

// The start of the `frame`-long stretch in [from, to), stepped by `frame`
// from `from`, with the least energy; the earliest on a tie, `from` when no
// whole frame fits.
std::size_t quietestCut(std::span<const float> samples, std::size_t from, std::size_t to,
                        std::size_t frame = frameSamples);

// What to do with the last stretch of a long recording.
enum class Tail {
    asItFalls,  // cut near each window's end; the remainder is whatever is left
    balanced,   // once the rest fits two windows, cut near its middle instead
};

// Ascending cut points splitting `samples` into windows of at most
// `maxWindow` samples (none when it fits one). Cuts lie a whole number of
// `frame`s after the previous one (so a front end with that frame drops
// nothing at a window's end). Each is the quietest frame in the last
// `searchSpan` samples of the window's longest possible reach; with
// Tail::balanced, once the rest is at most 2 x maxWindow - searchSpan, the
// last cut is looked for in the `searchSpan` samples around its middle, so
// every window of a split recording holds at least
// (maxWindow - searchSpan) / 2 - frame samples.
// Throws std::invalid_argument unless 2 x frame <= searchSpan <= maxWindow / 2.
std::vector<std::size_t> plan(std::span<const float> samples, std::size_t maxWindow, std::size_t searchSpan,
                              Tail tail = Tail::asItFalls, std::size_t frame = frameSamples);

}  // namespace nimbrel::QuietCuts
