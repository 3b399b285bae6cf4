/*
 * Loads generated WAV files and buffers through AudioProcessor and judges the result by what can
 * be measured: length, peak, level and the frequency found from zero crossings. Loaded audio comes
 * out at 16 kHz, so an expected length is the seconds times 16000. Files live in a temporary
 * directory owned by the test that makes them. The log is captured where a fallback, a rounding or
 * the number of pieces shows only there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TarrowindTestSupport.hpp"
#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/Wav.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace audioLoadingTests {

namespace {

namespace audio = orvanta::platform::audio;
using namespace tarrowind;
using orvanta::testing::makeSine;
using orvanta::testing::rootMeanSquare;
using orvanta::testing::TempDir;
using orvanta::testing::zeroCrossingFrequency;

// Absolute values make a negative swing count as much as a positive one; an empty span gives 0.
float peakOf(std::span<const float> samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

// A stereo 16-bit WAV: left a 440 Hz sine at `left`, right one at 660 Hz at `right`.
std::filesystem::path stereoFile(const std::filesystem::path& path, double rate, double seconds, double left,
                                 double right) {
    // Samples are interleaved, so frame i has its left sample at 2i and its right one at 2i + 1.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Levels must stay within 0 to 1 to fit 16 bits; 0.5 gives at most 16384 after rounding.
        samples[2 * i] = static_cast<std::int16_t>(std::lround(left * 32767 * std::sin(2 * M_PI * 440 * t)));
        samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(right * 32767 * std::sin(2 * M_PI * 660 * t)));
    }
    orvanta::testing::writeFile(path, audio::wav16FileImage(samples, 2, static_cast<std::uint32_t>(rate)));
    return path;
}

// This is a view into the buffer, not a copy, so the buffer must outlive it.
std::span<const float> samplesOf(const audio::PcmBuffer& buffer) {
    return buffer.floatChannel(0);
}

TEST(AudioLoading, SixteenKilohertzMonoIsReadDirectly) {
    TempDir dir;
    const auto file = makeSine(dir / "mono.wav", 16000, 1, 440, 3, 0.5);
    // The file has one channel, so asking for channel 5 changes nothing: 3 s still give 48000
    // frames.
    const auto whole = AudioProcessor::loadAudio(file, SpecificChannel{5});
    EXPECT_EQ(whole.frameLength(), 48000u);
    EXPECT_TRUE(whole.format().isStandardMono());
    EXPECT_EQ(whole.format().sampleRate, 16000);
    EXPECT_NEAR(zeroCrossingFrequency(samplesOf(whole), 16000), 440, 1);

    // 1.5 s make 24000 frames, and the first must be the whole file's sample 16000, which catches
    // a start that is off by one.
    const auto range = AudioProcessor::loadAudio(file, SumChannels{}, 1.0, 2.5);
    EXPECT_EQ(range.frameLength(), 24000u);
    EXPECT_FLOAT_EQ(range.floatChannel(0)[0], whole.floatChannel(0)[16000]);
    // An end past the file stops at its last frame: from 2 s to 3 s is 16000.
    EXPECT_EQ(AudioProcessor::loadAudio(file, SumChannels{}, 2.0, 10.0).frameLength(), 16000u);
    // Ranges that hold nothing give nothing rather than fail.
    EXPECT_EQ(AudioProcessor::loadAudio(file, SumChannels{}, 5.0, std::nullopt).frameLength(), 0u);
    EXPECT_EQ(AudioProcessor::loadAudio(file, SumChannels{}, 2.0, 1.0).frameLength(), 0u);
}

TEST(AudioLoading, ChannelsMixKeepingTheLoudestChannelsPeak) {
    TempDir dir;
    // With the right channel silent, a plain average would peak at 0.25; the mix has to come back
    // up to 0.5.
    const auto file = stereoFile(dir / "stereo.wav", 16000, 1, 0.5, 0.0);
    auto mixed = AudioProcessor::loadAudioAsFloatArray(file, SumChannels{});
    EXPECT_NEAR(peakOf(mixed), 0.5F, 0.01F);  // not halved by the silent channel
    EXPECT_NEAR(zeroCrossingFrequency(mixed, 16000), 440, 1);
    // Channel indices count from zero, so 1 is the silent right channel.
    EXPECT_LT(peakOf(AudioProcessor::loadAudioAsFloatArray(file, SpecificChannel{1})), 1e-4F);

    tarrowind::testing::CapturedLog log;
    // Index 7 does not exist in a stereo file, so the mix falls back to the first channel and says
    // so in the log.
    auto defaulted = AudioProcessor::loadAudioAsFloatArray(file, SumChannels{std::vector<int>{7}});
    EXPECT_TRUE(log.containsPrefix("No valid channel indices provided, defaulting to first channel"));
    EXPECT_NEAR(peakOf(defaulted), 0.5F, 0.01F);
    const auto lines = log.lines().size();
    // A negative single channel also ends at the first one, as the 440 Hz shows. The message count
    // stays at 1 while the log still grows, so this fallback does not repeat the list's warning.
    auto first = AudioProcessor::loadAudioAsFloatArray(file, SpecificChannel{-1});
    EXPECT_NEAR(zeroCrossingFrequency(first, 16000), 440, 1);
    EXPECT_EQ(log.count("No valid channel indices provided, defaulting to first channel"), 1u);
    EXPECT_GT(log.lines().size(), lines);

    // Two identical channels at 0.5 mix to 0.5, not 1.0.
    const auto same = makeSine(dir / "same.wav", 16000, 2, 440, 1, 0.5);
    EXPECT_NEAR(peakOf(AudioProcessor::loadAudioAsFloatArray(same, SumChannels{std::vector<int>{}})), 0.5F, 0.01F);
}

TEST(AudioLoading, ResamplesInPiecesWithoutSeams) {
    TempDir dir;
    const auto file = makeSine(dir / "cd.wav", 44100, 2, 440, 10, 0.5);
    audio::AudioFile once(file);
    // The same file is loaded whole and then in pieces of 44100 frames, ten of one second each.
    // Each load has its own AudioFile, so they share no read position.
    const auto whole = AudioProcessor::loadAudio(once, SumChannels{}, 0, std::nullopt, std::nullopt);
    audio::AudioFile pieces(file);
    const auto chunked = AudioProcessor::loadAudio(pieces, SumChannels{}, 0, std::nullopt, 44100);
    // Both lengths are asserted first because the loop below indexes both buffers up to 160000.
    ASSERT_EQ(whole.frameLength(), 160000u);
    ASSERT_EQ(chunked.frameLength(), 160000u);
    float largest = 0;
    for (std::uint32_t i = 0; i < 160000; ++i) {
        largest = std::max(largest, std::fabs(whole.floatChannel(0)[i] - chunked.floatChannel(0)[i]));
    }
    // Resampler state lost between pieces would show as a jump at a boundary; the largest
    // difference over all samples leaves no room for one.
    EXPECT_LT(largest, 1e-5F);
    EXPECT_NEAR(zeroCrossingFrequency(samplesOf(whole), 16000), 440, 0.5);
    // Half a second is left out at each end to keep edge effects out of the level: 8000 + 144000 +
    // 8000 = 160000. A sine of peak 0.5 has a level of about 0.354.
    EXPECT_NEAR(rootMeanSquare(samplesOf(whole).subspan(8000, 144000)), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(AudioLoading, ABufferIsResampledOnceWithItsCapacityRounded) {
    tarrowind::testing::CapturedLog log;
    auto source = *audio::PcmBuffer::make(audio::PcmFormat::standard(44100, 1), 44100);
    // Only 1000 of the 44100 frames are filled, and the output is sized from those: 1000 * 16000 /
    // 44100 = 362.81, rounded to 363. Sizing from the capacity would give 16000.
    source.setFrameLength(1000);
    // A step of 0.0627 radians per frame is about 440 Hz at this rate.
    for (std::uint32_t i = 0; i < 1000; ++i) source.floatChannelData(0)[i] = static_cast<float>(std::sin(i * 0.0627));
    auto out = AudioProcessor::resampleAudio(source, 16000, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frameCapacity(), 363u);
    // The source was handed over once: about 363 frames came out, not twice that.
    EXPECT_GE(out->frameLength(), 360u);
    bool rounded = false;
    for (const auto& line : log.lines()) {
        // Only the start and the end of the line are compared, which leaves the last printed
        // digits of the fraction open.
        rounded = rounded || (line.rfind("Rounding buffer frame capacity from 362.811791383", 0) == 0 &&
                              line.ends_with(" to 363.0 to better fit new sample rate"));
    }
    EXPECT_TRUE(rounded);

    // The same buffer is filled again to its full second, where the ratio comes out whole: 16000
    // frames with no rounding.
    source.setFrameLength(44100);
    for (std::uint32_t i = 0; i < 44100; ++i) source.floatChannelData(0)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * i / 44100.0));
    auto second = AudioProcessor::resampleAudio(source, 16000, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frameLength(), 16000u);
    EXPECT_NEAR(zeroCrossingFrequency(samplesOf(*second), 16000), 440, 0.5);

    // 441 frames make exactly 160, so there is nothing to round. The count before and after must
    // match, which shows that no line is logged for an unchanged capacity.
    const auto lines = log.count("Rounding buffer frame capacity from 160.0 to 160.0 to better fit new sample rate");
    source.setFrameLength(441);
    EXPECT_EQ(AudioProcessor::resampleAudio(source, 16000, 1)->frameCapacity(), 160u);
    EXPECT_EQ(log.count("Rounding buffer frame capacity from 160.0 to 160.0 to better fit new sample rate"), lines);
}

TEST(AudioLoading, BufferToArrayClearsItsSource) {
    auto buffer = *audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), 3000);
    buffer.setFrameLength(2500);
    // Values start at 1, so a sample left uncleared in the source cannot pass for a zero.
    for (std::uint32_t i = 0; i < 2500; ++i) buffer.floatChannelData(0)[i] = static_cast<float>(i + 1);
    // 2500 frames in steps of 1024 leave a last piece of 452, which must be neither dropped nor
    // padded.
    const auto floats = AudioProcessor::convertBufferToArray(buffer, 1024);
    ASSERT_EQ(floats.size(), 2500u);
    EXPECT_EQ(floats.back(), 2500.0F);
    // The source's samples are zeroed after copying, but its length stays as it was.
    EXPECT_EQ(peakOf(buffer.floatChannel(0)), 0.0F);
    EXPECT_EQ(buffer.frameLength(), 2500u);
}

TEST(AudioLoading, ManyFilesKeepTheirOrderAndTheirOwnFailures) {
    TempDir dir;
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 9; ++i) {
        // Odd files are at 22050 Hz and need resampling, even ones are already at 16000. Each has
        // its own frequency, so a result in the wrong place can be recognised.
        paths.push_back(makeSine(dir / ("f" + std::to_string(i) + ".wav"), i % 2 ? 22050 : 16000, 1, 300 + 50 * i, 0.5, 0.3));
    }
    // The missing file goes in at place 4, among good ones, so its failure must neither stop the
    // others nor move them.
    paths.insert(paths.begin() + 4, dir / "missing.wav");
    const auto outcomes = AudioProcessor::loadAudio(paths, SumChannels{});
    ASSERT_EQ(outcomes.size(), paths.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (i == 4) {
            ASSERT_FALSE(succeeded(outcomes[i]));
            try {
                // A failed outcome holds an exception pointer as its second alternative;
                // rethrowing it gives access to the kind and message.
                std::rethrow_exception(std::get<1>(outcomes[i]));
            } catch (const WhisperError& e) {
                EXPECT_EQ(e.kind(), WhisperError::Kind::loadAudioFailed);
                EXPECT_EQ(e.message(), "Resource path does not exist " + paths[i].string());
            }
            continue;
        }
        ASSERT_TRUE(succeeded(outcomes[i])) << i;
        const auto& samples = std::get<0>(outcomes[i]);
        EXPECT_NEAR(samples.size(), 8000u, 2u);
        // Files after the missing one sit one place later than their number: outcome 5 is file 4,
        // at 500 Hz.
        const int index = static_cast<int>(i < 4 ? i : i - 1);
        EXPECT_NEAR(zeroCrossingFrequency(samples, 16000), 300 + 50 * index, 2) << i;
    }
}

TEST(AudioLoading, LongFilesLoadInTenMinutePieces) {
    TempDir dir;
    // 1500 s split into pieces of 600, 600 and 300 s, hence the three detail lines counted below.
    // The total may differ by 16 samples, which is one millisecond.
    const auto file = makeSine(dir / "long.wav", 8000, 1, 100, 1500, 0.1);
    tarrowind::testing::CapturedLog log;
    const auto samples = AudioProcessor::loadAudioAsFloatArray(file);
    EXPECT_NEAR(static_cast<double>(samples.size()), 1500.0 * 16000, 16);
    std::size_t pieces = 0;
    for (const auto& line : log.lines()) pieces += line.rfind("Audio buffer details - Sample Rate: 16000.0 Hz", 0) == 0;
    EXPECT_EQ(pieces, 3u);
    EXPECT_TRUE(log.containsPrefix("After loadAudio function - Memory usage: "));
}

TEST(AudioLoading, MissingAndUndecodableFiles) {
    TempDir dir;
    try {
        // The result is discarded, so the error has to leave the call itself.
        AudioProcessor::loadAudioAsync(dir / "none.wav");
        ADD_FAILURE();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "Resource path does not exist " + (dir / "none.wav").string());
    }
    // This file exists but holds no audio, so the refusal is the reader's AudioFileError and not a
    // WhisperError about the path.
    orvanta::testing::writeFile(dir / "noise.wav", std::string(1000, '\x7f'));
    EXPECT_THROW(AudioProcessor::loadAudio(dir / "noise.wav"), audio::AudioFileError);
}

}  // namespace

}  // namespace audioLoadingTests
