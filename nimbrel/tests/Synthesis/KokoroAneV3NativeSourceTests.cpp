/*
 * Checks the C++ source waveform and its 11-bin spectrum against a Python script run as a separate
 * process, and checks the helpers that copy arrays between float16, float32 and int32. The script
 * first writes one parameter file, which the native source tests share; after that, curves,
 * waveforms and spectra pass between the two sides as files of floats. The other tests pin exact
 * values, input limits and error texts. Tests that need different parameters change a copy in
 * memory, so the shared file stays as generated.
 */
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace kokoroAneV3NativeSourceTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const std::string referenceScript = "nimbrel/tests/support/kokoro_v3_native_source_reference.py";

// Puts the interpreter and the script path in front, so the first argument given here is the
// script's mode: `params` writes the parameter file, `run` computes a reference waveform and
// spectrum.
void runReference(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{"/usr/bin/python3", orvanta::testing::sourcePath(referenceScript).string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    orvanta::testing::runTool(args);
}

// The generated parameter file: seeded weights and a Hann-windowed DFT basis.
const std::filesystem::path& parametersFile() {
    // Both statics are set up on the first call, so the script generates the file once per process
    // and later calls return the same path. `dir` has to come before `path`, whose initializer
    // writes into it.
    static TempDir dir;
    static const auto path = [] {
        const auto file = dir / "native-source.json";
        runReference({"params", file.string()});
        return file;
    }();
    return path;
}

// Parses the file anew on each call, so a caller may edit the result without affecting other
// tests.
nlohmann::json parametersJson() {
    std::ifstream in(parametersFile());
    return nlohmann::json::parse(in);
}

std::filesystem::path writeJson(const TempDir& dir, const std::string& name, const std::string& text) {
    const auto path = dir / name;
    orvanta::testing::writeFile(path, text);
    return path;
}

// Checks both the kind and the text of the error. An exception of another type is not caught here
// and reaches GoogleTest, which fails the test.
void expectInvalid(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "expected " << text;
    } catch (const KokoroAneV3Error& error) {
        EXPECT_EQ(error.kind(), KokoroAneV3Error::Case::invalidInput);
        EXPECT_EQ(error.text(), text);
    }
}

std::vector<float> curve(std::size_t frames, const std::function<float(std::size_t)>& hz) {
    std::vector<float> values(frames);
    for (std::size_t j = 0; j < frames; ++j) values[j] = hz(j);
    return values;
}

// Brings an angle difference into -pi to pi, so that two phases on either side of the cut compare
// as close. Phases 3.141 and -3.141 differ by 6.282, which wraps to about -0.0012 and passes the
// 2e-3 limit.
float wrapped(float a) { return std::remainder(a, 2 * std::numbers::pi_v<float>); }

