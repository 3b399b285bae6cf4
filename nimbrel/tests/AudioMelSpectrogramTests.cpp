/*
 * Checks a log-mel front end against a NumPy script run as a separate process, and against counts
 * and values that can be worked out by hand. The same deterministic audio goes to both sides; the
 * script's results come back as raw float files and are compared with separate tolerances for
 * features, window and filter weights. The later tests run without the script and pin frame
 * counts, padding, the sample carried between chunks and the shape of the filterbank. Three output
 * layouts are covered: band-major flat, frame-major flat, and a nested form with a frame-count
 * rule of its own.
 */
#include <gtest/gtest.h>

#include "nimbrel/tests/support/FloatFiles.hpp"

#include <cmath>
#include <cstring>
#include <fstream>

#include "nimbrel/Shared/AudioMelSpectrogram.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace audioMelSpectrogramTests {

namespace {

using nimbrel::AudioMelSpectrogram;
namespace t = orvanta::testing;
namespace fs = std::filesystem;

// Gives the same samples on each call: two steady tones, a rising sweep and weak noise, so that
// energy is spread over many bands. The sweep's phase is 300t + 1500t² turns, so its momentary
// frequency is 300 + 3000t Hz, which is 3300 Hz after one second.
std::vector<float> testSignal(std::size_t count, double rate) {
    std::vector<float> out(count);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        const double time = static_cast<double>(i) / rate;
        // Unsigned arithmetic wraps by definition, so the fixed seed yields a repeatable sequence
        // without undefined overflow.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1); shifting and scaling brings the noise
        // to [-0.01, 0.01).
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
        out[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * time) + 0.1 * std::sin(2 * M_PI * 1000 * time) +
                                    0.05 * std::sin(2 * M_PI * (300 + 1500 * time) * time) + noise);
    }
    return out;
}

using nimbrel::testsupport::readFloats;

// The front end computes its transform in single precision, the reference
// in double: a band's energy may differ by the transform's rounding, which
// is relative to the frame's strongest band, not to the band itself. So
// energies agree to 1e-4 of their own size plus 2e-6 of the frame's largest,
// and 95 % of the log values agree to 1e-5.
void expectSameFeatures(const std::vector<float>& mel, const std::vector<float>& reference, int bands,
                        const std::string& label) {
    // A failed ASSERT leaves this helper but not the test that called it. Here it keeps the loops
    // below from indexing past the shorter vector.
    ASSERT_EQ(mel.size(), reference.size()) << label;
    std::size_t close = 0;
    // Both vectors are frame-major, with band b of a frame at frame * bands + b, so their length
    // has to be a multiple of bands.
    for (std::size_t frame = 0; frame * bands < mel.size(); ++frame) {
        double largest = 0;
        // The features are natural logarithms, and exp brings them back to energies, where the
        // tolerance is defined. The largest energy is taken from the reference, so a wrong result
        // cannot widen its own tolerance.
        for (int b = 0; b < bands; ++b) largest = std::max(largest, std::exp(static_cast<double>(reference[frame * bands + b])));
        for (int b = 0; b < bands; ++b) {
            const std::size_t i = frame * bands + b;
            const double ours = std::exp(static_cast<double>(mel[i])), theirs = std::exp(static_cast<double>(reference[i]));
            // With a largest energy of 1, a band whose reference is 0.001 may differ by 1e-7 +
            // 2e-6 = 2.1e-6: weak bands depend on the second term, strong ones on the first.
            EXPECT_LE(std::fabs(ours - theirs), 1e-4 * theirs + 2e-6 * largest)
                << label << ": frame " << frame << " band " << b << ": " << mel[i] << " vs " << reference[i];
            if (std::fabs(static_cast<double>(mel[i]) - reference[i]) <= 1e-5) ++close;
        }
    }
    EXPECT_GE(static_cast<double>(close), 0.95 * static_cast<double>(mel.size())) << label;
}

// Results of one reference run. The filterbank is flat, band after band, which is the order in
// which the first test flattens the front end's rows.
struct Golden {
    std::vector<float> mel, window, filterbank;
};

