/*
 * Checks speech recognition with CanaryManager, from its static helpers up to whole recordings.
 * The helpers that merge token lists, pick a maximum, read array elements and clean text get
 * literal inputs. The chain tests make a model folder from options, load it with CanaryModels and
 * transcribe audio in which canaryWords has coded known token ids. Ordinary ids come back as words
 * such as w100, so a lost, doubled or misplaced token shows by its number. Model folders are
 * shared between tests; managers are not.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Canary/CanaryConfig.hpp"
#include "nimbrel/ASR/Canary/CanaryManager.hpp"
#include "nimbrel/ASR/Canary/CanaryModels.hpp"
#include "nimbrel/tests/support/CanaryFixtures.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>

namespace CanaryManagerTests {

namespace {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;

std::vector<std::int32_t> englishPrompt() {
    const auto& prompt = CanaryConfig::promptEnTranscribePnc;
    return {prompt.begin(), prompt.end()};
}

// Model folders made once for the suite, by fixture options.
class CanaryChain : public ::testing::Test {
protected:
    // Folders are cached by name alone: options count only on the first call for a name, so tests
    // that share a name must pass the same options. An empty path marks a name not made yet, and
    // it stays empty if making the models throws, so a later call tries again. The static root
    // outlives the single tests.
    static fs::path folder(const std::string& name, const std::vector<std::string>& options) {
        static TempDir root;
        static std::map<std::string, fs::path> made;
        auto& path = made[name];
        if (path.empty()) path = makeCanaryModels(root.path() / name, options);
        return path;
    }

    // Loads the models again on each call, even from a shared folder. The precision must be one
    // that the options produced, as fp16 goes with precision=fp16.
    static CanaryManager manager(const std::string& name, const std::vector<std::string>& options,
                                 CanaryPrecision precision = CanaryPrecision::int4,
                                 std::vector<std::int32_t> prompt = englishPrompt()) {
        return CanaryManager(CanaryModels::load(folder(name, options), precision), std::move(prompt));
    }

    // The widest float32 set and the all-float16 set.
    static CanaryManager float32Manager() { return manager("fp32", {"precision=fp16"}, CanaryPrecision::fp16); }
    static CanaryManager float16Manager() {
        return manager("fp16-outputs", {"encoder_dtype=float16", "decoder_dtype=float16", "logits_dtype=float16"});
    }
};

// Ids start at 16 because some lower ones do not come out as words: 3 ends a window and 7 vanishes
// from the text. The fixed seed makes failures repeatable.
std::vector<int> randomWords(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> token(16, 2047);
    std::vector<int> words(count);
    for (auto& word : words) word = token(generator);
    return words;
}

std::vector<int> firstWords(const std::vector<int>& words, std::size_t count) {
    return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(count, words.size()))};
}

}  // namespace

TEST(CanaryMergeTokenStreams, JoinsAtTheLongestCommonRun) {
    struct Case {
        std::vector<int> prefix, suffix;
        int windowTokens, minMatch;
        std::vector<int> expected;
    };
    // In the first case the run 3 4 5 6 meets minMatch 4, so only 7 and 8 are appended; with
    // minMatch 5 the lists are simply joined. In the tie case 5 6 7 8 ends at index 3 of the
    // prefix and 1 2 3 4 at index 8. The first wins; in the suffix it ends at index 8, so only 10
    // is left to append.
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 5, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8}},
        // The prefix stays whole: its token after the run is kept.
        {{9, 1, 2, 3, 4, 8}, {1, 2, 3, 4, 5}, 32, 4, {9, 1, 2, 3, 4, 8, 5}},
        {{}, {1, 2}, 32, 4, {1, 2}},
        {{1, 2}, {}, 32, 4, {1, 2}},
        // Only two tokens on each side are compared.
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 2, 4, {1, 2, 3, 4, 1, 2, 3, 4}},
        // Runs of equal length: the one ending first in the tail wins.
        {{5, 6, 7, 8, 0, 1, 2, 3, 4}, {1, 2, 3, 4, 9, 5, 6, 7, 8, 10}, 32, 4, {5, 6, 7, 8, 0, 1, 2, 3, 4, 10}},
        // The run must lie in the last tokens of the prefix and the first of the suffix.
        {{1, 2, 3, 4, 9, 9, 9}, {8, 8, 8, 1, 2, 3, 4}, 3, 1, {1, 2, 3, 4, 9, 9, 9, 8, 8, 8, 1, 2, 3, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, c.windowTokens, c.minMatch), c.expected)
            << "window " << c.windowTokens << " min " << c.minMatch;
}

TEST(CanaryElementReading, ArgmaxTakesTheFirstMaximumAndSkipsNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> values;
        int expected;
    };
    // With nothing but NaN the answer falls back to index 0. A leading NaN must not block later
    // values: ordering comparisons with NaN are false, so a search that began with it would never
    // move on to 3.0 at index 2.
    const std::vector<Case> cases{{{0.5f, 2.0f, 2.0f, -1.0f}, 1}, {{nan, 1.0f, 3.0f}, 2}, {{-inf, -inf}, 0}, {{nan, nan}, 0}, {{-1.0f, -0.5f}, 1}};
    for (const auto& c : cases) {
        ml::MLMultiArray logits({1, static_cast<std::int64_t>(c.values.size())}, ml::MLMultiArrayDataType::float32);
        std::copy(c.values.begin(), c.values.end(), logits.data<float>());
        EXPECT_EQ(CanaryManager::argmax(logits), c.expected);
        ml::MLMultiArray half({1, static_cast<std::int64_t>(c.values.size())}, ml::MLMultiArrayDataType::float16);
        for (std::size_t i = 0; i < c.values.size(); ++i) half.setValue(static_cast<std::int64_t>(i), c.values[i]);
        EXPECT_EQ(CanaryManager::argmax(half), c.expected);
    }
}

TEST(CanaryElementReading, DecodesHalfPrecisionAndOtherTypesByOffset) {
    using orvanta::platform::signal::Float16;
    ml::MLMultiArray half({4}, ml::MLMultiArrayDataType::float16);
    auto* bits = half.data<Float16>();
    // 0.5, -0.25, the smallest subnormal, infinity.
    bits[0] = Float16::fromBits(0x3800);
    bits[1] = Float16::fromBits(0xB400);
    // Only the lowest fraction bit is set: 2^-14 times 2^-10 is 2^-24, the value ldexp builds
    // below. A reader that flushed subnormals would return 0.
    bits[2] = Float16::fromBits(0x0001);
    bits[3] = Float16::fromBits(0x7C00);
    const auto read = CanaryManager::floatReader(half);
    EXPECT_EQ(read(0), 0.5f);
    EXPECT_EQ(read(1), -0.25f);
    EXPECT_EQ(read(2), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(read(3)));

    ml::MLMultiArray integers({2}, ml::MLMultiArrayDataType::int32);
    integers.data<std::int32_t>()[1] = -7;
    EXPECT_EQ(CanaryManager::floatReader(integers)(1), -7.0f);
}

// Trimming must follow the dropping, since the spaces beside en and pnc become outer ones only
// then. Nothing takes a token's place, so a and b close up. A name with a bar inside is no token,
// an unclosed opening stays, and inner line breaks are kept.
TEST(CanaryText, DropsSpecialTokensAndTrimsSpacesAndTabs) {
    EXPECT_EQ(CanaryManager::withoutSpecialTokens("<|en|> hello <|pnc|>"), "hello");
    EXPECT_EQ(CanaryManager::withoutSpecialTokens("\t a<|x|>b \t"), "ab");
    EXPECT_EQ(CanaryManager::withoutSpecialTokens("<|a|b|> c"), "<|a|b|> c");
    EXPECT_EQ(CanaryManager::withoutSpecialTokens("keep\nline<|"), "keep\nline<|");
    EXPECT_EQ(CanaryManager::withoutSpecialTokens("<|endoftext|>"), "");
}

TEST_F(CanaryChain, OneWindowComesBackToTheTokenInEveryOutputPrecision) {
    const std::vector<int> words{100, 2047, 16, 7, 523, 523, 1999};
    const auto audio = canaryWords(words);
    auto wide = float32Manager();
    auto half = float16Manager();
    // Token 7 is a special token of the vocabulary: decoded, then dropped from the text.
    EXPECT_EQ(wide.transcribe(audio), "w100 w2047 w16 w523 w523 w1999");
    EXPECT_EQ(half.transcribe(audio), "w100 w2047 w16 w523 w523 w1999");
}

TEST_F(CanaryChain, SilenceAndEmptyAudioGiveNoText) {
    auto recogniser = float32Manager();
    EXPECT_EQ(recogniser.transcribe(std::vector<float>{}), "");
    EXPECT_EQ(recogniser.transcribe(std::vector<float>(16000, 0.0f)), "");
    // A first generated token of 3 ends the window at once.
    EXPECT_EQ(recogniser.transcribe(canaryWords({3, 100, 200})), "");
}

TEST_F(CanaryChain, AFullWindowIsOneWindowAndLongerAudioIsWindowed) {
    const auto words = randomWords(40, 7);
    auto recogniser = float32Manager();
    // 240000 samples: words 0 to 37, the last one cut inside the window.
    auto audio = canaryWords(words);
    // A word is 0.4 s, or 6400 samples, so 240000 samples hold 37.5 words. The half word must
    // still decode, hence 38 expected words.
    audio.resize(CanaryConfig::maxSamples);
    EXPECT_EQ(recogniser.transcribe(audio), canaryText(firstWords(words, 38)));
    // Two more words past the first window come from a second window [192000, 252800).
    EXPECT_EQ(recogniser.transcribe(canaryWords(words)), canaryText(words));
}

TEST_F(CanaryChain, ATenMinuteRecordingComesOutWholeAndInOrder) {
    // 1500 words of 0.4 s: 9,600,000 samples, fifty windows.
    const auto words = randomWords(1500, 2026);
    auto recogniser = manager("fp32", {"precision=fp16"}, CanaryPrecision::fp16);
    // Window starts are 192000 samples apart, and 9,600,000 / 192000 = 50. Neighbouring windows
    // share 48000 samples, or 7.5 words, which must be merged and not written twice.
    EXPECT_EQ(recogniser.transcribe(canaryWords(words)), canaryText(words));
}

TEST_F(CanaryChain, TheDecoderLengthComesFromTheModelAndBoundsTheTokens) {
    const auto words = randomWords(15, 3);
    {
        // Made before the manager and ended with this block, so it covers the short decoder alone.
        LogCapture capture;
        // F = 20 with the ten-token prompt: ten tokens at most, and the cut is logged.
        auto shortDecoder = manager("f20", {"positions=20"});
        EXPECT_EQ(shortDecoder.transcribe(canaryWords(words)), canaryText(firstWords(words, 10)));
        EXPECT_GE(capture.log->count("Canary decoder reached its limit of 20 positions"), 1u);
    }
    // A decoder that declares no length runs 128 positions.
    auto freeDecoder = manager("free", {"positions=free"});
    // The prompt takes ten of the 128 positions; the 118 left are far more than 15 words need.
    EXPECT_EQ(freeDecoder.transcribe(canaryWords(words)), canaryText(words));
}

TEST_F(CanaryChain, APromptAsLongAsTheDecoderOrEmptyGivesNoTokens) {
    // Twenty prompt tokens fill all 20 positions, so no place is left for a generated one.
    auto recogniser = manager("f20", {"positions=20"}, CanaryPrecision::int4, std::vector<std::int32_t>(20, 13));
    EXPECT_EQ(recogniser.transcribe(canaryWords({100, 200})), "");
    // No prompt: no state to read a first token from (position -1).
    auto unprompted = manager("f20", {"positions=20"}, CanaryPrecision::int4, {});
    EXPECT_EQ(unprompted.transcribe(canaryWords({100, 200})), "");
}

TEST_F(CanaryChain, WorksWithoutAnEncoderLengthOutput) {
    auto recogniser = manager("no-length", {"encoder_length=0", "precision=int8"}, CanaryPrecision::int8);
    EXPECT_EQ(recogniser.transcribe(canaryWords({300, 400, 500})), "w300 w400 w500");
}

TEST_F(CanaryChain, TranscribesAnAudioFile) {
    // A 16 kHz mono float WAV file, which the converter reads as it is.
    const std::vector<int> words{111, 222, 333};
    const auto samples = canaryWords(words);
    TempDir dir;
    const fs::path path = dir.path() / "words.wav";
    std::ofstream out(path, std::ios::binary);
    // Writes the value's bytes in the machine's own order, which fits WAV only on a little-endian
    // host.
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    // Format 3 is IEEE float. The next fields must agree with each other: one channel of 32 bits
    // makes 4 bytes a frame, and 16000 frames a second make 64000 bytes.
    put16(3);
    put16(1);
    put32(16000);
    put32(64000);
    put16(4);
    put16(32);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
    // Closed before it is read back, or the last bytes could still sit in the stream's buffer.
    out.close();
    auto recogniser = float32Manager();
    EXPECT_EQ(recogniser.transcribe(path), "w111 w222 w333");
}

}  // namespace CanaryManagerTests