// The waveform and spectrum against the NumPy reading on generated curves.
// Both sides do the same single-precision steps, so only the sine, tanh and
// atan2 implementations and the order of the product's sums differ: the
// waveform agrees within 2e-5, magnitudes within 1e-4 relative, and phases
// within 2e-3 rad wherever the magnitude is above 1e-2 (below, the angle
// of a near-zero vector says nothing).
TEST(KokoroAneV3NativeSource, MatchesTheNumPyReadingOnGeneratedCurves) {
    const KokoroAneV3NativeSource source(parametersFile());
    const struct {
        const char* name;
        std::vector<float> f0;
    } cases[] = {
        {"one voiced frame", {180.0f}},
        {"glide with unvoiced stretches", curve(48, [](std::size_t j) { return j < 6 ? 0.0f : j == 6 ? 10.0f : j < 30 ? 80.0f + 9.5f * j : 4.0f; })},
        {"vibrato", curve(400, [](std::size_t j) { return 160.0f + 40.0f * std::sin(0.05f * j); })},
        {"longest curve", curve(4000, [](std::size_t j) { return j % 700 < 80 ? 0.0f : 110.0f + 0.05f * (j % 700); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::writeFloats(dir / "f0.f32", c.f0);
        const auto wave = source.waveform(c.f0);
        const auto spectrum = source.spectrum(wave);
        // The script gets our waveform along with the curve, so this file must be written before
        // the run; wave.f32 and spectrum.f32 are what it writes back.
        testsupport::writeFloats(dir / "ours.f32", wave);
        runReference({"run", parametersFile().string(), (dir / "f0.f32").string(), (dir / "wave.f32").string(),
                      (dir / "spectrum.f32").string(), (dir / "ours.f32").string()});
        const auto refWave = testsupport::readFloats(dir / "wave.f32");
        const auto refSpectrum = testsupport::readFloats(dir / "spectrum.f32");
        // Each F0 frame gives 300 samples. The sizes are asserted before the loops because these
        // index both arrays with the same position.
        ASSERT_EQ(wave.size(), 300 * c.f0.size());
        ASSERT_EQ(refWave.size(), wave.size());
        float worst = 0;
        for (std::size_t k = 0; k < wave.size(); ++k) worst = std::max(worst, std::abs(wave[k] - refWave[k]));
        EXPECT_LE(worst, 2e-5f);

        // One spectrum frame for every 5 samples and one more: 300 samples give 61 frames, and 22
        // rows of 61 make 1342 values.
        const std::size_t frames = wave.size() / 5 + 1;
        ASSERT_EQ(spectrum.size(), 22 * frames);
        ASSERT_EQ(refSpectrum.size(), spectrum.size());
        std::size_t magnitudeOff = 0, phaseOff = 0;
        // The spectrum is stored row by row: rows 0 to 10 hold the magnitudes and rows 11 to 21
        // the phases. With 61 frames, the phase of bin 2 at frame 3 is at 13 * 61 + 3 = 796.
        // Misses are counted, so a bad curve gives one failure and not thousands.
        for (std::size_t b = 0; b < 11; ++b)
            for (std::size_t t = 0; t < frames; ++t) {
                const float m = spectrum[b * frames + t], rm = refSpectrum[b * frames + t];
                // The added 1 keeps the limit from shrinking to zero for silent bins: a reference
                // of 0 allows 1e-4, a reference of 9 allows 1e-3.
                if (std::abs(m - rm) > 1e-4f * (1 + rm)) ++magnitudeOff;
                const float p = spectrum[(11 + b) * frames + t], rp = refSpectrum[(11 + b) * frames + t];
                if (rm > 1e-2f && std::abs(wrapped(p - rp)) > 2e-3f) ++phaseOff;
            }
        EXPECT_EQ(magnitudeOff, 0u);
        EXPECT_EQ(phaseOff, 0u);
    }
}

TEST(KokoroAneV3NativeSource, UnvoicedCurveGivesTheConstantNoiseLevel) {
    const KokoroAneV3NativeSource source(parametersFile());
    const auto& p = source.parameters();
    // Summed in single precision, bias first and then the weights in order, because the comparison
    // below is exact and another order could round differently.
    float level = p.linearBias;
    for (const float w : p.linearWeights) level += w * (0.033333335f * 0.01f);
    // A frame counts as unvoiced up to and including 10 Hz, and negative values do too, so all
    // five frames must give the same level.
    const auto wave = source.waveform(std::vector<float>{0.0f, 10.0f, -3.0f, 9.99f, 10.0f});
    ASSERT_EQ(wave.size(), 1500u);
    for (const float v : wave) ASSERT_EQ(v, std::tanh(level));
}

TEST(KokoroAneV3NativeSource, OneFrameUsesThatFrameForEverySample) {
    // One voiced frame: the phase of sample k is the frame's phase for every
    // k, so the waveform is constant too (no ramp across the frame).
    const KokoroAneV3NativeSource source(parametersFile());
    const auto wave = source.waveform(std::vector<float>{220.0f});
    ASSERT_EQ(wave.size(), 300u);
    for (const float v : wave) ASSERT_EQ(v, wave.front());
}

TEST(KokoroAneV3NativeSource, RefusesCurvesAndWaveformsOutsideItsLimits) {
    const KokoroAneV3NativeSource source(parametersFile());
    // 4000 frames is the longest curve accepted, and 4000 * 300 samples is 1,200,000.
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 150.0f)).size(), 1'200'000u);
    const std::vector<std::vector<float>> badCurves{{}, std::vector<float>(4001, 150.0f), {100.0f, nan}, {inf}, {-inf, 1.0f}};
    for (const auto& f0 : badCurves) expectInvalid([&] { (void)source.waveform(f0); }, "Expected 1...4000 finite F0 frames");

    // A single sample is enough for one frame (1 / 5 + 1 = 1); 600 samples give 121.
    EXPECT_EQ(source.spectrum(std::vector<float>{0.25f}).size(), 22u);
    EXPECT_EQ(source.spectrum(std::vector<float>(600, 0.1f)).size(), 22u * 121u);
    const std::vector<std::vector<float>> badWaves{{}, {0.1f, nan}, {inf}};
    for (const auto& wave : badWaves) expectInvalid([&] { (void)source.spectrum(wave); }, "Expected finite nonempty waveform");
}