// Runs the NumPy reference over `audio` with the given parameters.
Golden golden(const std::vector<float>& audio, const std::vector<std::string>& options) {
    // Holds both input and output files. The returned vectors are filled before this local is
    // destroyed, so the files still exist while they are read.
    t::TempDir dir;
    {
        // The inner block closes the stream, which flushes it, before the script opens the file.
        // The file is raw 4-byte floats with no header, so the sample rate has to travel in the
        // options.
        std::ofstream out(dir / "in.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
    }
    std::vector<std::string> args{"/usr/bin/python3", t::sourcePath("nimbrel/tests/support/mel_golden.py").string(),
                                  (dir / "in.f32").string(), (dir / "out").string()};
    // The options follow the two paths as key=value words. They repeat the front end's constructor
    // parameters, so a change on one side needs the same change on the other.
    args.insert(args.end(), options.begin(), options.end());
    t::runTool(args);
    return {readFloats(dir / "out" / "mel.f32"), readFloats(dir / "out" / "window.f32"),
            readFloats(dir / "out" / "filterbank.f32")};
}

// Largest difference, and where.
std::pair<double, std::size_t> worst(const std::vector<float>& a, const std::vector<float>& b) {
    double most = 0;
    std::size_t at = 0;
    // Stops at the shorter length, so a difference in size does not show here and needs its own
    // check. Identical or empty inputs give {0, 0}, and among equal differences the first index is
    // kept.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::fabs(static_cast<double>(a[i]) - b[i]) > most) {
            most = std::fabs(static_cast<double>(a[i]) - b[i]);
            at = i;
        }
    return {most, at};
}

// The expected count is 1 + (count + 512 - 400) / 160 in whole numbers: 20050 samples give 1 + 126
// = 127, whereas counting hops alone, 1 + 20050 / 160, would give 126.
TEST(AudioMelSpectrogram, MatchesTheNumPyReferenceAtTheStandardParameters) {
    // 20050 samples leave a last frame whose window runs past the padded
    // signal, and a frame count that whole hops alone would get wrong.
    for (const auto& [count, frames] : {std::pair<std::size_t, int>{20000, 126}, {20050, 127}}) {
        const std::string label = "standard, " + std::to_string(count) + " samples";
        const auto audio = testSignal(count, 16000);
        // The default constructor has to stand for the same parameters as the option list below
        // it.
        AudioMelSpectrogram front;
        const auto reference = golden(audio, {"rate=16000", "n_mels=128", "n_fft=512", "hop=160", "win=400", "preemph=0.97",
                                              "last=0.25", "floor=5.9604645e-08", "mode=additive", "periodic=0",
                                              "padding=center"});
        // The window and filters are the same single-precision numbers (to the
        // last bit or two of the cosine, logarithm and exponential).
        ASSERT_EQ(reference.window.size(), 400u);
        EXPECT_LE(worst(front.getHannWindow(), reference.window).first, 6e-8);  // a unit in the last place
        std::vector<float> bank;
        // Joins the rows band after band to match the reference's flat order.
        for (const auto& row : front.getFilterbank()) bank.insert(bank.end(), row.begin(), row.end());
        ASSERT_EQ(bank.size(), reference.filterbank.size());
        EXPECT_LE(worst(bank, reference.filterbank).first, 1e-9);

        // 0.25 is the sample taken to precede the audio, matching last=0.25 in the options;
        // pre-emphasis of the first sample needs it.
        const auto transposed = front.computeFlatTransposed(audio, 0.25f);
        EXPECT_EQ(transposed.melLength, frames) << label;
        expectSameFeatures(transposed.mel, reference.mel, 128, label);

        // The two flat forms must hold identical numbers, merely transposed: band * frames + frame
        // here against frame * 128 + band there. Hence the exact comparison, with no tolerance.
        const auto flat = front.computeFlat(audio, 0.25f);
        ASSERT_EQ(flat.numFrames, frames) << label;
        for (int frame = 0; frame < frames; ++frame)
            for (int band = 0; band < 128; ++band)
                ASSERT_EQ(flat.mel[static_cast<std::size_t>(band * frames + frame)],
                          transposed.mel[static_cast<std::size_t>(frame * 128 + band)])
                    << label;
    }
}

