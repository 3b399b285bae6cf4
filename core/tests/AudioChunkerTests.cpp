#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <vector>

#include "core/Dictation/AudioChunker.hpp"

namespace audioChunkerTests {

namespace AudioChunker = orvanta::AudioChunker;

std::vector<std::size_t> chunkLengths(const std::vector<std::vector<float>>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& chunk : chunks) out.push_back(chunk.size());
    return out;
}

// A deterministic, non-constant "noise" so windows differ only where the test says so.
std::vector<float> noiseSamples(std::size_t count) {
    std::vector<float> out(count);
    unsigned state = 12345;
    for (auto& sample : out) {
        state = state * 1103515245u + 12345u;
        sample = 0.5f + static_cast<float>((state >> 16) & 0xFF) / 1024.0f;
    }
    return out;
}

void expectLossless(const std::vector<float>& input, const std::vector<std::vector<float>>& chunks) {
    std::vector<float> joined;
    for (const auto& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(joined, input);
}

TEST(AudioChunker, CutsWhereTheRulesSay) {
    struct Case {
        const char* name;
        std::size_t length;
        int rate;
        double maxSeconds;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {"empty", 0, 16000, 12, {}},
        {"exactly the limit", 192000, 16000, 12, {192000}},
        {"limit of one second never cuts", 50000, 16000, 1, {50000}},
        {"limit below one second never cuts", 50000, 16000, 0.5, {50000}},
        // Constant amplitude: every window ties, the first one (3 s before the limit) wins.
        {"constant amplitude", 400000, 16000, 12, {144800, 144800, 110400}},
        // Limit of 2 s: the search starts 100 ms into the chunk; cut = 1600 + 800.
        {"short limit", 40000, 16000, 2, {2400, 2400, 2400, 2400, 30400}},
        // The remainder after the last cut is one sample.
        {"under the limit", 144801, 16000, 12, {144801}},
        {"nonsense limit", 1000, 16000, -3, {1000}},
    };
    for (const auto& c : cases) {
        const std::vector<float> input(c.length, 0.25f);
        const auto chunks = AudioChunker::split(input, c.rate, c.maxSeconds);
        EXPECT_EQ(chunkLengths(chunks), c.expected) << c.name;
        expectLossless(input, chunks);
    }
}

TEST(AudioChunker, KeepsTinyRemaindersAndNeverStallsAtTinyRates) {
    // One sample over the limit: the cut 3 s early leaves well under the limit.
    const std::vector<float> over(192001, 0.25f);
    EXPECT_EQ(chunkLengths(AudioChunker::split(over, 16000, 12)), (std::vector<std::size_t>{144800, 47201}));

    // Below 10 samples per second there is no window to search: cuts fall on
    // the limit, and a one-sample remainder is a chunk of its own.
    const std::vector<float> tiny(21, 0.25f);
    const auto chunks = AudioChunker::split(tiny, 5, 2);
    EXPECT_EQ(chunkLengths(chunks), (std::vector<std::size_t>{10, 10, 1}));
    expectLossless(tiny, chunks);
}

TEST(AudioChunker, CutsInTheMiddleOfTheFirstSilentWindow) {
    std::vector<float> input = noiseSamples(30 * 16000);
    for (std::size_t i = 168000; i < 176000; ++i) input[i] = 0;  // silence from 10.5 s to 11 s
    const auto chunks = AudioChunker::split(input, 16000, 12);
    ASSERT_GE(chunks.size(), 2u);
    // Windows start every 800 samples from 144000; the first one wholly in
    // the silence starts at 168000 and the cut is 800 samples later.
    EXPECT_EQ(chunks[0].size(), 168800u);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_LE(chunks[i].size(), 192000u);
    expectLossless(input, chunks);
    const auto total = std::accumulate(chunks.begin(), chunks.end(), std::size_t{0},
                                       [](std::size_t sum, const auto& chunk) { return sum + chunk.size(); });
    EXPECT_EQ(total, input.size());
}

}  // namespace audioChunkerTests