TEST(KokoroAneV3NativeSource, OuterBinsHaveNoImaginaryPart) {
    // `auto` makes a copy here, which is needed because the source object lives only until the end
    // of this statement.
    auto parameters = KokoroAneV3NativeSource(parametersFile()).parameters();
    // Imaginary rows 0 and 10 full of ones would give a non-zero angle if used.
    for (std::size_t c = 0; c < 20; ++c) parameters.imagBasis[c] = parameters.imagBasis[200 + c] = 1.0f;
    const KokoroAneV3NativeSource source(parameters);
    std::vector<float> wave(200);
    // The sine stays within 0.3, so the offset keeps the first 100 samples at 0.2 or more and the
    // rest at -0.2 or less. Bin 0 thus sees sums of both signs.
    for (std::size_t k = 0; k < wave.size(); ++k) wave[k] = 0.3f * std::sin(0.7f * k) + (k < 100 ? 0.5f : -0.5f);
    const auto spectrum = source.spectrum(wave);
    const std::size_t frames = wave.size() / 5 + 1;
    int positive = 0, negative = 0;
    // With no imaginary part the angle can only be 0 or pi, by the sign of the real part. The
    // comparison is exact: -0 passes as 0, but -pi is reported.
    for (const std::size_t b : {0u, 10u})
        for (std::size_t t = 0; t < frames; ++t) {
            const float magnitude = spectrum[b * frames + t];
            const float phase = spectrum[(11 + b) * frames + t];
            if (phase == 0.0f) ++positive;
            else if (phase == std::numbers::pi_v<float>) ++negative;
            else ADD_FAILURE() << "bin " << b << " frame " << t << " phase " << phase << " magnitude " << magnitude;
        }
    EXPECT_GT(positive, 0);
    EXPECT_GT(negative, 0);
}

