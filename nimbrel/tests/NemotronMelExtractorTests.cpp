#include <gtest/gtest.h>

#include "nimbrel/tests/support/FloatFiles.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nemotronMelExtractorTests {

namespace {

using nimbrel::NemotronMelExtractor;
namespace ml = orvanta::platform::ml;
namespace t = orvanta::testing;
namespace fs = std::filesystem;

// Tones, a sweep and a little noise, so every band carries energy.
std::vector<float> testSignal(std::size_t count) {
    std::vector<float> out(count);
    std::uint32_t seed = 777;
    for (std::size_t i = 0; i < count; ++i) {
        const double time = static_cast<double>(i) / 16000.0;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * time) + 0.1 * std::sin(2 * M_PI * 2500 * time) +
                                    0.05 * std::sin(2 * M_PI * (200 + 3000 * time) * time) + noise);
    }
    return out;
}

using nimbrel::testsupport::readFloats;

// The NumPy reading of the front end's recipe with this extractor's
// parameters; frame-major (frames x nMels).
std::vector<float> numpyReference(const std::vector<float>& audio, int nMels) {
    t::TempDir dir;
    {
        std::ofstream out(dir / "in.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
    }
    t::runTool({"/usr/bin/python3", t::sourcePath("nimbrel/tests/support/mel_golden.py").string(), (dir / "in.f32").string(),
                (dir / "out").string(), "rate=16000", "n_mels=" + std::to_string(nMels), "n_fft=512", "hop=160", "win=400",
                "preemph=0.97", "last=0", "floor=5.9604645e-08", "mode=additive", "periodic=0", "padding=center"});
    return readFloats(dir / "out" / "mel.f32");
}

float at(const ml::MLMultiArray& array, std::int64_t m, std::int64_t frame) {
    const std::int64_t index[] = {0, m, frame};
    return static_cast<float>(array.value(index));
}

TEST(NemotronMelExtractor, MatchesTheNumPyReferenceBinByFrame) {
    // 5000 samples: a length that is no whole number of hops.
    for (const auto& [count, bins, frames] : {std::tuple<std::size_t, int, std::int64_t>{17920, 128, 113}, {5000, 80, 32}}) {
        const std::string label = std::to_string(count) + " samples, " + std::to_string(bins) + " bins";
        const auto audio = testSignal(count);
        const NemotronMelExtractor extractor(bins);
        EXPECT_EQ(extractor.nMels, bins);
        EXPECT_EQ(extractor.hopLength, 160);
        const auto mel = extractor.melSpectrogram(audio);
        ASSERT_EQ(mel.dataType(), ml::MLMultiArrayDataType::float32);
        ASSERT_EQ(mel.shape(), (std::vector<std::int64_t>{1, bins, frames})) << label;

        const auto reference = numpyReference(audio, bins);
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(frames * bins)) << label;
        // The front end transforms in single precision and the reference in
        // double: a band's energy may differ by rounding relative to the
        // frame's strongest band, so compare energies with that allowance.
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            double largest = 0;
            for (int m = 0; m < bins; ++m)
                largest = std::max(largest, std::exp(static_cast<double>(reference[static_cast<std::size_t>(frame * bins + m)])));
            for (int m = 0; m < bins; ++m) {
                const double theirs = std::exp(static_cast<double>(reference[static_cast<std::size_t>(frame * bins + m)]));
                const double ours = std::exp(static_cast<double>(at(mel, m, frame)));
                ASSERT_LE(std::fabs(ours - theirs), 1e-4 * theirs + 2e-6 * largest)
                    << label << ": frame " << frame << " bin " << m;
            }
        }
    }
}

TEST(NemotronMelExtractor, FrameCountsFollowTheCentredFraming) {
    const NemotronMelExtractor extractor(128);
    // floor((N + 112) / 160) + 1; a full chunk gives its mel frames plus one.
    for (const auto& [count, frames] : {std::pair<std::size_t, std::int64_t>{35840, 225}, {17920, 113}, {8960, 57},
                                        {1, 1}, {47, 1}, {48, 2}, {207, 2}, {208, 3}}) {
        const auto mel = extractor.melSpectrogram(testSignal(count));
        EXPECT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, frames})) << count;
    }
    // No samples: the front end's single frame of zeros.
    const auto empty = extractor.melSpectrogram({});
    ASSERT_EQ(empty.shape(), (std::vector<std::int64_t>{1, 128, 1}));
    for (std::int64_t m = 0; m < 128; ++m) EXPECT_EQ(at(empty, m, 0), 0.0f);

    for (const std::int64_t bad : std::initializer_list<std::int64_t>{0, -128, 1025, std::int64_t{1} << 32})
        EXPECT_THROW(NemotronMelExtractor{bad}, std::invalid_argument) << bad;
}

TEST(NemotronMelExtractor, EachCallStartsAfreshSoChunksDifferOnlyAtTheirEdges) {
    const auto audio = testSignal(3 * 17920);
    const NemotronMelExtractor extractor(128);
    const auto whole = extractor.melSpectrogram(audio);
    ASSERT_EQ(whole.shape()[2], 337);

    // Repeated calls give the same tensor: no state carried over.
    const std::span<const float> second(audio.data() + 17920, 17920);
    const auto first = extractor.melSpectrogram(second);
    const auto again = extractor.melSpectrogram(second);
    ASSERT_EQ(first.count(), again.count());
    EXPECT_EQ(std::memcmp(first.dataPointer(), again.dataPointer(), first.byteCount()), 0);

    // Frame t of a chunk windows chunk samples [160t - 200, 160t + 200). Where
    // that lies inside the chunk and clear of its first sample (whose
    // pre-emphasis starts from 0), it is exactly the whole signal's frame; at
    // the edges the zero padding and the fresh filter show.
    for (int chunk = 0; chunk < 3; ++chunk) {
        const auto mel = extractor.melSpectrogram(std::span<const float>(audio.data() + chunk * 17920, 17920));
        ASSERT_EQ(mel.shape()[2], 113);
        for (std::int64_t frame = 2; frame <= 110; ++frame)
            for (std::int64_t m = 0; m < 128; ++m)
                ASSERT_EQ(at(mel, m, frame), at(whole, m, chunk * 112 + frame)) << "chunk " << chunk << " frame " << frame;
        for (const std::int64_t edge : {std::int64_t{0}, std::int64_t{112}}) {
            if ((chunk == 0 && edge == 0) || (chunk == 2 && edge == 112)) continue;  // the signal's own ends
            bool differs = false;
            for (std::int64_t m = 0; m < 128; ++m) differs = differs || at(mel, m, edge) != at(whole, m, chunk * 112 + edge);
            EXPECT_TRUE(differs) << "chunk " << chunk << " frame " << edge;
        }
    }
}

}  // namespace

}  // namespace nemotronMelExtractorTests