// Exercises the settings the standard test leaves alone: another rate and band count, no
// pre-emphasis, a clamped floor, a periodic window, and input that is already padded.
TEST(AudioMelSpectrogram, MatchesTheReferenceWithAPeriodicWindowAndAClampedFloor) {
    const auto audio = testSignal(9000, 8000);
    AudioMelSpectrogram front(8000, 23, 256, 80, 200, 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true);
    // The last case asks for 120 frames, more than the 9000 samples can fill at a hop of 80 (112.5
    // hops), so the front end and the script must also agree on frames beyond the signal.
    for (const auto& [mode, frames] : {std::pair<std::string, std::optional<int>>{"center", std::nullopt},
                                       {"prepadded", std::nullopt}, {"prepadded", 120}}) {
        std::vector<std::string> options{"rate=8000", "n_mels=23", "n_fft=256", "hop=80",   "win=200",
                                         "preemph=0", "last=0.9",  "floor=1e-10", "mode=clamped", "periodic=1",
                                         "padding=" + mode};
        if (frames) options.push_back("frames=" + std::to_string(*frames));
        const auto reference = golden(audio, options);
        const auto mel = front.computeFlatTransposed(
            audio, 0.9f, mode == "center" ? AudioMelSpectrogram::PaddingMode::center : AudioMelSpectrogram::PaddingMode::prePadded,
            frames);
        ASSERT_EQ(mel.mel.size(), reference.mel.size()) << mode;
        // This compares logarithms directly, unlike expectSameFeatures, which allows for the
        // frame's strongest band.
        EXPECT_LE(worst(mel.mel, reference.mel).first, 1e-4) << mode;
        EXPECT_LE(worst(front.getHannWindow(), reference.window).first, 6e-8);  // a unit in the last place
    }
}

// Frame counts of lengths that are not whole hops, from NumPy's framing
// (numpy.lib.stride_tricks.sliding_window_view(signal, 400)[::160]): of the
// signal padded by 256 zeros at each end for the centred forms, of the signal
// itself for the nested form.
TEST(AudioMelSpectrogram, FrameCountsOfLengthsBetweenHops) {
    struct Case {
        std::size_t samples;
        int centred;
        int nested;
    };
    // Centred counts follow 1 + (n + 512 - 400) / 160: 16047 gives 1 + 100 and 16048 gives 1 +
    // 101, so the neighbouring lengths sit on either side of a step. Nested counts drop the 512:
    // 16048 gives 1 + 97 = 98 and 16100 gives 1 + 98 = 99.
    const Case cases[] = {
        {48, 2, 0},      {159, 2, 0},     {160, 2, 0},     {16047, 101, 98}, {16048, 102, 98},
        {16100, 102, 99}, {16207, 102, 99}, {16208, 103, 99}, {20050, 127, 123},
    };
    AudioMelSpectrogram front;
    for (const auto& c : cases) {
        const auto audio = testSignal(c.samples, 16000);
        EXPECT_EQ(front.computeFlat(audio).melLength, c.centred) << c.samples;
        // numFrames equals melLength here because the default front end adds no padding frames.
        EXPECT_EQ(front.computeFlat(audio).numFrames, c.centred) << c.samples;
        EXPECT_EQ(front.computeFlatTransposed(audio).melLength, c.centred) << c.samples;
        EXPECT_EQ(front.compute(audio).melLength, c.nested) << c.samples;
    }
}

TEST(AudioMelSpectrogram, FrameCountsAndPadding) {
    AudioMelSpectrogram front;
    const auto second = testSignal(16000, 16000);
    EXPECT_EQ(front.computeFlat(second).melLength, 101);
    EXPECT_EQ(front.computeFlat(second).mel.size(), 128u * 101);
    // Empty input still yields one stored frame of zeros, so numFrames is 1, while melLength says
    // that none of it is real.
    for (const auto& empty : {front.computeFlat({}), front.computeFlatTransposed({})}) {
        EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(empty.melLength, 0);
        EXPECT_EQ(empty.numFrames, 1);
    }
    // The seventh argument rounds the stored frame count up to a multiple of 4: 101 real frames
    // become 104. The added frames 101 to 103 hold plain 0.0, not the logarithm of the floor.
    AudioMelSpectrogram padded(16000, 128, 512, 160, 400, 0.97f, 4);
    const auto four = padded.computeFlat(second);
    EXPECT_EQ(four.numFrames, 104);
    for (int frame = 101; frame < 104; ++frame) EXPECT_EQ(four.mel[static_cast<std::size_t>(5 * 104 + frame)], 0.0f);
    const auto fourTransposed = padded.computeFlatTransposed(second);
    EXPECT_EQ(fourTransposed.numFrames, 104);
    EXPECT_EQ(fourTransposed.mel.back(), 0.0f);

    // Frames past the end of the signal carry the floor's logarithm.
    const auto longer = front.computeFlatTransposed(second, 0, AudioMelSpectrogram::PaddingMode::center, 110);
    EXPECT_EQ(longer.melLength, 110);
    // Frame 109 starts at sample 17440, past the padded signal's 16512, so its energy is zero.
    // What remains is ln(5.9604645e-08) = -16.635532.
    for (int band = 0; band < 128; ++band) EXPECT_FLOAT_EQ(longer.mel[static_cast<std::size_t>(109 * 128 + band)], -16.635532f);

    const std::vector<float> almost(511, 0.1f), little(300, 0.1f);
    EXPECT_EQ(front.computeFlatTransposed(almost, 0, AudioMelSpectrogram::PaddingMode::prePadded).melLength, 1);
    EXPECT_EQ(front.computeFlatTransposed(little, 0, AudioMelSpectrogram::PaddingMode::prePadded).melLength, 0);
    // The nested form's first frame appears between 240 and 241 samples, while the pre-padded form
    // above still gives none at 300.
    EXPECT_EQ(front.compute(std::vector<float>(240, 0.1f)).melLength, 0);
    EXPECT_EQ(front.compute(std::vector<float>(241, 0.1f)).melLength, 1);
}

