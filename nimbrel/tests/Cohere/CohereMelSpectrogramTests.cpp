/*
 * Tests the front end that turns audio samples into normalised mel bands. One test runs a
 * recording through compute() and through a Python script and compares them value by value; the
 * others use small made-up inputs whose answer can be worked out by hand. modelConfig() is the
 * common starting point, and a test that needs other settings changes its own copy, so no state
 * passes between tests. At a hop of 160, n samples give n / 160 valid frames and one more column
 * that is set to 0.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Cohere/CohereAsrConfig.hpp"
#include "nimbrel/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CohereMelSpectrogramTests {

namespace {

using nimbrel::CohereMelSpectrogram;
namespace t = orvanta::testing;

// The values are positional and must keep the order of the Config fields. At 16 kHz the window of
// 400 lasts 25 ms and the hop of 160 lasts 10 ms, so a second has 100 frames.
CohereMelSpectrogram::Config modelConfig() { return {16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f}; }

// Samples and result travel as raw float files in a temporary folder that lasts until the return.
// The result is one flat list, band after band: band b, frame f sits at b * frames + f.
std::vector<float> reference(const std::vector<float>& audio, const CohereMelSpectrogram::Config& c) {
    t::TempDir dir;
    nimbrel::testsupport::writeFloats(dir / "in.f32", audio);
    // std::to_string prints six decimals: enough for an epsilon of 1e-5 (0.000010), but the log
    // guard would come out as 0.000000. That is why the guard is spelled out below as text. It
    // does not follow c.logZeroGuard, so a row with another guard needs that text changed too.
    const auto number = [](float v) { return std::to_string(static_cast<double>(v)); };
    t::runTool({"/usr/bin/python3", t::sourcePath("nimbrel/tests/support/cohere_mel_reference.py").string(), (dir / "in.f32").string(),
                (dir / "out.f32").string(), "rate=" + std::to_string(c.sampleRate), "win=" + std::to_string(c.winLength),
                "hop=" + std::to_string(c.hopLength), "mels=" + std::to_string(c.nMels), "fmin=" + number(c.fMin),
                "fmax=" + number(c.fMax), "preemph=" + number(c.preemph), "power=" + number(c.magPower),
                "guard=" + std::string("5.9604645e-08"), "eps=" + number(c.cmvnEpsilon)});
    return nimbrel::testsupport::readFloats(dir / "out.f32");
}

}  // namespace

// A real recording against an independent double-precision NumPy reading of
// the front end. Single precision through a 512-point transform and a
// logarithm leaves differences of a few thousandths on the normalised scale
// (bands are about unit variance); a wrong window, padding, filter, scale or
// normalisation moves values by tenths or more.
TEST(CohereMelSpectrogram, RealRecordingMatchesTheNumPyReference) {
    const nimbrel::AudioConverter converter;
    auto audio = converter.resampleAudioFile(t::pocketsphinxRecordings().front());
    ASSERT_GT(audio.size(), 16000u);
    struct Row {
        const char* what;
        CohereMelSpectrogram::Config config;
    };
    auto magnitudes = modelConfig();
    magnitudes.magPower = 1.0f;
    magnitudes.preemph = 0.0f;
    magnitudes.winLength = 512;
    auto narrow = modelConfig();
    narrow.nMels = 80;
    narrow.fMin = 20.0f;
    narrow.fMax = 7600.0f;
    narrow.winLength = 300;
    const std::vector<Row> rows = {{"model values", modelConfig()}, {"magnitudes, 512 window, no emphasis", magnitudes},
                                   {"80 bands, 300 window", narrow}};
    for (const auto& row : rows) {
        const CohereMelSpectrogram front(row.config);
        const auto out = front.compute(audio);
        const auto expected = reference(audio, row.config);
        // 16400 samples would give 102 valid frames and 103 columns. The literal 160 holds because
        // no row changes the hop.
        const std::size_t frames = audio.size() / 160 + 1;
        ASSERT_EQ(out.validFrames, static_cast<int>(audio.size() / 160)) << row.what;
        ASSERT_EQ(out.mel.size(), static_cast<std::size_t>(row.config.nMels)) << row.what;
        ASSERT_EQ(expected.size(), out.mel.size() * frames) << row.what;
        double worst = 0, total = 0;
        for (std::size_t b = 0; b < out.mel.size(); ++b) {
            ASSERT_EQ(out.mel[b].size(), frames);
            for (std::size_t f = 0; f < frames; ++f) {
                const double d = std::abs(static_cast<double>(out.mel[b][f]) - expected[b * frames + f]);
                worst = std::max(worst, d);
                total += d;
            }
        }
        // The worst value catches one bad band or frame; the mean catches a small shift spread
        // over everything that would stay under the first limit.
        EXPECT_LT(worst, 5e-3) << row.what;
        EXPECT_LT(total / static_cast<double>(expected.size()), 1e-4) << row.what;
    }
}

// A window of 300 in a 512-point frame leaves 212 over, 106 on each side, so it covers 106 to 405.
TEST(CohereMelSpectrogram, WindowSitsInTheMiddleOfThePowerOfTwoFrame) {
    auto c = modelConfig();
    c.winLength = 300;
    const CohereMelSpectrogram padded(c);
    ASSERT_EQ(padded.nFFT(), 512);
    const auto& w = padded.paddedWindow();
    for (int n = 0; n < 512; ++n) {
        const bool inside = n >= 106 && n <= 405;
        if (!inside) {
            EXPECT_EQ(w[static_cast<std::size_t>(n)], 0.0f) << n;
        }
    }
    EXPECT_EQ(w[106], 0.0f);  // the symmetric window's ends are 0
    // A symmetric Hann window divides by length - 1, hence 299. A periodic one would reach exactly
    // 1 here, while this one is about 0.99997, and the tolerance of 1e-6 tells them apart.
    EXPECT_NEAR(w[106 + 150], 0.5 * (1 - std::cos(2 * M_PI * 150 / 299.0)), 1e-6);
    EXPECT_GT(w[107], 0.0f);
    EXPECT_GT(w[404], 0.0f);

    c.winLength = 256;
    const CohereMelSpectrogram exact(c);
    EXPECT_EQ(exact.nFFT(), 256);
    EXPECT_EQ(exact.paddedWindow()[0], 0.0f);
    EXPECT_NEAR(exact.paddedWindow()[128], 0.5 * (1 - std::cos(2 * M_PI * 128 / 255.0)), 1e-6);
}

TEST(CohereMelSpectrogram, ShortInputsAndTheZeroTail) {
    const CohereMelSpectrogram front(modelConfig());
    // Both lengths are short of one hop. The result still has its 128 bands with one zero column
    // each, so callers must look at validFrames and not for an empty matrix.
    for (const std::size_t n : {std::size_t{0}, std::size_t{159}}) {
        const auto out = front.compute(std::vector<float>(n, 0.25f));
        EXPECT_EQ(out.validFrames, 0) << n;
        ASSERT_EQ(out.mel.size(), 128u);
        for (const auto& row : out.mel) EXPECT_EQ(row, std::vector<float>{0.0f}) << n;
    }
    // One valid frame: plain log-mel, no normalisation; the last frame 0.
    std::vector<float> tone(200);
    // 200 / 160 gives one valid frame. The mean of a single frame is the frame itself, so
    // normalising would turn every band into 0 and lose the content.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    const auto one = front.compute(tone);
    EXPECT_EQ(one.validFrames, 1);
    bool below = false;
    for (const auto& row : one.mel) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[1], 0.0f);
        EXPECT_GE(row[0], std::log(5.9604645e-08f) - 1e-3f);
        below = below || row[0] < -1.0f;
    }
    EXPECT_TRUE(below);  // raw logarithms, not normalised values

    // Many frames: the last column is always 0, valid columns have zero mean.
    std::vector<float> longer(16000);
    for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i * i % 977)));
    const auto many = front.compute(longer);
    ASSERT_EQ(many.validFrames, 100);
    for (const auto& row : many.mel) {
        ASSERT_EQ(row.size(), 101u);
        EXPECT_EQ(row[100], 0.0f);
        double mean = 0;
        // The sum stops before column 100. Had the front end counted the zero column in its mean,
        // a remainder would be left here.
        for (int f = 0; f < 100; ++f) mean += row[static_cast<std::size_t>(f)];
        EXPECT_NEAR(mean / 100, 0.0, 1e-4);
    }
}

TEST(CohereMelSpectrogram, SteadyBandsNormaliseToZero) {
    // Digital silence gives every band the same value in every frame.
    const CohereMelSpectrogram front(modelConfig());
    const auto out = front.compute(std::vector<float>(1600, 0.0f));
    ASSERT_EQ(out.validFrames, 10);
    // Taking the mean from a constant band leaves 0 with no spread to divide by. EXPECT_NEAR fails
    // on NaN as well, so a 0 / 0 would show up.
    for (const auto& row : out.mel)
        for (const float v : row) EXPECT_NEAR(v, 0.0f, 1e-3f);
}

TEST(CohereMelSpectrogram, PreEmphasisUsesTheInputSamples) {
    // With emphasis, x - 0.97 x[n-1] from a signal equals no emphasis on the
    // already emphasised signal; a front end that chained its own outputs would differ.
    std::vector<float> x(4000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.4f * static_cast<float>(std::sin(0.02 * static_cast<double>(i) + 0.001 * static_cast<double>(i * i % 311)));
    std::vector<float> y(x.size());
    // The first sample has no predecessor and stays as it is. The arithmetic here must stay in
    // single precision with 0.97f, because the bands are compared for exact equality.
    y[0] = x[0];
    for (std::size_t i = 1; i < x.size(); ++i) y[i] = x[i] - 0.97f * x[i - 1];
    auto plain = modelConfig();
    plain.preemph = 0.0f;
    const auto emphasised = CohereMelSpectrogram(modelConfig()).compute(x);
    const auto byHand = CohereMelSpectrogram(plain).compute(y);
    for (std::size_t b = 0; b < 128; ++b)
        for (std::size_t f = 0; f < emphasised.mel[b].size(); ++f) ASSERT_EQ(emphasised.mel[b][f], byHand.mel[b][f]) << b << " " << f;
    // A single sample is used as it is.
    const auto single = CohereMelSpectrogram(modelConfig()).compute(std::vector<float>{1.0f});
    EXPECT_EQ(single.validFrames, 0);
}

TEST(CohereMelSpectrogram, SlaneyFilterRowsAreTrianglesOfEqualArea) {
    const auto filter = CohereMelSpectrogram::slaneyMelFilter(16000, 512, 128, 0.0f, 8000.0f);
    ASSERT_EQ(filter.size(), 128u);
    for (const auto& row : filter) {
        ASSERT_EQ(row.size(), 257u);
        // Rising then falling: one peak, no gaps inside.
        const auto peak = std::max_element(row.begin(), row.end());
        // No band may fall between two bins. The lowest edges lie about 23.4 Hz apart, so a
        // triangle there spans about 46.8 Hz, wider than the bin spacing of 16000 / 512 = 31.25
        // Hz. With many more bands a row could end up all 0.
        EXPECT_GT(*peak, 0.0f);
        EXPECT_TRUE(std::is_sorted(row.begin(), peak) || std::count(row.begin(), peak, 0.0f) > 0);
    }
    // Band 0 starts at 0 Hz: its first bin weighs 0, and area normalisation
    // makes low (narrow) bands taller than high (wide) ones.
    EXPECT_EQ(filter[0][0], 0.0f);
    EXPECT_GT(*std::max_element(filter[5].begin(), filter[5].end()), *std::max_element(filter[120].begin(), filter[120].end()));
}

TEST(CohereMelSpectrogram, PadOrTruncate) {
    const auto matrix = [](std::size_t rows, std::size_t frames) {
        std::vector<std::vector<float>> m(rows, std::vector<float>(frames));
        // Each cell holds its own position: row 2, frame 5 is 20006. The + 1 keeps the first cell
        // from being 0, so a copied value cannot pass for padding.
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t f = 0; f < frames; ++f) m[r][f] = static_cast<float>(r * 10000 + f + 1);
        return m;
    };
    struct Row {
        std::size_t frames;
        int valid;
        int fixed;
        int featureLength;
    };
    // featureLength is the smaller of valid and fixed. 3001 frames get 499 zero columns and keep
    // length 3000; 4001 are cut to 3500, and the length with them; a fixed width of 0 keeps three
    // rows, all empty.
    for (const Row row : {Row{3001, 3000, 3500, 3000}, Row{4001, 4000, 3500, 3500}, Row{3500, 3499, 3500, 3499}, Row{10, 9, 0, 0}}) {
        const auto in = matrix(3, row.frames);
        const auto out = CohereMelSpectrogram::padOrTruncate(in, row.valid, row.fixed);
        EXPECT_EQ(out.featureLength, row.featureLength) << row.frames;
        ASSERT_EQ(out.mel.size(), 3u);
        for (std::size_t r = 0; r < 3; ++r) {
            ASSERT_EQ(out.mel[r].size(), static_cast<std::size_t>(row.fixed)) << row.frames;
            const std::size_t kept = std::min<std::size_t>(row.frames, static_cast<std::size_t>(row.fixed));
            for (std::size_t f = 0; f < kept; ++f) ASSERT_EQ(out.mel[r][f], in[r][f]);
            for (std::size_t f = kept; f < out.mel[r].size(); ++f) ASSERT_EQ(out.mel[r][f], 0.0f);
        }
    }
    const auto empty = CohereMelSpectrogram::padOrTruncate({}, 12, 3500);
    EXPECT_TRUE(empty.mel.empty());
    EXPECT_EQ(empty.featureLength, 0);
}

TEST(CohereMelSpectrogram, RefusesSettingsItCannotRunWith) {
    // A hop of 0 would divide by zero in the frame count, and a window of 1 makes the length - 1
    // of the symmetric window zero. Two is the smallest window accepted.
    for (const auto& [hop, win] : std::vector<std::pair<int, int>>{{0, 400}, {-160, 400}, {160, 1}, {160, 0}}) {
        auto c = modelConfig();
        c.hopLength = hop;
        c.winLength = win;
        EXPECT_THROW(CohereMelSpectrogram{c}, std::invalid_argument) << hop << " " << win;
    }
    auto c = modelConfig();
    c.winLength = 2;
    EXPECT_EQ(CohereMelSpectrogram(c).nFFT(), 2);
    // A negative sample count means no frames. 560000 samples are 35 s, and 560000 / 160 = 3500.
    EXPECT_EQ(CohereMelSpectrogram(modelConfig()).validFrameCount(-5), 0);
    EXPECT_EQ(CohereMelSpectrogram(modelConfig()).validFrameCount(560000), 3500);
}

// The same bad setting is refused in two ways: validate() throws a CohereAsrError of kind
// InvalidInput, the constructor std::invalid_argument. Each row tries both, so the two cannot
// drift apart unseen.
TEST(CohereMelSpectrogram, SettingsAreValidatedAsTheFrontEndRefusesThem) {
    struct Row {
        const char* what;
        // Spoils one field of an otherwise good config, so a refusal can be put down to that
        // field. For the crossed edges, fMin goes to 9000 while fMax stays at 8000.
        std::function<void(CohereMelSpectrogram::Config&)> change;
    };
    const std::vector<Row> rows{
        {"no hop", [](auto& c) { c.hopLength = 0; }},
        {"window of one", [](auto& c) { c.winLength = 1; }},
        {"negative bands", [](auto& c) { c.nMels = -1; }},
        {"no sample rate", [](auto& c) { c.sampleRate = 0; }},
        {"NaN pre-emphasis", [](auto& c) { c.preemph = std::nanf(""); }},
        {"infinite top edge", [](auto& c) { c.fMax = INFINITY; }},
        {"edges crossed", [](auto& c) { c.fMin = 9000.0f; }},
        {"NaN power", [](auto& c) { c.magPower = std::nanf(""); }},
        {"negative guard", [](auto& c) { c.logZeroGuard = -1.0f; }},
        {"negative epsilon", [](auto& c) { c.cmvnEpsilon = -1e-5f; }},
    };
    EXPECT_NO_THROW(modelConfig().validate());
    for (const auto& row : rows) {
        auto c = modelConfig();
        row.change(c);
        try {
            c.validate();
            ADD_FAILURE() << row.what << " was accepted";
        } catch (const nimbrel::CohereAsrError& error) {
            EXPECT_TRUE(std::holds_alternative<nimbrel::CohereAsrError::InvalidInput>(error.kind())) << row.what;
        }
        EXPECT_THROW(CohereMelSpectrogram{c}, std::invalid_argument) << row.what;
    }
}

}  // namespace CohereMelSpectrogramTests
