/*
 * Checks how leftover audio is cut into fixed-size chunks, how shared stream state is cleared and
 * how token ids become text. A numbered ramp goes through processRemainingAudio, and the callbacks
 * copy or reject chunks so that order, padding and what stays buffered can be compared. The buffer
 * is changed in place, so a failed run and its retry work on the same one.
 */
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace streamingAsrUtilsTests {

using nimbrel::StreamingAsrUtils;

// Counts up from 1, so a real sample is never 0 and can't be mistaken for padding, and its value
// tells its position.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> samples(n);
    std::iota(samples.begin(), samples.end(), 1.0f);
    return samples;
}

TEST(StreamingAsrUtils, RemainingAudioIsPaddedAndNothingIsDropped) {
    struct Case {
        std::size_t buffered;
        std::vector<std::size_t> realPerChunk;  // samples of audio in each chunk handed over
    };
    // 5121 is two whole chunks and one sample, so the third chunk holds that sample and 2559
    // zeros. An empty buffer gives no chunk and a false result.
    const Case cases[] = {{0, {}}, {100, {100}}, {2560, {2560}}, {3000, {2560, 440}}, {5121, {2560, 2560, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffered);
        auto buffer = ramp(c.buffered);
        std::vector<std::vector<float>> chunks;
        const bool ran = StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](std::span<const float> chunk) {
            chunks.emplace_back(chunk.begin(), chunk.end());
        });
        EXPECT_EQ(ran, c.buffered > 0);
        EXPECT_TRUE(buffer.empty());
        ASSERT_EQ(chunks.size(), c.realPerChunk.size());
        std::size_t next = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            ASSERT_EQ(chunks[i].size(), 2560u);
            for (std::size_t k = 0; k < 2560; ++k) {
                // For 3000 samples the second chunk starts at next = 2560, so its sample 0 must be
                // 2561 and its sample 440 must be 0.
                const float expected = k < c.realPerChunk[i] ? static_cast<float>(next + k + 1) : 0.0f;
                ASSERT_EQ(chunks[i][k], expected) << "chunk " << i << " sample " << k;
            }
            next += c.realPerChunk[i];
        }
        EXPECT_EQ(next, c.buffered) << "every buffered sample was transcribed";
    }
}

TEST(StreamingAsrUtils, FailedChunkStaysBufferedForARetry) {
    auto buffer = ramp(3000);
    int calls = 0;
    const auto failSecond = [&](std::span<const float>) {
        if (++calls == 2) throw std::runtime_error("encoder failed");
    };
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 2560, failSecond), std::runtime_error);
    ASSERT_EQ(buffer.size(), 440u) << "the first chunk went through, the failed one is kept unpadded";
    EXPECT_EQ(buffer.front(), 2561.0f);

    std::vector<float> retried;
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](std::span<const float> chunk) {
        retried.assign(chunk.begin(), chunk.end());
    }));
    ASSERT_EQ(retried.size(), 2560u);
    EXPECT_EQ(retried[439], 3000.0f);
    EXPECT_EQ(retried[440], 0.0f);
    // A chunk size of 0 is refused even though three samples are waiting.
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer = ramp(3), 0, [](std::span<const float>) {}), std::invalid_argument);
}

TEST(StreamingAsrUtils, ResetAndDecode) {
    std::vector<float> audio = ramp(10);
    std::vector<int> tokens{1, 2};
    int chunks = 4;
    StreamingAsrUtils::resetSharedState(audio, tokens, chunks);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(chunks, 0);

    orvanta::testing::TempDir dir;
    const auto vocab = dir.path() / "vocab.json";
    orvanta::testing::writeFile(vocab, R"({"0": "▁hello", "1": "▁wor", "2": "ld"})");
    const nimbrel::Tokenizer tokenizer(vocab);
    // Id 9 has no vocabulary entry and must add nothing to the text.
    const std::vector<int> ids{0, 1, 2, 9};
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(ids, tokenizer), "hello world");
}

}  // namespace streamingAsrUtilsTests