TEST(KokoroAneV3NativeSource, ParameterFileChecks) {
    TempDir dir;
    const auto base = parametersJson();
    // Each variant starts from a fresh copy of the generated parameters, so changes do not add up
    // from case to case.
    const auto variant = [&](const std::function<void(nlohmann::json&)>& change) {
        auto json = base;
        change(json);
        return json.dump();
    };
    // Accepted: an extra member is ignored.
    EXPECT_NO_THROW(KokoroAneV3NativeSource(writeJson(dir, "extra.json", variant([](auto& j) { j["version"] = 3; }))));

    // One value more or less than 9 weights or 220 basis values is refused. 1e39 is a valid double
    // and parses, but it lies above the largest float, about 3.4e38.
    const struct {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    } refused[] = {
        {"8 weights", [](auto& j) { j["linear_weights"].erase(0); }},
        {"221 real values", [](auto& j) { j["real_basis"].push_back(0.0); }},
        {"219 imaginary values", [](auto& j) { j["imag_basis"].erase(0); }},
        {"bias beyond float", [](auto& j) { j["linear_bias"] = 1e39; }},
        {"basis value beyond float", [](auto& j) { j["imag_basis"][5] = -1e39; }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto path = writeJson(dir, std::string(c.name) + ".json", variant(c.change));
        // The braces matter: `KokoroAneV3NativeSource(path);` as a statement would declare a new
        // variable named `path` and not read the file.
        expectInvalid([&] { KokoroAneV3NativeSource{path}; }, "Invalid native source parameters");
    }

    // Decoding and reading failures are not parameter errors: they pass on.
    const struct {
        const char* name;
        std::string text;
    } undecodable[] = {
        {"text for a number", variant([](auto& j) { j["linear_bias"] = "0.1"; })},
        {"missing member", variant([](auto& j) { j.erase("imag_basis"); })},
        {"not JSON", "{\"linear_weights\": ["},
    };
    for (const auto& c : undecodable) {
        SCOPED_TRACE(c.name);
        const auto path = writeJson(dir, std::string(c.name) + ".json", c.text);
        // Wrong type, missing member and broken syntax raise different exceptions of the JSON
        // library, all derived from this one.
        EXPECT_THROW(KokoroAneV3NativeSource{path}, nlohmann::json::exception);
    }
    EXPECT_THROW(KokoroAneV3NativeSource{dir / "absent.json"}, std::filesystem::filesystem_error);
}

TEST(KokoroAneV3Arrays, ConvertingCopiesKeepLinearOrder) {
    // 65504 is the largest finite float16. 0.333 has no exact float16 form, so the values read
    // back are compared with the rounded ones.
    const std::vector<float> values{1.0f, -2.5f, 0.333f, 65504.0f, 1e-3f, 7.0f};
    const auto single = KokoroAneV3Arrays::float32Array({2, 3}, values);
    // Only the element count has to match, not the rank: [2, 3] goes into [1, 2, 3].
    const auto half = KokoroAneV3Arrays::float16Array({1, 2, 3}, single);
    EXPECT_EQ(half.dataType(), ml::MLMultiArrayDataType::float16);
    EXPECT_EQ(half.shape(), (std::vector<std::int64_t>{1, 2, 3}));
    const auto back = KokoroAneV3Arrays::readFloats(half);
    ASSERT_EQ(back.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(back[i], static_cast<float>(orvanta::platform::signal::Float16(values[i])));

    // int32 to float32 goes element by element.
    const std::vector<std::int32_t> ints{3, -4, 5, 600};
    const auto fromInts = KokoroAneV3Arrays::float32Array({4}, KokoroAneV3Arrays::int32Array({2, 2}, ints));
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(fromInts), (std::vector<float>{3, -4, 5, 600}));

    // A strided view (every other column of a [2, 4] array) reads in logical order.
    const auto wide = KokoroAneV3Arrays::float32Array({2, 4}, std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7});
    // Strides count elements, so item (r, c) sits at 4r + 2c, which picks 0, 2, 4 and 6 from the
    // eight values.
    const ml::MLMultiArray view(wide.storageOwner(), wide.dataPointer(), {2, 2}, ml::MLMultiArrayDataType::float32, {4, 2});
    EXPECT_FALSE(KokoroAneV3Arrays::isContiguous(view));
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(view), (std::vector<float>{0, 2, 4, 6}));
    EXPECT_EQ(KokoroAneV3Arrays::readFloats(KokoroAneV3Arrays::float16Array({4}, view)), (std::vector<float>{0, 2, 4, 6}));

    // Dimensions of size 1 are not tested for their stride.
    const ml::MLMultiArray oddUnitStride(wide.storageOwner(), wide.dataPointer(), {1, 4}, ml::MLMultiArrayDataType::float32, {99, 1});
    EXPECT_TRUE(KokoroAneV3Arrays::isContiguous(oddUnitStride));
}

TEST(KokoroAneV3Arrays, MismatchedCountsAreThrownNotCopied) {
    const std::vector<float> five(5, 1.0f);
    const std::vector<std::int32_t> three{1, 2, 3};
    EXPECT_THROW(KokoroAneV3Arrays::float32Array({2, 3}, five), std::invalid_argument);
    EXPECT_THROW(KokoroAneV3Arrays::float16Array({2, 3}, five), std::invalid_argument);
    EXPECT_THROW(KokoroAneV3Arrays::int32Array({4}, three), std::invalid_argument);
    // An empty shape has a product of 1, so exactly one value fits it.
    EXPECT_NO_THROW(KokoroAneV3Arrays::float32Array({}, std::vector<float>{2.0f}));
    const auto source = KokoroAneV3Arrays::float32Array({5}, five);
    // The count check also holds when the source is an array: 5 elements do not fill 6 places.
    EXPECT_THROW(KokoroAneV3Arrays::float16Array({2, 3}, source), std::invalid_argument);
    EXPECT_THROW(KokoroAneV3Arrays::float32Array({1, 6}, source), std::invalid_argument);
}

}  // namespace kokoroAneV3NativeSourceTests
