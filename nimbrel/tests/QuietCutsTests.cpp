#include "nimbrel/ASR/Shared/QuietCuts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace quietCutsTests {

using namespace nimbrel;
using QuietCuts::Tail;

// Loud noise, no two frames alike, nowhere silent.
std::vector<float> noise(std::size_t count) {
    std::vector<float> out(count);
    std::uint32_t state = 12345;
    for (auto& sample : out) {
        state = state * 1664525u + 1013904223u;
        sample = 0.2f + 0.8f * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
    return out;
}

TEST(QuietCuts, QuietestFrameEarliestOnATie) {
    auto audio = noise(1000);
    for (std::size_t i = 300; i < 340; ++i) audio[i] = 0.0f;  // silent frames at 300 and 320
    EXPECT_EQ(QuietCuts::quietestCut(audio, 100, 500, 20), 300u);
    // Frames step from `from`: none of 290, 310, 330 lies wholly in the silence.
    EXPECT_NE(QuietCuts::quietestCut(audio, 110, 500, 20) % 20, 0u);
    EXPECT_EQ(QuietCuts::quietestCut(audio, 0, 300, 20), QuietCuts::quietestCut(noise(1000), 0, 300, 20));
    // No whole frame in range, or past the samples' end: the range's start.
    EXPECT_EQ(QuietCuts::quietestCut(audio, 400, 410, 20), 400u);
    EXPECT_EQ(QuietCuts::quietestCut(audio, 990, 2000, 20), 990u);
}

TEST(QuietCuts, WindowsStayWithinBoundsOnTheFrameGrid) {
    constexpr std::size_t maxWindow = 1000, span = 200, frame = 10;
    const std::size_t lengths[] = {0, 999, 1000, 1001, 1010, 1500, 1799, 1800, 1801, 1990, 2000, 2001, 3333, 10007};
    for (const Tail tail : {Tail::asItFalls, Tail::balanced}) {
        for (const std::size_t length : lengths) {
            const auto audio = noise(length);
            const auto cuts = QuietCuts::plan(audio, maxWindow, span, tail, frame);
            EXPECT_EQ(cuts.empty(), length <= maxWindow) << length;
            std::size_t previous = 0;
            for (std::size_t w = 0; w <= cuts.size(); ++w) {
                const std::size_t end = w < cuts.size() ? cuts[w] : length;
                const std::size_t window = end - previous;
                const std::string label = std::to_string(length) + " window " + std::to_string(w) +
                                          (tail == Tail::balanced ? " balanced" : "");
                ASSERT_TRUE(end > previous || length == 0) << label;
                EXPECT_LE(window, maxWindow) << label;
                if (w < cuts.size()) {
                    EXPECT_EQ(window % frame, 0u) << label;
                }
                if (cuts.empty()) {
                } else if (tail == Tail::balanced) {
                    EXPECT_GE(window, (maxWindow - span) / 2 - frame) << label;
                } else if (w < cuts.size()) {
                    EXPECT_GE(window, maxWindow - span) << label;
                }
                previous = end;
            }
        }
    }
    // Off the frame grid a silence just before the centred span would leave
    // more than a window after it: the span starts late enough.
    auto edge = noise(1800);
    for (std::size_t i = 780; i < 840; ++i) edge[i] = 0.0f;
    EXPECT_EQ(QuietCuts::plan(edge, maxWindow, span, Tail::balanced, 30), (std::vector<std::size_t>{810}));
    // In silence the earliest frame of each span wins: as it falls the
    // remainder is what is left; balanced, the rest is cut near its middle.
    EXPECT_EQ(QuietCuts::plan(std::vector<float>(1001, 0.0f), maxWindow, span, Tail::asItFalls, frame),
              (std::vector<std::size_t>{800}));
    EXPECT_EQ(QuietCuts::plan(std::vector<float>(1001, 0.0f), maxWindow, span, Tail::balanced, frame),
              (std::vector<std::size_t>{400}));
}

TEST(QuietCuts, CutsFallInTheSilence) {
    constexpr std::size_t maxWindow = 1000, span = 200, frame = 20;
    auto audio = noise(2600);
    for (std::size_t i = 880; i < 900; ++i) audio[i] = 0.0f;    // in the first window's last 200 samples
    for (std::size_t i = 1660; i < 1680; ++i) audio[i] = 0.0f;  // near the middle of the 1720 after 880
    EXPECT_EQ(QuietCuts::plan(audio, maxWindow, span, Tail::balanced, frame), (std::vector<std::size_t>{880, 1660}));
    const auto plain = QuietCuts::plan(audio, maxWindow, span, Tail::asItFalls, frame);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], 880u);
    EXPECT_GE(plain[1], 1680u);  // the second silence lies before this span
}

TEST(QuietCuts, SpanMustFitTheWindow) {
    const std::vector<float> audio(100, 0.0f);
    for (const auto& [maxWindow, span, frame] : {std::tuple<std::size_t, std::size_t, std::size_t>{10, 6, 1}, {10, 1, 1}, {10, 4, 0}})
        EXPECT_THROW(QuietCuts::plan(audio, maxWindow, span, Tail::asItFalls, frame), std::invalid_argument)
            << maxWindow << " " << span << " " << frame;
    EXPECT_NO_THROW(QuietCuts::plan(audio, 10, 5, Tail::asItFalls, 1));
}

}  // namespace quietCutsTests
