/*
 * Checks that a mel extractor which carries frames over from one window to the next gives exactly
 * the bytes of a computation from scratch. Synthetic noise is cut into zero-padded windows, a
 * separate front end computes the reference, and one extractor walks the windows in a fixed order,
 * so each result depends on the state left by the steps before it. The other tests cover which
 * frames are clear of the window's edges, and a reset between two streams driven through the whole
 * streaming manager.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"
#include "nimbrel/tests/support/UnifiedStreamingFakes.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace UnifiedMelExtractorTests {

namespace {

using nimbrel::AudioMelSpectrogram;
using nimbrel::UnifiedMelExtractor;

constexpr std::int64_t kWindow = 8 * 1280;  // 65 frames
constexpr std::int64_t kBins = 128;

// Repeatable for a given seed: the 32-bit generator wraps on overflow, its top 24 bits are scaled
// to [0, 1), and the result adds at most 0.1 either way to a slow sine of amplitude 0.3.
std::vector<float> noise(std::size_t count, std::uint32_t seed) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i)) +
                                    (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2);
    }
    return out;
}

std::shared_ptr<AudioMelSpectrogram> frontEnd() {
    // These settings must stay equal to those in reference(), because the results are compared
    // byte by byte and the smallest difference in the front end would fail every step.
    return std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(kBins), 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

// The window as the extractor's input: real samples first, zeros after.
std::vector<float> windowAt(const std::vector<float>& stream, std::int64_t start, std::int64_t valid) {
    std::vector<float> window(static_cast<std::size_t>(kWindow), 0.0f);
    // Needs valid <= kWindow and start + valid <= stream.size(); neither is checked here. With
    // valid at 0 the window stays all zeros.
    std::copy(stream.begin() + start, stream.begin() + start + valid, window.begin());
    return window;
}

// The whole window computed at once, normalised frame-major, then laid out band-major.
std::vector<float> reference(const std::vector<float>& window, std::int64_t valid) {
    AudioMelSpectrogram front(16000, static_cast<int>(kBins), 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                              AudioMelSpectrogram::LogFloorMode::additive, false);
    const std::int64_t frames = kWindow / 160 + 1;
    auto flat = front.computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(frames));
    // Forces exactly 65 * 128 = 8320 values, so the normalisation and the transposition below can
    // index every frame even if the front end returned fewer.
    flat.mel.resize(static_cast<std::size_t>(frames * kBins), 0.0f);
    // Only whole hops of real audio count as valid: 7001 samples give 43 frames, and a full window
    // gives 10240 / 160 = 64 of the 65.
    UnifiedMelExtractor::normalizePerFeature(flat.mel, frames, std::min<std::int64_t>(valid / 160, frames), kBins);
    std::vector<float> out(flat.mel.size());
    for (std::int64_t m = 0; m < kBins; ++m)
        for (std::int64_t t = 0; t < frames; ++t)
            out[static_cast<std::size_t>(m * frames + t)] = flat.mel[static_cast<std::size_t>(t * kBins + m)];
    return out;
}

void expectIdentical(const orvanta::platform::ml::MLMultiArray& mel, const std::vector<float>& expected, const std::string& what) {
    // The fatal check comes first because memcmp reads expected.size() floats from both sides. It
    // leaves only this helper, so the calling test goes on to its next step.
    ASSERT_EQ(mel.count(), static_cast<std::int64_t>(expected.size())) << what;
    EXPECT_EQ(std::memcmp(mel.data<float>(), expected.data(), expected.size() * sizeof(float)), 0) << what;
}

}  // namespace

// Windows of one stream, in the order a recogniser takes them: each must equal
// the whole window computed anew, whatever frames were taken over.
TEST(UnifiedMelExtractorStream, StreamWindowsMatchTheFullComputationBitForBit) {
    const auto stream = noise(60000, 7);
    const auto other = noise(60000, 99);
    UnifiedMelExtractor extractor(frontEnd(), kBins, kWindow);
    struct Step {
        const char* what;
        const std::vector<float>* audio;
        std::int64_t start;
        std::int64_t valid;
        bool forget = false;
    };
    // The order matters, since each step meets the frames left by the one before. A move of 1280
    // samples is 8 hops, so old frames line up with new ones; 5000 is 31.25 hops, so none do. The
    // partial windows then put zeros where the following window has real audio.
    const std::vector<Step> steps = {
        {"first window", &stream, 0, kWindow},
        {"one step on", &stream, 1280, kWindow},
        {"two steps on", &stream, 3840, kWindow},
        {"same window again", &stream, 3840, kWindow},
        {"off the frame grid", &stream, 5000, kWindow},
        {"back on the grid", &stream, 6400, kWindow},
        {"partial last window", &stream, 7680, 7001},
        {"full window over the partial one", &stream, 8960, kWindow},
        {"short partial window", &stream, 10240, 300},
        {"less than a hop", &stream, 11520, 100},
        {"nothing valid", &stream, 12800, 0},
        {"back to the start", &stream, 0, kWindow},
        {"after a restart, another stream", &other, 0, kWindow, true},
        {"its next step", &other, 1280, kWindow},
        {"window ending at the stream's end", &other, 60000 - kWindow, kWindow},
    };
    for (const auto& step : steps) {
        // The new stream starts at position 0, just like the window before it, so the start
        // position alone cannot tell the two streams apart.
        if (step.forget) extractor.forgetStream();
        const auto window = windowAt(*step.audio, step.start, step.valid);
        const auto expected = reference(window, step.valid);
        const auto [mel, length] = extractor.streamFeatures(window, step.valid, step.start);
        expectIdentical(mel, expected, step.what);
        EXPECT_EQ(length.data<std::int32_t>()[0], static_cast<std::int32_t>(std::min<std::int64_t>(step.valid / 160, 65))) << step.what;
        // The stateless entry point gives the same.
        expectIdentical(extractor.features(window, step.valid).first, expected, std::string(step.what) + " (stateless)");
    }
}

// Only frames away from the centre padding and the zero tail are the stream's own.
TEST(UnifiedMelExtractorStream, InteriorFramesAvoidThePaddedEdges) {
    UnifiedMelExtractor extractor(frontEnd(), kBins, kWindow);
    struct Case {
        std::int64_t valid;
        std::int64_t begin;
        std::int64_t end;
    };
    // Frame t reads window samples [160 t - 200, 160 t + 200).
    for (const auto& c : std::vector<Case>{{kWindow, 2, 63}, {7001, 2, 43}, {520, 2, 3}, {519, 2, 2}, {100, 2, 2}, {0, 2, 2}}) {
        // The end is exclusive. Frame 2 is the first to start inside the window, at sample 120,
        // while frame 1 would start at -40. With 7001 valid samples frame 42 ends at 6920 and
        // frame 43 at 7080, hence 43. With 519 samples even frame 2, ending at 520, does not fit,
        // and the range is empty.
        const auto [begin, end] = extractor.interiorFrames(c.valid);
        EXPECT_EQ(begin, c.begin) << c.valid;
        EXPECT_EQ(end, c.end) << c.valid;
    }
}

// A reset starts a stream whose samples sit where the last one's did: none of
// the last stream's frames may be taken over (the fake encoder checks every
// window's mel against a fresh computation).
TEST(UnifiedMelExtractorStream, AResetRecogniserTakesNoFrameOfTheLastStream) {
    namespace us = nimbrel::testsupport::unified_streaming;
    const orvanta::testing::TempDir dir;
    us::writeModelFolder(dir.path());
    auto script = std::make_shared<us::Script>();
    script->steps = {{0, 5}, {12, 6}};
    const auto models = us::Models::make(script);
    auto manager = us::loadedManager(dir.path());
    const std::vector<float> first = us::audio(60000);
    std::vector<float> second = first;
    // Same length and positions but different sample values, so a frame kept from the first stream
    // would not match the second one's audio.
    for (auto& sample : second) sample = -0.5f * sample;
    for (const std::vector<float>* samples : {&first, static_cast<const std::vector<float>*>(&second)}) {
        manager->reset();
        us::restartScript(*script, static_cast<std::int64_t>(samples->size()));
        // Set before any sample is appended, because the encoder is called while the blocks below
        // are processed.
        script->audio = *samples;
        for (std::size_t at = 0; at < samples->size(); at += 16000) {
            manager->appendAudio(us::monoBuffer(samples->data() + at, std::min<std::size_t>(16000, samples->size() - at)));
            manager->processBufferedAudio();
        }
        manager->finish();
    }
    // Without this check the test would also pass if no window had ever reached the encoder, as
    // the error list would then be empty too.
    EXPECT_GT(script->encoderCalls, 0);
    EXPECT_TRUE(script->windowErrors.empty()) << script->windowErrors.front();
}

}  // namespace UnifiedMelExtractorTests