TEST(AudioMelSpectrogram, CarriedSampleMakesChunkedPreEmphasisEqualTheWholeStream) {
    AudioMelSpectrogram front;
    // A coefficient of 0 turns pre-emphasis off, so this instance can be fed samples that were
    // emphasised by hand.
    AudioMelSpectrogram plain(16000, 128, 512, 160, 400, 0.0f);
    const auto audio = testSignal(3200, 16000);
    const std::span<const float> second(audio.data() + 1600, 1600);
    // The second chunk pre-emphasised as part of the whole stream.
    std::vector<float> emphasised(1600);
    emphasised[0] = audio[1600] - 0.97f * audio[1599];
    // The results are compared with ==, so the rounding of this expression matters: computing it
    // in double could change last bits and fail the test.
    for (std::size_t i = 1; i < 1600; ++i) emphasised[i] = audio[1599 + i] * -0.97f + audio[1600 + i];
    const auto carried = front.computeFlatTransposed(second, audio[1599]);
    EXPECT_EQ(carried.mel, plain.computeFlatTransposed(emphasised).mel);
    EXPECT_EQ(front.computeFlat(second, audio[1599]).mel, plain.computeFlat(emphasised).mel);
    const auto withoutCarry = front.computeFlatTransposed(second, 0);
    EXPECT_NE(withoutCarry.mel, carried.mel) << "the first sample of the chunk changes";
}

TEST(AudioMelSpectrogram, FilterbankShapeAndTheNestedForm) {
    AudioMelSpectrogram front;
    const auto& bank = front.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    // A 512-point transform of real input has 512 / 2 + 1 = 257 bins, 31.25 Hz apart; bin 255 lies
    // at 7968.75 Hz, just under the upper edge.
    ASSERT_EQ(bank[0].size(), 257u);
    EXPECT_EQ(bank[0][0], 0.0f) << "the first band starts at 0 Hz";
    EXPECT_GT(bank[0][1], 0.0f);
    EXPECT_GT(bank[127][255], 0.0f) << "the last band ends near 8000 Hz";
    EXPECT_EQ(AudioMelSpectrogram::hzToMel(8000), AudioMelSpectrogram::hzToMel(8000.0f));
    EXPECT_FLOAT_EQ(AudioMelSpectrogram::melToHz(AudioMelSpectrogram::hzToMel(2500)), 2500);
    // A band narrower than the bin spacing could fall between two bins and have no weight at all;
    // each band must catch at least one.
    for (std::size_t b = 0; b < bank.size(); ++b) {
        float most = 0;
        for (float w : bank[b]) most = std::max(most, w);
        EXPECT_GT(most, 0.0f) << b;
    }
    const auto nested = front.compute(testSignal(1600, 16000));
    EXPECT_EQ(nested.melLength, 8);
    ASSERT_EQ(nested.mel.size(), 1u);
    EXPECT_EQ(nested.mel[0].size(), 128u);
    EXPECT_EQ(nested.mel[0][3].size(), 8u);
    // An empty cell would sit at the floor, about -16.64, so a value above -16 shows that signal
    // energy arrived.
    EXPECT_GT(nested.mel[0][10][2], -16.0f);
}

}  // namespace

}  // namespace audioMelSpectrogramTests
