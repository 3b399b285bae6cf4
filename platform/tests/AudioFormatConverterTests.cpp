/*
 * Checks the converter that changes sample rate, channel count and sample type over a stream. The
 * converter pulls its input: each convert call gets an output buffer and a callback that either
 * lends a buffer, says there is nothing for now, or ends the stream. Two helpers drive that
 * protocol, one handing over the whole input and ending the stream, the other feeding pieces and
 * leaving the stream open. A converter keeps filter state and leftover input between calls, so a
 * test that needs a fresh stream makes a new converter or resets the old one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/FormatConverter.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace audioFormatConverterTests {

namespace {

using namespace orvanta::platform::audio;
namespace t = orvanta::testing;
using Status = FormatConverter::InputStatus;
using Out = FormatConverter::OutputStatus;

PcmBuffer readWhole(const std::filesystem::path& path) {
    AudioFile file(path);
    // The capacity is the whole length of the file, so a single read is enough; the read also sets
    // the frame length that the converter and the tests rely on.
    auto buffer = PcmBuffer::make(file.processingFormat(), static_cast<std::uint32_t>(file.length()));
    file.read(*buffer);
    return std::move(*buffer);
}

// A buffer of the given format holding `frames` frames of `value(channel, frame)`.
PcmBuffer filled(const PcmFormat& format, std::uint32_t frames, const std::function<float(std::uint32_t, std::uint32_t)>& value) {
    auto buffer = PcmBuffer::make(format, frames);
    // The length is set before the samples are written because a new buffer counts zero valid
    // frames, and the converter would find nothing to take from it.
    buffer->setFrameLength(frames);
    std::vector<float> run(frames);
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) run[i] = value(c, i);
        writeChannel(*buffer, c, 0, run);
    }
    return std::move(*buffer);
}

// The whole of `input` converted in one stream: handed over once, then end of
// stream, drained in 4096-frame outputs. Channel 0 of the result.
std::vector<float> convertWhole(FormatConverter& converter, const PcmBuffer& input, std::uint32_t firstCapacity = 4096) {
    // The flag lives outside the callback, so it lasts across convert calls: the input is lent
    // exactly once, and later requests get end of stream. Lending it again would append the same
    // audio a second time.
    bool given = false;
    auto block = [&](std::uint32_t, Status& status) -> const PcmBuffer* {
        if (given) {
            status = Status::endOfStream;
            return nullptr;
        }
        given = true;
        status = Status::haveData;
        return &input;
    };
    std::vector<float> result;
    std::uint32_t capacity = firstCapacity;
    // The bound ends the loop even if the converter kept answering haveData.
    for (int guard = 0; guard < 100000; ++guard) {
        auto out = PcmBuffer::make(converter.outputFormat(), capacity);
        std::string error;
        const Out status = converter.convert(*out, block, &error);
        EXPECT_NE(status, Out::error) << error;
        std::vector<float> run(out->frameLength());
        readChannel(*out, 0, 0, run);
        // Frames are collected before the status is looked at, because the call that reports the
        // end of the stream can still carry the last frames.
        result.insert(result.end(), run.begin(), run.end());
        if (status != Out::haveData) break;
        capacity = 4096;
    }
    return result;
}

// Capture-style use: each buffer handed over once, then "no data now"; the
// converter is kept, so its filter state runs from buffer to buffer.
std::vector<float> convertStreaming(FormatConverter& converter, const PcmBuffer& input, std::uint32_t blockFrames) {
    std::vector<float> result;
    const double ratio = converter.outputFormat().sampleRate / converter.inputFormat().sampleRate;
    for (std::uint32_t start = 0; start < input.frameLength(); start += blockFrames) {
        // The last piece is shorter when the block size does not divide the input: 48000 frames in
        // blocks of 2048 end with one of 896.
        const std::uint32_t n = std::min(blockFrames, input.frameLength() - start);
        auto piece = PcmBuffer::make(input.format(), n);
        copyFrames(input, start, *piece, 0, n);
        piece->setFrameLength(n);
        bool given = false;
        auto block = [&](std::uint32_t, Status& status) -> const PcmBuffer* {
            // Answering noDataNow rather than endOfStream keeps the filter from being flushed, so
            // the next piece continues the same signal without a seam.
            status = given ? Status::noDataNow : Status::haveData;
            if (given) return nullptr;
            given = true;
            // The piece belongs to this pass of the loop, so the converter may not hold on to the
            // pointer once the pass is over.
            return &*piece;
        };
        // The resampler works in blocks: one call may give more or less than
        // the ratio suggests, so a full output is followed by another call.
        for (Out status = Out::haveData; status == Out::haveData;) {
            // For 2048 frames going from 48 to 16 kHz this is 682 + 64 = 746 frames, usually
            // enough for one call; the loop handles the rest.
            auto out = PcmBuffer::make(converter.outputFormat(), static_cast<std::uint32_t>(ratio * n) + 64);
            status = converter.convert(*out, block);
            EXPECT_NE(status, Out::error);
            // The result is read through the float accessor, which is empty for other sample
            // types, so the converter's output format has to be float32.
            auto run = out->floatChannel(0);
            result.insert(result.end(), run.begin(), run.end());
        }
    }
    return result;
}

TEST(AudioFormatConverter, FortyEightKilohertzStereoBecomesSixteenKilohertzMonoAtTheSamePitchAndLevel) {
    t::TempDir dir;
    const auto input = readWhole(t::makeSine(dir / "s.wav", 48000, 2, 1000, 2, 0.5));
    FormatConverter converter(input.format(), PcmFormat::standard(16000, 1));
    // The first output has room for the entire result, 96000 / 3 = 32000 frames, so the bulk can
    // come from a single large call.
    const auto out = convertWhole(converter, input, static_cast<std::uint32_t>(std::ceil(input.frameLength() / 3.0)));
    EXPECT_NEAR(static_cast<double>(out.size()), input.frameLength() / 3.0, 1.0);
    // A tenth of a second is dropped at both ends, where the filter runs on silence beyond the
    // signal and the level is not steady.
    const std::span<const float> middle(out.data() + 1600, out.size() - 3200);
    EXPECT_NEAR(t::zeroCrossingFrequency(middle, 16000), 1000.0, 0.02);
    // Both channels carry the same sine, so averaging them to mono must keep the level at 0.5 /
    // sqrt(2).
    EXPECT_NEAR(t::rootMeanSquare(middle), 0.5 / std::sqrt(2.0), 0.001);
    // The filter is delay-compensated: the first rising crossing stays where it was.
    std::size_t crossing = 1;
    while (!(out[crossing - 1] < 0 && out[crossing] >= 0)) ++crossing;
    EXPECT_NEAR(static_cast<double>(crossing), 16.0, 1.0);  // one period of 1 kHz at 16 kHz
}

TEST(AudioFormatConverter, StreamedBuffersConvertAsTheWholeStreamDoes) {
    t::TempDir dir;
    const auto input = readWhole(t::makeSine(dir / "s.wav", 48000, 2, 440, 1, 0.7));
    FormatConverter whole(input.format(), PcmFormat::standard(16000, 1));
    const auto reference = convertWhole(whole, input);
    FormatConverter streaming(input.format(), PcmFormat::standard(16000, 1));
    const auto streamed = convertStreaming(streaming, input, 2048);
    // The streaming side never said "end of stream", so its filter still holds
    // its last block (under 0.1 s); what came out matches the whole conversion.
    ASSERT_GT(streamed.size(), reference.size() - 1600);
    ASSERT_LE(streamed.size(), reference.size());
    // Only the frames the open stream has released are compared. The tolerance allows for float
    // rounding but would catch a click or a shift at a block boundary.
    for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(streamed[i], reference[i], 1e-6f) << i;
}

TEST(AudioFormatConverter, RealSpeechSurvivesARoundTrip) {
    t::TempDir dir;
    std::vector<std::filesystem::path> recordings = t::pocketsphinxRecordings();
    recordings.push_back(t::speak(dir / "fr.wav", "fr", "Bonjour, je vous rappelle demain matin."));
    for (const auto& path : recordings) {
        const auto input = readWhole(path);
        const double rate = input.format().sampleRate;
        FormatConverter up(input.format(), PcmFormat::standard(48000, 2));
        const auto high = convertWhole(up, input);
        EXPECT_NEAR(static_cast<double>(high.size()), input.frameLength() * 48000.0 / rate, 1.0) << path;
        // The helper returns one channel only, so the upsampled audio is wrapped again as mono
        // before the way back.
        PcmBuffer highBuffer = filled(PcmFormat::standard(48000, 1), static_cast<std::uint32_t>(high.size()),
                                      [&](std::uint32_t, std::uint32_t i) { return high[i]; });
        FormatConverter down(highBuffer.format(), input.format());
        const auto back = convertWhole(down, highBuffer);
        ASSERT_NEAR(static_cast<double>(back.size()), input.frameLength(), 1.0) << path;
        const auto original = input.floatChannel(0);
        double error = 0, energy = 0;
        // The two lengths may differ by one frame, so the comparison stops at the shorter.
        for (std::size_t i = 0; i < std::min(back.size(), original.size()); ++i) {
            error += (back[i] - original[i]) * (back[i] - original[i]);
            energy += original[i] * original[i];
        }
        // Speech below the lower rate's band edge comes back almost untouched.
        EXPECT_LT(error / energy, 1e-3) << path;
    }
}

TEST(AudioFormatConverter, MixesAndFormatsChannelsByTheLayersRules) {
    const PcmFormat stereo16{16000, 2, SampleFormat::int16, true};
    const PcmBuffer input = filled(stereo16, 8, [](std::uint32_t c, std::uint32_t i) {
        return c == 0 ? 0.5f : (i % 2 ? -0.25f : 0.125f);
    });
    FormatConverter down(stereo16, PcmFormat::standard(16000, 1));
    const auto mono = convertWhole(down, input);
    ASSERT_EQ(mono.size(), 8u);
    // Mono is the mean of both channels: even frames give (0.5 + 0.125) * 0.5 = 0.3125, odd ones
    // (0.5 - 0.25) * 0.5 = 0.125. With equal rates no filter runs, so the values are exact.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(mono[i], (0.5f + (i % 2 ? -0.25f : 0.125f)) * 0.5f) << i;
    const PcmBuffer planar = filled(PcmFormat::standard(16000, 2), 8,
                                    [](std::uint32_t c, std::uint32_t i) { return c == 0 ? 0.5f : (i % 2 ? -0.25f : 0.125f); });
    // The converter and the standalone mixer have to agree bit for bit, whether the source is
    // interleaved int16 or planar float.
    EXPECT_EQ(mixToMono(planar), mono);

    // One channel copied into each; floats to 16-bit integers rounded and clipped.
    const PcmBuffer source = filled(PcmFormat::standard(16000, 1), 4, [](std::uint32_t, std::uint32_t i) {
        // The last value is 0.75 of a 16-bit step and must round up to 1; cutting off the fraction
        // would give 0.
        const float values[] = {0.5f, 1.5f, -2.0f, 0.25f / 32768.0f * 3};
        return values[i];
    });
    FormatConverter up(source.format(), stereo16);
    auto out = PcmBuffer::make(stereo16, 4);
    bool given = false;
    EXPECT_EQ(up.convert(*out,
                         [&](std::uint32_t, Status& s) -> const PcmBuffer* {
                             // The status is chosen from the flag before the flag is set, so the
                             // first request lends the buffer and later ones end the stream.
                             s = given ? Status::endOfStream : Status::haveData;
                             given = true;
                             return s == Status::haveData ? &source : nullptr;
                         }),
              Out::haveData);
    ASSERT_EQ(out->frameLength(), 4u);
    // Values come in left and right pairs: 0.5 becomes 16384, while 1.5 and -2.0 clip to 32767 and
    // -32768.
    const std::int16_t expected[] = {16384, 16384, 32767, 32767, -32768, -32768, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out->int16ChannelData(0)[i], expected[i]) << i;

    // Three channels to two has no mixing rule: the query says no, and the constructor throws for
    // the same pair.
    EXPECT_FALSE(FormatConverter::canConvert(PcmFormat::standard(16000, 3), PcmFormat::standard(16000, 2)));
    EXPECT_THROW(FormatConverter(PcmFormat::standard(16000, 3), PcmFormat::standard(16000, 2)), std::invalid_argument);
    EXPECT_THROW(FormatConverter(PcmFormat::standard(0, 1), PcmFormat::standard(16000, 1)), std::invalid_argument);
}

TEST(AudioFormatConverter, KeepsWhatAFullOutputLeftOfALentBuffer) {
    const PcmFormat mono = PcmFormat::standard(16000, 1);
    FormatConverter converter(mono, mono);
    std::vector<float> got;
    {
        // The caller's buffer is gone after the first call.
        const PcmBuffer lent = filled(mono, 250, [](std::uint32_t, std::uint32_t i) { return static_cast<float>(i); });
        auto out = PcmBuffer::make(mono, 100);
        bool given = false;
        // The output takes 100 of the 250 lent frames. The remaining 150 must be copied into the
        // converter before this call returns, since the lent buffer is destroyed at the end of the
        // block.
        EXPECT_EQ(converter.convert(*out,
                                    [&](std::uint32_t, Status& s) -> const PcmBuffer* {
                                        s = given ? Status::noDataNow : Status::haveData;
                                        given = true;
                                        return s == Status::haveData ? &lent : nullptr;
                                    }),
                  Out::haveData);
        got.insert(got.end(), out->floatChannel(0).begin(), out->floatChannel(0).end());
    }
    auto out = PcmBuffer::make(mono, 100);
    auto never = [](std::uint32_t, Status& s) -> const PcmBuffer* {
        s = Status::endOfStream;
        return nullptr;
    };
    // The callback now has nothing more to give, yet 100 of the 150 kept frames fill this output,
    // so the status is still haveData. The end is reported only by the next call, together with
    // the last 50 frames.
    EXPECT_EQ(converter.convert(*out, never), Out::haveData);
    got.insert(got.end(), out->floatChannel(0).begin(), out->floatChannel(0).end());
    EXPECT_EQ(converter.convert(*out, never), Out::endOfStream);
    got.insert(got.end(), out->floatChannel(0).begin(), out->floatChannel(0).end());
    ASSERT_EQ(got.size(), 250u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<float>(i));
    // Once ended, the stream stays ended: a further call repeats the status and sets the frame
    // length to 0.
    EXPECT_EQ(converter.convert(*out, never), Out::endOfStream);
    EXPECT_EQ(out->frameLength(), 0u);
}

TEST(AudioFormatConverter, ResetStartsAFreshStream) {
    const PcmFormat in = PcmFormat::standard(48000, 1);
    const PcmBuffer input = filled(in, 4800, [](std::uint32_t, std::uint32_t i) { return std::sin(i * 0.05f) * 0.5f; });
    FormatConverter converter(in, PcmFormat::standard(16000, 1));
    const auto first = convertWhole(converter, input);
    // The first conversion ran to the end of its stream, so the converter is reset before it takes
    // new input. Exact equality of both results shows that no filter state is carried over.
    converter.reset();
    const auto second = convertWhole(converter, input);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 1600u);
}

TEST(AudioFormatConverter, ReportsBuffersOfTheWrongFormat) {
    const PcmFormat mono = PcmFormat::standard(16000, 1);
    FormatConverter converter(mono, PcmFormat::standard(8000, 1));
    const PcmBuffer stereo = filled(PcmFormat::standard(16000, 2), 10, [](std::uint32_t, std::uint32_t) { return 0.1f; });
    auto out = PcmBuffer::make(PcmFormat::standard(8000, 1), 100);
    std::string error;
    auto give = [&](std::uint32_t, Status& s) -> const PcmBuffer* {
        s = Status::haveData;
        return &stereo;
    };
    // The converter takes mono and is lent stereo; the mismatch comes back as an error status, not
    // an exception, and the message states the channel count it was given.
    EXPECT_EQ(converter.convert(*out, give, &error), Out::error);
    EXPECT_NE(error.find("2 ch"), std::string::npos) << error;
    // The output is checked too: this buffer has the input's 16 kHz rate instead of the 8 kHz the
    // converter produces.
    auto wrongOut = PcmBuffer::make(mono, 100);
    EXPECT_EQ(converter.convert(*wrongOut, give, &error), Out::error);
    auto nothing = [](std::uint32_t, Status& s) -> const PcmBuffer* {
        // Claiming to have data while returning null breaks the callback's contract and must be
        // reported rather than dereferenced.
        s = Status::haveData;
        return nullptr;
    };
    EXPECT_EQ(converter.convert(*out, nothing, &error), Out::error);
}

}  // namespace

}  // namespace audioFormatConverterTests
