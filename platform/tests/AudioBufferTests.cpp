/*
 * Checks the in-memory side of the audio layer with small hand-computed samples. The tests build
 * PCM buffers in planar and interleaved layouts, push values through the channel read and write
 * helpers, and feed the results to the mixer, the resampler, the sample block and the WAV writer.
 * Most expectations are exact float or byte values, so a change in rounding, clipping or order of
 * operations shows up here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/SampleBuffer.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/Audio/Wav.hpp"

namespace audioBufferTests {

namespace {

using namespace orvanta::platform::audio;

TEST(AudioBuffer, LaysOutRunsPerLayoutAndCopiesDeeply) {
    auto planar = PcmBuffer::make(PcmFormat::standard(16000, 3), 10);
    ASSERT_TRUE(planar);
    EXPECT_EQ(planar->runCount(), 3u);
    EXPECT_EQ(planar->stride(), 1u);
    // Each of the three runs has to begin on a 64-byte boundary, not just the first, so padding
    // between runs is part of the layout.
    for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planar->runData(c)) % 64, 0u);
    EXPECT_EQ(planar->runData(3), nullptr);
    EXPECT_EQ(planar->int16ChannelData(0), nullptr);
    // A new buffer has capacity but a frame length of 0, and the channel span covers valid frames
    // only, so it is empty until setFrameLength is called.
    EXPECT_TRUE(planar->floatChannel(0).empty());
    planar->setFrameLength(10);
    planar->floatChannelData(2)[9] = 0.75f;
    PcmBuffer copy = *planar;
    // Overwriting the original after the copy is what proves depth: a shared run would make the
    // copy read 0 instead of 0.75.
    planar->floatChannelData(2)[9] = 0;
    EXPECT_EQ(copy.floatChannel(2)[9], 0.75f);
    EXPECT_THROW(planar->setFrameLength(11), std::out_of_range);

    auto packed = PcmBuffer::make(PcmFormat{8000, 2, SampleFormat::int16, true}, 4);
    // Interleaved stereo is one run in which a channel's next sample lies two elements on; planar
    // data has one run per channel and a stride of 1.
    EXPECT_EQ(packed->runCount(), 1u);
    EXPECT_EQ(packed->stride(), 2u);
    EXPECT_TRUE(packed->floatChannel(0).empty());

    EXPECT_FALSE(PcmBuffer::make(PcmFormat::standard(0, 1), 10));
    EXPECT_FALSE(PcmBuffer::make(PcmFormat::standard(16000, 0), 10));
    EXPECT_FALSE(PcmBuffer::make(PcmFormat::standard(16000, kMaxChannels), UINT32_MAX));  // over the size cap
}

TEST(AudioBuffer, ConvertsSamplesBetweenTypes) {
    struct Case {
        SampleFormat format;
        float in;
        float back;
    };
    // Integers scale by 32768 and clip: 1.0 would be 32768, is held at 32767 and reads back as
    // 32767/32768. Rounding goes to the nearest step, so 0.4 of a step becomes 0 and 0.6 becomes
    // 1. For int32 the clipped maximum is so close to full scale that it reads back as 1.0f. Float
    // formats keep values beyond full scale.
    const std::vector<Case> cases{
        {SampleFormat::int16, 0.5f, 0.5f},          {SampleFormat::int16, 1.0f, 32767 / 32768.0f},
        {SampleFormat::int16, -1.5f, -1.0f},        {SampleFormat::int16, 0.4f / 32768, 0.0f},
        {SampleFormat::int16, 0.6f / 32768, 1 / 32768.0f},
        {SampleFormat::int32, -1.0f, -1.0f},        {SampleFormat::int32, 2.0f, 1.0f},
        {SampleFormat::float64, 1.5f, 1.5f},        {SampleFormat::float32, -3.0f, -3.0f},
    };
    for (const auto& c : cases) {
        for (bool interleaved : {false, true}) {
            auto buffer = PcmBuffer::make(PcmFormat{16000, 2, c.format, interleaved}, 4);
            const float in[] = {c.in, 0, 0, 0};
            // Only channel 1 is written, so the later read of channel 0 must give 0; a wrong
            // stride or run offset would leak the value across.
            writeChannel(*buffer, 1, 0, in);
            float out[4];
            readChannel(*buffer, 1, 0, out);
            EXPECT_EQ(out[0], c.back) << toString(c.format) << " " << c.in;
            readChannel(*buffer, 0, 0, out);
            EXPECT_EQ(out[0], 0.0f);
        }
    }
    auto buffer = PcmBuffer::make(PcmFormat::standard(16000, 1), 4);
    float four[4];
    EXPECT_THROW(readChannel(*buffer, 1, 0, four), std::out_of_range);
    // Four frames starting at frame 1 need five, one more than the capacity of 4. The frame length
    // was never set, so the limit here is the capacity.
    EXPECT_THROW(readChannel(*buffer, 0, 1, four), std::out_of_range);
}

TEST(AudioBuffer, MixesToMonoAndResamplesLinearly) {
    auto three = PcmBuffer::make(PcmFormat::standard(48000, 3), 2);
    three->setFrameLength(2);
    const float a[] = {0.1f, 1}, b[] = {0.2f, 1}, c[] = {0.7f, 1};
    writeChannel(*three, 0, 0, a);
    writeChannel(*three, 1, 0, b);
    writeChannel(*three, 2, 0, c);
    const auto mono = mixToMono(*three);
    // The expectation multiplies the sum by 1/3 as a float, since dividing by 3 may differ in the
    // last bit and the comparison is exact.
    EXPECT_EQ(mono[0], (0.1f + 0.2f + 0.7f) * (1.0f / 3.0f));
    EXPECT_EQ(mono[1], 3.0f * (1.0f / 3.0f));

    const std::vector<float> ramp{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(linearResample(ramp, 16000, 16000), ramp);
    // Output frame i is taken at input position i * from / to: a ratio of 3 gives positions 0 and
    // 3. Upsampling by 2 steps by 0.5, and the last position, 5.5, has no right neighbour, so the
    // final 5 is repeated.
    EXPECT_EQ(linearResample(ramp, 48000, 16000), (std::vector<float>{0, 3}));
    EXPECT_EQ(linearResample(ramp, 16000, 32000), (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5}));
    EXPECT_EQ(linearResample(ramp, 44100, 16000).size(), static_cast<std::size_t>(6 / (44100.0 / 16000)));
    EXPECT_TRUE(linearResample({}, 48000, 16000).empty());
    EXPECT_THROW(linearResample(ramp, 0, 16000), std::invalid_argument);
}

TEST(AudioBuffer, SampleBlocksCopyOnlyWhatTheyDescribe) {
    SampleBuffer block;
    block.formatDescription = PcmFormat{16000, 2, SampleFormat::int16, true};
    block.numSamples = 3;
    const std::int16_t frames[] = {1, 2, 3, 4, 5, 6};
    block.data.resize(sizeof frames);
    std::memcpy(block.data.data(), frames, sizeof frames);

    auto whole = block.pcmBuffer();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frameLength(), 3u);
    EXPECT_EQ(whole->int16ChannelData(0)[5], 6);
    auto two = PcmBuffer::make(*block.formatDescription, 2);
    EXPECT_EQ(block.copyPcmData(1, 2, *two), SampleBuffer::kSuccess);
    // Starting at frame 1 skips one stereo pair, so the first value copied is 3.
    EXPECT_EQ(two->int16ChannelData(0)[0], 3);
    EXPECT_EQ(block.copyPcmData(2, 2, *two), SampleBuffer::kOutOfRange);
    auto other = PcmBuffer::make(PcmFormat::standard(16000, 2), 3);
    EXPECT_EQ(block.copyPcmData(0, 3, *other), SampleBuffer::kFormatMismatch);

    SampleBuffer planar = block;
    planar.formatDescription->interleaved = false;  // runs L L L, R R R
    auto split = planar.pcmBuffer();
    // The same twelve bytes read as planar are 1 2 3 and 4 5 6, so the second channel begins with
    // 4.
    EXPECT_EQ(split->int16ChannelData(1)[0], 4);

    SampleBuffer shortData = block;
    shortData.data.resize(10);
    // Three stereo frames need 12 bytes and only 10 are there. Even a request for the first frame
    // alone is refused, so the data is measured against the whole block, not the part asked for.
    EXPECT_EQ(shortData.copyPcmData(0, 1, *two), SampleBuffer::kDataTooShort);
    EXPECT_FALSE(shortData.pcmBuffer());
    SampleBuffer noFormat = block;
    noFormat.formatDescription.reset();
    EXPECT_EQ(noFormat.copyPcmData(0, 1, *two), SampleBuffer::kNoFormat);
    SampleBuffer empty = block;
    empty.numSamples = 0;
    EXPECT_FALSE(empty.pcmBuffer());
}

TEST(AudioBuffer, WritesCanonicalWavHeaders) {
    const auto empty = wav16FileImage({}, 1, 16000);
    ASSERT_EQ(empty.size(), 44u);
    auto u32 = [](const std::string& s, std::size_t at) {
        std::uint32_t v = 0;
        // The unsigned char cast keeps bytes of 0x80 and up from sign-extending into the higher
        // bits.
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
        return v;
    };
    auto u16 = [](const std::string& s, std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
    };
    EXPECT_EQ(empty.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 with no samples.
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(empty, 16), 16u);
    EXPECT_EQ(u16(empty, 20), 1);
    EXPECT_EQ(u32(empty, 24), 16000u);
    EXPECT_EQ(u32(empty, 28), 32000u);
    EXPECT_EQ(empty.substr(36, 4), "data");
    EXPECT_EQ(u32(empty, 40), 0u);

    const std::int16_t stereo[] = {1, -2, 300, -32768};
    const auto image = wav16FileImage(stereo, 2, 44100);
    EXPECT_EQ(image.size(), 52u);
    EXPECT_EQ(u16(image, 22), 2);
    EXPECT_EQ(u32(image, 28), 44100u * 4);
    EXPECT_EQ(u16(image, 32), 4);
    // The fourth sample starts at 44 + 3 * 2 = 50.
    EXPECT_EQ(static_cast<std::int16_t>(u16(image, 50)), -32768);
    // Three samples do not divide into stereo frames.
    EXPECT_THROW(wav16FileImage(std::span(stereo, 3), 2, 44100), std::invalid_argument);
    EXPECT_THROW(wav16FileImage({}, 0, 44100), std::invalid_argument);
}

}  // namespace

}  // namespace audioBufferTests
