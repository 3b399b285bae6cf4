/*
 * Checks that audio files open, decode, seek and fail as callers expect. Files come from
 * recordings, from sines generated into a temporary folder, or from deliberately broken bytes;
 * they are read through AudioFile and compared with an independent WAV parser or with the known
 * pitch and level of the sine. The two helpers carry most of the work: one drains a file in
 * fixed-size reads, the other walks the RIFF chunks by hand. Reading moves the file's position, so
 * a test that reads the same frames twice has to seek back in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/Audio/AudioFile.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace audioFileTests {

namespace {

using namespace orvanta::platform::audio;
namespace t = orvanta::testing;

// Every frame of a file, one vector per channel, read in `chunk`-frame reads.
std::vector<std::vector<float>> readAll(AudioFile& file, std::uint32_t chunk = 4096) {
    // One buffer is reused for all reads, so its frames are appended to the result before the next
    // read replaces them.
    auto buffer = PcmBuffer::make(file.processingFormat(), chunk);
    EXPECT_TRUE(buffer);
    std::vector<std::vector<float>> channels(file.processingFormat().channelCount);
    for (;;) {
        file.read(*buffer);
        // The end of the file is reported as a read of zero frames, not as an exception. A short
        // last read still delivers its frames and the loop goes round once more.
        if (buffer->frameLength() == 0) break;
        for (std::uint32_t c = 0; c < channels.size(); ++c) {
            auto run = buffer->floatChannel(c);
            channels[c].insert(channels[c].end(), run.begin(), run.end());
        }
    }
    return channels;
}

// The 16-bit samples of a canonical WAV file, read without the library.
std::vector<std::int16_t> rawWavSamples(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The first 12 bytes are the RIFF tag, the size and the WAVE tag; chunks follow.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string tag(bytes.data() + at, 4);
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4 + i])) << (8 * i);
        if (tag == "data") {
            std::vector<std::int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        // Chunks are padded to an even length and the pad byte is not counted in the size: a
        // 5-byte chunk moves the position by 8 + 5 + 1 = 14. Without the last term, the tags after
        // an odd chunk would be misread.
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST(AudioFile, ReadsRealRecordingsSampleForSample) {
    for (const auto& path : t::pocketsphinxRecordings()) {
        AudioFile file(path);
        EXPECT_EQ(file.fileFormat(), (PcmFormat{16000, 1, SampleFormat::int16, true})) << path;
        EXPECT_EQ(file.processingFormat(), PcmFormat::standard(16000, 1));
        const auto raw = rawWavSamples(path);
        ASSERT_EQ(file.length(), static_cast<std::int64_t>(raw.size())) << path;
        const auto read = readAll(file, 1000);  // reads that do not divide the length
        ASSERT_EQ(read[0].size(), raw.size());
        // A 16-bit integer divided by 32768 is exact in a float, so plain equality is right and
        // any scaling by 32767 would fail.
        for (std::size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(read[0][i], raw[i] / 32768.0f) << path << " at " << i;
        EXPECT_EQ(file.framePosition(), file.length());
    }
}

TEST(AudioFile, DecodesEveryContainerTheLibraryKnows) {
    t::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> encoding;
        SampleFormat stored;
        double levelTolerance;
    };
    // The stored type is the one the file reports, not its exact bit depth: 24-bit samples appear
    // as int32, and Ogg, which has no integer samples, as float32. The lossy codec also gets a
    // wider level tolerance.
    const std::vector<Case> cases{
        {"sine.wav", {}, SampleFormat::int16, 0.002},
        {"sine24.wav", {"-b", "24"}, SampleFormat::int32, 0.002},
        {"sinef.wav", {"-e", "floating-point", "-b", "32"}, SampleFormat::float32, 0.002},
        {"sine.flac", {}, SampleFormat::int16, 0.002},
        {"sine.aiff", {}, SampleFormat::int16, 0.002},
        {"sine.ogg", {"-C", "6"}, SampleFormat::float32, 0.03},  // lossy
    };
    for (const auto& c : cases) {
        const auto path = t::makeSine(dir / c.name, 44100, 2, 440, 1.5, 0.5, c.encoding);
        AudioFile file(path);
        EXPECT_EQ(file.fileFormat().sampleFormat, c.stored) << c.name;
        EXPECT_EQ(file.fileFormat().channelCount, 2u) << c.name;
        EXPECT_EQ(file.fileFormat().sampleRate, 44100) << c.name;
        EXPECT_NEAR(static_cast<double>(file.length()), 1.5 * 44100, 2) << c.name;
        const auto channels = readAll(file);
        ASSERT_EQ(channels.size(), 2u);
        for (const auto& channel : channels) {
            // A tenth of a second, 4410 frames, is cut from both ends so that codec edge effects
            // do not disturb the pitch and level measurements.
            const std::span<const float> middle(channel.data() + 4410, channel.size() - 8820);
            EXPECT_NEAR(t::zeroCrossingFrequency(middle, 44100), 440.0, 0.05) << c.name;
            // The root mean square of a sine is its amplitude divided by the square root of 2,
            // here about 0.354.
            EXPECT_NEAR(t::rootMeanSquare(middle), 0.5 / std::sqrt(2.0), c.levelTolerance) << c.name;
        }
    }
}

TEST(AudioFile, SeeksAndReadsIntoEitherLayout) {
    t::TempDir dir;
    const auto path = t::makeSine(dir / "s.wav", 16000, 2, 300, 1, 0.8);
    AudioFile whole(path);
    const auto all = readAll(whole);

    AudioFile file(path);
    file.setFramePosition(1000);
    EXPECT_EQ(file.framePosition(), 1000);
    auto planar = PcmBuffer::make(file.processingFormat(), 10);
    file.read(*planar);
    ASSERT_EQ(planar->frameLength(), 10u);
    EXPECT_EQ(file.framePosition(), 1010);

    file.setFramePosition(1000);
    auto packed = PcmBuffer::make(PcmFormat{16000, 2, SampleFormat::float32, true}, 10);
    // The second argument caps the read: 4 frames arrive although the buffer has room for 10.
    file.read(*packed, 4);
    ASSERT_EQ(packed->frameLength(), 4u);
    for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(planar->floatChannelData(0)[i], all[0][1000 + i]);
        EXPECT_EQ(planar->floatChannelData(1)[i], all[1][1000 + i]);
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        // In the interleaved buffer, frame i of channel c sits at 2 * i + c of the single run, so
        // both channels are reached through channel 0's pointer.
        EXPECT_EQ(packed->floatChannelData(0)[2 * i], all[0][1000 + i]);
        EXPECT_EQ(packed->floatChannelData(0)[2 * i + 1], all[1][1000 + i]);
    }

    file.setFramePosition(1'000'000);  // clamped to the end
    EXPECT_EQ(file.framePosition(), file.length());
    // Reading at the end is not an error and resets the buffer's frame length from 10 to 0.
    file.read(*planar);
    EXPECT_EQ(planar->frameLength(), 0u);
    file.setFramePosition(-5);
    EXPECT_EQ(file.framePosition(), 0);
}

TEST(AudioFile, RefusesWhatItCannotRead) {
    t::TempDir dir;
    t::writeFile(dir / "noise.wav", std::string(4000, 'x'));
    t::writeFile(dir / "empty.wav", "");
    // A missing file, bytes that are no audio, an empty file and a directory all have to fail in
    // the constructor with the same kind of error, naming the path.
    for (const auto& path : {dir / "missing.wav", dir / "noise.wav", dir / "empty.wav", dir.path()}) {
        try {
            AudioFile file(path);
            ADD_FAILURE() << path << " opened";
        } catch (const AudioFileError& e) {
            EXPECT_EQ(e.kind(), AudioFileError::Kind::open);
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
        }
    }

    AudioFile file(t::makeSine(dir / "s.wav", 16000, 1, 300, 0.1, 0.5));
    auto wrongRate = PcmBuffer::make(PcmFormat::standard(8000, 1), 16);
    // The buffer must match the processing format in rate and sample type. Layout is free, as the
    // interleaved read in the seeking test shows.
    auto wrongType = PcmBuffer::make(PcmFormat{16000, 1, SampleFormat::int16, false}, 16);
    EXPECT_THROW(file.read(*wrongRate), std::invalid_argument);
    EXPECT_THROW(file.read(*wrongType), std::invalid_argument);
}

TEST(AudioFile, ATruncatedFileGivesTheFramesItHolds) {
    t::TempDir dir;
    const auto path = t::makeSine(dir / "s.wav", 16000, 1, 300, 1, 0.5);
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size - 1000);  // the header still announces 16000 frames
    AudioFile file(path);
    const auto read = readAll(file);
    // The length comes from the bytes present, not from the header: 32044 - 1000 = 31044 bytes,
    // less the 44-byte header, at 2 bytes a frame, leaves 15500 frames.
    EXPECT_EQ(read[0].size(), (size - 1000 - 44) / 2);
}

}  // namespace

}  // namespace audioFileTests
