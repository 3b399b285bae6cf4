/*
 * Tests audio sources that copy windows of samples out of memory or out of a converted temporary
 * file. The disk-backed path runs from a WAV through the factory to a raw float file, which is
 * then read window by window and compared with a conversion of the whole recording. Cleanup,
 * copies that outlive the file, and failed creation are covered too, since the temporary files
 * must not pile up.
 */
#include <gtest/gtest.h>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "platform/Audio/Wav.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace audioSampleSourceTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace t = orvanta::testing;

// Counts the streaming files now in the factory's folder. Others may already lie there, so the
// number has meaning only as a comparison before and after. The iterator throws if the folder does
// not exist.
std::size_t leftovers() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(AudioSourceFactory::temporaryFolder()))
        if (entry.path().filename().string().starts_with("nimbrel-streaming-")) ++count;
    return count;
}

TEST(AudioSampleSources, WindowsAreCopiedByOneRule) {
    const ArrayAudioSampleSource source({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        std::int64_t offset, count;
        std::vector<float> expected;
    };
    // A negative offset is moved to 0 without shifting the output: offset -5 starts with sample 1,
    // not with five gaps. Offset 6 with count 5 finds two samples and leaves three places, and a
    // count of zero or less copies nothing.
    for (const Case& c : {Case{-5, 10, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0}}, Case{8, 3, {0, 0, 0}}, Case{6, 5, {7, 8, 0, 0, 0}},
                          Case{2, 0, {0, 0}}, Case{2, -1, {0, 0}}, Case{1, 2, {2, 3, 0}}}) {
        std::vector<float> destination(c.expected.size(), 0.0f);
        source.copySamples(destination.data(), c.offset, c.count);
        EXPECT_EQ(destination, c.expected) << c.offset << " " << c.count;
    }
    // With no samples to copy, the null destination must not be touched.
    ArrayAudioSampleSource({}).copySamples(nullptr, 0, 5);
}

TEST(AudioSampleSources, DiskBackedSourcesHoldTheConvertedRecording) {
    t::TempDir dir;
    const auto path = t::makeSine(dir / "s.wav", 44100, 2, 440, 1.5, 0.5);
    const AudioSourceFactory factory;
    const auto made = factory.makeDiskBackedSource(path, 16000);
    const auto& source = made.source;
    // The file is bare 4-byte floats without a header, so its size gives the sample count: 1.5 s
    // at 16 kHz is about 24000 samples or 96000 bytes.
    EXPECT_EQ(fs::file_size(source.fileURL()), static_cast<std::uintmax_t>(4 * source.sampleCount()));
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 24000, 2);
    EXPECT_GE(made.loadDuration, 0.0);
    EXPECT_EQ(t::permissionBits(source.fileURL()), 0600u);
    EXPECT_EQ(t::permissionBits(source.fileURL().parent_path()), 0700u);
    EXPECT_TRUE(source.fileURL().filename().string().starts_with("nimbrel-streaming-"));
    EXPECT_EQ(source.fileURL().extension(), ".raw");

    // The same samples as a whole-file conversion, window by window.
    const auto whole = AudioConverter().resampleAudioFile(path);
    ASSERT_EQ(static_cast<std::int64_t>(whole.size()), source.sampleCount());
    std::vector<float> window(1000);
    for (std::int64_t at = 0; at < source.sampleCount(); at += 1000) {
        // Clears the previous window, since the last one is shorter than 1000 samples and is
        // compared only up to the recording's end.
        std::fill(window.begin(), window.end(), 0.0f);
        source.copySamples(window.data(), at, 1000);
        for (std::int64_t i = 0; i < std::min<std::int64_t>(1000, source.sampleCount() - at); ++i)
            ASSERT_NEAR(window[static_cast<std::size_t>(i)], whole[static_cast<std::size_t>(at + i)], 1e-6) << at + i;
    }
    // Taken before cleanup, so that the copy has to keep the data readable by itself.
    const DiskBackedAudioSampleSource copy = source;
    source.cleanup();
    EXPECT_FALSE(fs::exists(source.fileURL()));
    copy.copySamples(window.data(), 0, 10);  // the mapping outlives the file
    EXPECT_EQ(window[0], whole[0]);
    // A second cleanup, with the file already gone, must do no harm.
    source.cleanup();

    orvanta::platform::files::writeAtomically(dir / "empty.wav", orvanta::platform::audio::wav16FileImage({}, 1, 16000));
    // An empty recording is a case of its own, because mmap refuses a length of zero.
    const auto empty = factory.makeDiskBackedSource(dir / "empty.wav", 16000);
    EXPECT_EQ(empty.source.sampleCount(), 0);
    empty.source.cleanup();
}

TEST(AudioSampleSources, FailuresLeaveNoTemporaryFile) {
    t::TempDir dir;
    const AudioSourceFactory factory;
    const std::size_t before = leftovers();
    try {
        factory.makeDiskBackedSource(dir / "missing.wav", 16000);
        // FAIL returns from the test at once, so the leftover count at the end is checked only
        // after both attempts have thrown as expected.
        FAIL();
    } catch (const AudioSourceError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Processing failed: Streaming audio source creation failed: "))
            << e.what();
    }
    try {
        // The input is valid and the target rate of 0 is not, so creation gets past opening the
        // file. The message names the input's format.
        factory.makeDiskBackedSource(t::makeSine(dir / "s.wav", 16000, 1, 300, 0.2, 0.5), 0);
        FAIL();
    } catch (const AudioSourceError& e) {
        EXPECT_EQ(e.message(), "Unsupported audio format 16000 Hz, 1 ch, Float32, non-interleaved; failed to create converter");
    }
    EXPECT_EQ(leftovers(), before);
}

}  // namespace

}  // namespace audioSampleSourceTests
