/*
 * Converts audio files, PCM buffers, plain arrays and captured sample blocks, and checks length,
 * pitch, level and, where the arithmetic is simple, the exact samples. The default target is mono
 * at 16 kHz. Which path the converter takes depends on the input: a matching format is copied,
 * stereo at the target rate is only mixed, three or more channels are averaged and interpolated,
 * and other rates go through the high-quality resampler. The last test covers the 16-bit WAV
 * encoder and reads its output back through the converter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/Audio/Wav.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace audioConverterTests {

namespace {

using namespace nimbrel;
namespace audio = orvanta::platform::audio;
namespace t = orvanta::testing;

// Collects log messages in memory. It reports all levels as enabled, so that debug lines reach
// write as well.
struct CapturedLog : AppLogger::SystemLog {
    std::vector<std::string> lines;
    bool isEnabled(AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string&, AppLogger::LogType, const std::string& message) override {
        lines.push_back(message);
    }
};

// Builds a float buffer with one vector per channel. There must be at least one channel, and all
// must be as long as the first, which sets the frame count.
PcmBuffer planar(double rate, std::vector<std::vector<float>> channels) {
    auto buffer = PcmBuffer::make(PcmFormat::standard(rate, static_cast<std::uint32_t>(channels.size())),
                                  static_cast<std::uint32_t>(channels[0].size()));
    // make only reserves room for the frames; the length in use is set separately.
    buffer->setFrameLength(static_cast<std::uint32_t>(channels[0].size()));
    for (std::uint32_t c = 0; c < channels.size(); ++c) audio::writeChannel(*buffer, c, 0, channels[c]);
    return std::move(*buffer);
}

TEST(AudioConverter, FilesOfAnyFormatBecomeMonoAtTheTargetRate) {
    t::TempDir dir;
    const AudioConverter converter;
    struct Case {
        std::string name;
        double rate;
        int channels;
        std::vector<std::string> encoding;
        double frequencyTolerance;
    };
    // Ogg is lossy, so its case allows a wider frequency error than the others.
    for (const Case& c : {Case{"s48.wav", 48000, 2, {}, 0.05}, Case{"s44.flac", 44100, 1, {}, 0.05},
                          Case{"s22.ogg", 22050, 2, {"-C", "6"}, 0.2}, Case{"s16.wav", 16000, 1, {}, 0.05},
                          Case{"s96.aiff", 96000, 2, {"-b", "24"}, 0.05}}) {
        const auto path = t::makeSine(dir / c.name, c.rate, c.channels, 500, 2, 0.5, c.encoding);
        const auto samples = converter.resampleAudioFile(path);
        // Two seconds at 16 kHz are 32000 samples, whatever the source rate was.
        EXPECT_NEAR(static_cast<double>(samples.size()), 32000, 3) << c.name;
        // Leaves out 1600 samples, 0.1 s, at each end, where the resampler's edges would disturb
        // the measurements.
        const std::span<const float> middle(samples.data() + 1600, samples.size() - 3200);
        EXPECT_NEAR(t::zeroCrossingFrequency(middle, 16000), 500, c.frequencyTolerance) << c.name;
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Mixing stereo must
        // keep that level, which a plain sum without halving would double.
        EXPECT_NEAR(t::rootMeanSquare(middle), 0.5 / std::sqrt(2.0), 0.01) << c.name;
    }
    // Real speech keeps its length.
    std::vector<std::filesystem::path> speech = t::pocketsphinxRecordings();
    speech.push_back(t::speak(dir / "en.wav", "en", "Please send me the quarterly report by Friday."));
    for (const auto& path : speech) {
        audio::AudioFile file(path);
        // The length in frames scaled by the rate ratio; one sample either way is left for
        // rounding.
        const double expected = file.length() * 16000.0 / file.fileFormat().sampleRate;
        const auto samples = converter.resampleAudioFile(path);
        EXPECT_NEAR(static_cast<double>(samples.size()), expected, 1.0) << path;
        EXPECT_GT(t::rootMeanSquare(samples), 0.01) << path;
    }
    EXPECT_THROW(converter.resampleAudioFile(dir / "missing.wav"), audio::AudioFileError);
}

TEST(AudioConverter, StereoAtTheTargetRateIsMixedWithoutResampling) {
    t::TempDir dir;
    const auto path = dir / "two.wav";
    // The two channels carry different tones, so a converter that merely picked one channel would
    // fail.
    t::runTool({"sox", "-D", "-n", "-r", "16000", "-c", "2", "-b", "16", path.string(), "synth", "0.5", "sine", "440",
                "sine", "1000", "vol", "0.4"});
    audio::AudioFile file(path);
    auto both = PcmBuffer::make(file.processingFormat(), static_cast<std::uint32_t>(file.length()));
    file.read(*both);
    const auto samples = AudioConverter().resampleAudioFile(path);
    // Fatal, because the loop below indexes both buffers with the same range.
    ASSERT_EQ(samples.size(), both->frameLength());
    for (std::uint32_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], (both->floatChannel(0)[i] + both->floatChannel(1)[i]) * 0.5f) << i;

    // A file of no frames gives nothing.
    orvanta::platform::files::writeAtomically(dir / "empty.wav", audio::wav16FileImage({}, 1, 16000));
    EXPECT_TRUE(AudioConverter().resampleAudioFile(dir / "empty.wav").empty());
}

TEST(AudioConverter, BuffersAndArrays) {
    const AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 48000).empty());
    const std::vector<float> ramp{0.1f, 0.2f, 0.3f};
    EXPECT_EQ(converter.resample(ramp, 16000), ramp);
    // The buffer already has the target rate and a single channel, so the samples come back bit
    // for bit.
    EXPECT_EQ(converter.resampleBuffer(planar(16000, {ramp})), ramp) << "target format: copied";

    // Three channels or more: the mean, then straight lines between samples.
    std::vector<float> a(12), b(12), c(12);
    for (int i = 0; i < 12; ++i) {
        a[i] = static_cast<float>(i);
        b[i] = 1;
        c[i] = -1;
    }
    // 48 kHz to 16 kHz takes one output per three input frames, so 12 frames give 4 and output i
    // falls exactly on frame 3 * i. For i = 2 the mean is (6 + 1 - 1) / 3 = 2. The expected value
    // multiplies by 1/3 instead of dividing, so that float rounding agrees exactly.
    const auto mixed = converter.resampleBuffer(planar(48000, {a, b, c}));
    ASSERT_EQ(mixed.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mixed[i], (static_cast<float>(3 * i) + 1 + -1) * (1.0f / 3.0f)) << i;
    // At an equal rate the channels are still averaged, but no frame is dropped.
    const auto sameRate = AudioConverter::withSampleRate(48000).resampleBuffer(planar(48000, {a, b, c}));
    EXPECT_EQ(sameRate.size(), 12u);
    // The averaging path takes float samples; three channels of int16 are refused instead of being
    // misread.
    auto ints = PcmBuffer::make(PcmFormat{48000, 3, audio::SampleFormat::int16, false}, 4);
    EXPECT_THROW(converter.resampleBuffer(*ints), AudioConverterError);

    // 44.1 kHz to 16 kHz through the high-quality path: the ratio's length.
    std::vector<float> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 300 * i / 44100.0);
    const auto converted = converter.resample(tone, 44100);
    EXPECT_NEAR(static_cast<double>(converted.size()), 16000, 1);
    // Measured between samples 800 and 15200, away from both edges.
    EXPECT_NEAR(t::zeroCrossingFrequency(std::span(converted).subspan(800, 14400), 16000), 300, 0.05);
    EXPECT_THROW(AudioConverter::withSampleRate(0), std::invalid_argument);
}

TEST(AudioConverter, CapturedSampleBlocks) {
    const AudioConverter converter;
    SampleBuffer block;
    block.numSamples = 4;
    block.data.resize(16);
    try {
        converter.resampleSampleBuffer(block);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_STREQ(e.what(), "Sample buffer is missing a valid audio format description.");
    }
    // Four mono int16 frames need 8 bytes, so with only 4 the copy must fail rather than read past
    // the data.
    block.formatDescription = PcmFormat{16000, 1, audio::SampleFormat::int16, true};
    block.data.resize(4);  // two frames' worth for four announced
    try {
        converter.extractPcmBuffer(block);
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_STREQ(e.what(), "Failed to copy samples from CMSampleBuffer (status: -4)");
    }
    const std::int16_t frames[] = {16384, -16384, 8192, 0};
    block.data.resize(sizeof frames);
    std::memcpy(block.data.data(), frames, sizeof frames);
    // Integers are divided by 32768, so 16384 becomes 0.5. The block is already mono at 16 kHz,
    // which is why exact values can be expected.
    EXPECT_EQ(converter.resampleSampleBuffer(block), (std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f}));
    // The data is still valid here; a sample rate of zero alone is enough for refusal.
    block.formatDescription = PcmFormat{0, 1, audio::SampleFormat::int16, true};
    EXPECT_THROW(converter.extractPcmBuffer(block), AudioConverterError);
}

TEST(AudioConverter, ErrorTextsAndDebugLines) {
    // Without a detail of its own, the message falls back to "Unknown error".
    EXPECT_STREQ(AudioConverterError(AudioConverterError::ConversionFailed{}).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError(AudioConverterError::ConversionFailed{"bad"}).what(), "Audio conversion failed: bad");
    EXPECT_STREQ(AudioConverterError(AudioConverterError::FailedToCreateConverter{}).what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError(AudioConverterError::FailedToCreateBuffer{}).what(), "Failed to create conversion buffer");
    EXPECT_STREQ(AudioConverterError(AudioConverterError::FailedToCreateSourceFormat{}).what(),
                 "Failed to create a source audio format description for CMSampleBuffer.");
    auto log = std::make_shared<CapturedLog>();
    AppLogger::setSystemLog(log);
    // No format given means the default target; the second argument turns on the debug lines
    // checked below.
    const AudioConverter converter(std::nullopt, true);
    // Three channels take the averaging path and the plain array takes the resampler, so each call
    // logs its own kind of line.
    converter.resampleBuffer(planar(48000, {std::vector<float>(6), std::vector<float>(6), std::vector<float>(6)}));
    converter.resample(std::vector<float>(4800), 48000);
    // The log sink is a global setting. It is removed before the asserts, because a failing ASSERT
    // leaves the test at once and would keep the sink installed for later tests.
    AppLogger::setSystemLog(nullptr);
    ASSERT_EQ(log->lines.size(), 2u);
    EXPECT_EQ(log->lines[0], "Manual resampling: 3 channels → mono, 48000.0Hz → 16000.0Hz");
    EXPECT_TRUE(log->lines[1].starts_with("Audio conversion: 4800 samples → 1600 samples, ratio: 0.333")) << log->lines[1];
}

TEST(AudioWAV, EncodesSixteenBitImages) {
    const auto empty = AudioWAV::data({}, 16000, false);
    ASSERT_EQ(empty.size(), 44u);
    // Reads a little-endian header field. The cast through unsigned char keeps bytes above 127
    // from being sign-extended into the higher bits.
    auto u32 = [](const std::string& s, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
        return v;
    };
    // Samples start after the 44-byte header, two bytes each.
    auto sample = [](const std::string& s, std::size_t i) {
        std::int16_t v;
        std::memcpy(&v, s.data() + 44 + 2 * i, 2);
        return v;
    };
    // The size at offset 4 leaves out the first 8 bytes of the file, so an empty image says 44 - 8
    // = 36. Offset 40 holds the size of the sample data.
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(u32(empty, 40), 0u);
    const std::vector<float> values{1.5f, -1.5f, 0.5f, -0.25f, std::nanf("")};
    const auto image = AudioWAV::data(values, 22050.5, false);
    EXPECT_EQ(u32(image, 24), 22050u);
    // The byte rate is taken from the unrounded rate: 22050.5 * 2 = 44101, where the truncated
    // rate would give 44100.
    EXPECT_EQ(u32(image, 28), 44101u) << "the rate times two, truncated";
    // Values are clamped to -1..1, scaled by 32767 and truncated toward zero: 0.5 gives 16383.5
    // and is stored as 16383, and -0.25 gives -8191.75 and is stored as -8191. NaN becomes 0.
    EXPECT_EQ(sample(image, 0), 32767);
    EXPECT_EQ(sample(image, 1), -32767);
    EXPECT_EQ(sample(image, 2), 16383);
    EXPECT_EQ(sample(image, 3), -8191);
    EXPECT_EQ(sample(image, 4), 0);
    // Normalising divides by the largest magnitude, here 0.5, so 0.25 becomes 0.5 and -0.5 becomes
    // -1.
    const auto normalised = AudioWAV::data(std::vector<float>{0.25f, -0.5f}, 16000, true);
    EXPECT_EQ(sample(normalised, 0), 16383);
    EXPECT_EQ(sample(normalised, 1), -32767);
    // The peak of silence is zero, so it must not be used as a divisor; the samples stay 0.
    const auto silence = AudioWAV::data(std::vector<float>{0, 0}, 16000, true);
    EXPECT_EQ(sample(silence, 1), 0);
    EXPECT_THROW(AudioWAV::data({}, -1, false), std::invalid_argument);

    // What it writes reads back as written.
    t::TempDir dir;
    orvanta::platform::files::writeAtomically(dir / "x.wav", normalised);
    // Writing scales by 32767 but reading divides by 32768, so full scale comes back slightly
    // below 1 in magnitude.
    EXPECT_EQ(AudioConverter().resampleAudioFile(dir / "x.wav"), (std::vector<float>{16383 / 32768.0f, -32767 / 32768.0f}));
}

}  // namespace

}  // namespace audioConverterTests
