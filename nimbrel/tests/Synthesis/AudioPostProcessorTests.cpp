/*
 * Checks the speech filters against a SciPy reference sample by sample, then by their gain on
 * steady sines, then on constant input, very short input and de-ess amounts that are not negative.
 * The test signal and the reference results are built once, on first use, and shared as const.
 * Filters work in place, so every test hands them a copy.
 */
#include "nimbrel/TTS/Shared/AudioPostProcessor.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace audioPostProcessorTests {

using nimbrel::AudioPostProcessor;
using nimbrel::testsupport::readFloats;
using nimbrel::testsupport::writeFloats;
namespace t = orvanta::testing;

// The reference script gets this rate as the literal "24000", and the sine test's sample counts
// assume it too, so they have to change together.
constexpr float rate = 24000.0f;
constexpr float deEssDb = -6.0f;

// Rumble, voice, sibilance, an offset and a little deterministic noise.
std::vector<float> testSignal(size_t count) {
    std::vector<float> x(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        const double s = static_cast<double>(i) / rate;
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state over 2^24 give a value in [0, 1), so the noise lies in
        // [-0.05, 0.05). Unsigned wraparound and the fixed seed make it the same on every run.
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.1;
        x[i] = static_cast<float>(0.05 + 0.3 * std::sin(2 * M_PI * 40 * s) + 0.3 * std::sin(2 * M_PI * 700 * s) +
                                  0.2 * std::sin(2 * M_PI * 7500 * s) + noise);
    }
    return x;
}

// Filled by position in `reference`, so the order of the fields matters. `gains` runs by frequency
// first, with three filters for each.
struct Reference {
    std::vector<float> highpass, deess, lowpass, chain, gains;
};

// The SciPy reference (double precision) over `input`.
Reference reference(const std::vector<float>& input) {
    const t::TempDir dir;
    writeFloats(dir / "in.f32", input);
    // Only the rate and the de-ess level are passed on; the cut-offs in `filters` have to agree
    // with the script's own. std::to_string keeps six decimals, here "-6.000000".
    t::runTool({"/usr/bin/python3", t::sourcePath("nimbrel/tests/support/tts_filters_reference.py").string(),
                (dir / "in.f32").string(), (dir / "out").string(), "24000", std::to_string(deEssDb)});
    return {readFloats(dir / "out" / "highpass.f32"), readFloats(dir / "out" / "deess.f32"),
            readFloats(dir / "out" / "lowpass.f32"), readFloats(dir / "out" / "chain.f32"),
            readFloats(dir / "out" / "gains.f32")};
}

double worst(const std::vector<float>& a, const std::vector<float>& b) {
    // Vectors of different length score infinity, which fails any bound, so a truncated or empty
    // reference cannot pass on its common prefix.
    double most = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::fabs(static_cast<double>(a[i]) - b[i]));
    return most;
}

const std::vector<float>& signal() {
    static const std::vector<float> x = testSignal(4800);
    return x;
}

const Reference& scipy() {
    static const Reference r = reference(signal());
    return r;
}

using Filter = std::function<void(std::vector<float>&)>;

// `expected` is a pointer to member, so building this table at start-up does not run the script.
// The first three entries must keep the order of the script's gains, which the sine test looks up
// by index.
const struct {
    const char* name;
    Filter run;
    std::vector<float> Reference::*expected;
} filters[] = {
    {"removeRumble 80 Hz", [](auto& x) { AudioPostProcessor::removeRumble(x, rate, 80); }, &Reference::highpass},
    {"deEss 6 kHz", [](auto& x) { AudioPostProcessor::deEss(x, rate, 6000, deEssDb); }, &Reference::deess},
    {"smoothHighFrequencies 10 kHz", [](auto& x) { AudioPostProcessor::smoothHighFrequencies(x, rate, 10000); },
     &Reference::lowpass},
    {"applyTtsPostProcessing", [](auto& x) { AudioPostProcessor::applyTtsPostProcessing(x, rate, deEssDb, true); },
     &Reference::chain},
};

// Single precision against SciPy's double: samples (peak about 1) may differ
// by 5e-6, some ten times the rounding seen, small enough to tell the shelf's
// 1.414 from the exact square root of two.
TEST(AudioPostProcessor, FiltersMatchSciPyOnAGeneratedSignal) {
    for (const auto& f : filters) {
        std::vector<float> x = signal();
        f.run(x);
        EXPECT_LT(worst(x, scipy().*f.expected), 5e-6) << f.name;
    }
}

// Steady-state sine gains against SciPy's freqz of the same designs, within 0.5 %.
TEST(AudioPostProcessor, SineGainsMatchTheDesignResponses) {
    const float freqs[] = {50, 200, 1000, 4000, 8000, 11000};
    const auto& gains = scipy().gains;
    // Stops the test before the lookup below could run past the end: 6 frequencies by 3 filters
    // make 18 gains.
    ASSERT_EQ(gains.size(), std::size(freqs) * 3);
    for (size_t fi = 0; fi < std::size(freqs); ++fi) {
        for (size_t k = 0; k < 3; ++k) {
            std::vector<float> x(24000);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * freqs[fi] * static_cast<double>(i) / rate));
            std::vector<float> y = x;
            filters[k].run(y);
            // The last half second holds whole periods of every test frequency.
            double in = 0, out = 0;
            // Skipping the first 12000 samples lets the filter's start-up transient die away
            // before anything is measured.
            for (size_t i = 12000; i < x.size(); ++i) {
                in += static_cast<double>(x[i]) * x[i];
                out += static_cast<double>(y[i]) * y[i];
            }
            // Both sums cover the same samples, so the root of their ratio is the amplitude gain
            // whatever the phase shift. With fi = 2 and k = 1, gains[7] is the de-esser at 1000
            // Hz.
            const double gain = std::sqrt(out / in), expected = gains[fi * 3 + k];
            EXPECT_NEAR(gain, expected, 0.005 * expected) << filters[k].name << " at " << freqs[fi] << " Hz";
        }
    }
}

// The comparison is exact: a decaying tail after sample zero, however small, fails.
TEST(AudioPostProcessor, HighPassOfAConstantKeepsOnlySampleZero) {
    std::vector<float> x(6, 0.7f);
    AudioPostProcessor::removeRumble(x, rate, 80);
    EXPECT_EQ(x, (std::vector<float>{0.7f, 0, 0, 0, 0, 0}));
}

TEST(AudioPostProcessor, ShortInputsAreLeftAlone) {
    const struct {
        const char* name;
        std::function<void(std::vector<float>&)> run;
        // The greatest length that must come back unchanged; the loop below also tries every
        // shorter one, down to empty.
        size_t tooShort;
    } cases[] = {
        {"removeRumble", [](auto& x) { AudioPostProcessor::removeRumble(x, rate, 80); }, 1},
        {"smoothHighFrequencies", [](auto& x) { AudioPostProcessor::smoothHighFrequencies(x, rate, 10000); }, 1},
        {"deEss", [](auto& x) { AudioPostProcessor::deEss(x, rate, 6000, -6); }, 2},
    };
    for (const auto& c : cases) {
        for (size_t n = 0; n <= c.tooShort; ++n) {
            std::vector<float> x(n, 0.5f);
            for (size_t i = 0; i < n; ++i) x[i] = 0.25f * static_cast<float>(i + 1);
            const std::vector<float> before = x;
            c.run(x);
            EXPECT_EQ(x, before) << c.name << ", " << n << " samples";
        }
        // Three samples exceed every limit in the table, so a filter that did nothing at all would
        // fail here.
        std::vector<float> x{0.25f, 0.5f, 0.75f};
        c.run(x);
        EXPECT_NE(x, (std::vector<float>{0.25f, 0.5f, 0.75f})) << c.name << " acts from " << c.tooShort + 1 << " samples";
    }
}

TEST(AudioPostProcessor, ChainSkipsDeEssingUnlessTheAmountIsNegative) {
    std::vector<float> rumbleOnly = signal();
    AudioPostProcessor::removeRumble(rumbleOnly, rate, 80);
    for (float amount : {0.0f, 3.0f}) {
        std::vector<float> x = signal();
        AudioPostProcessor::applyTtsPostProcessing(x, rate, amount, false);
        EXPECT_EQ(x, rumbleOnly) << "amount " << amount;
    }
    // `expected` starts from the signal with its rumble removed, which pins the chain's order:
    // rumble first, then de-essing at 6 kHz. The false argument must leave the high-frequency
    // smoothing out, or the exact match fails.
    std::vector<float> withCut = signal(), expected = rumbleOnly;
    AudioPostProcessor::deEss(expected, rate, 6000, -3);
    AudioPostProcessor::applyTtsPostProcessing(withCut, rate, -3, false);
    EXPECT_EQ(withCut, expected);
}

}  // namespace audioPostProcessorTests
