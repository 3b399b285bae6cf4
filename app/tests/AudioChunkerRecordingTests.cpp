/*
 * Joins speech recordings into one 16 kHz signal, splits it with a 6 s limit and judges where the
 * cuts land. Each cut is located by adding up chunk sizes, and the energy around it is compared
 * with the average over the whole recording. Putting the chunks back together shows that no sample
 * is lost, repeated or changed.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "app/tests/CaptureTestSupport.hpp"
#include "core/Dictation/AudioChunker.hpp"

namespace orvanta::audioChunkerRecordingTests {

// Energy is a plain sum of squares, not a mean, so results compare only between equal lengths. A
// window running past the end is cut short there.
double chunkerWindowEnergy(const std::vector<float>& samples, std::size_t from, std::size_t length) {
    double sum = 0;
    for (std::size_t i = from; i < from + length && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i] * samples[i]);
    return sum;
}

// Debian's read-speech recordings, one after another: the cuts must fall in
// the pauses between phrases, not in the middle of loud speech.
TEST(AudioChunkerRecording, CutsRealSpeechInItsQuietestPlaces) {
    const char* files[] = {
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
    };
    std::vector<float> recording;
    for (const char* file : files) {
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "missing " << file;
        const auto part = testing::readMono16k(file);
        recording.insert(recording.end(), part.begin(), part.end());
    }
    // More than 12 s cannot fit in one 6 s chunk, so the loop has at least one cut to judge.
    ASSERT_GT(recording.size(), 12u * 16000u);

    const auto chunks = AudioChunker::split(recording, 16000, 6);
    ASSERT_GE(chunks.size(), 2u);
    std::vector<float> joined;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + 1 < chunks.size()) {
            EXPECT_LE(chunks[i].size(), 6u * 16000u);
        }
        joined.insert(joined.end(), chunks[i].begin(), chunks[i].end());
        if (i + 1 == chunks.size()) break;
        cut += chunks[i].size();
        // The 100 ms around each cut is far quieter than the recording's mean.
        const double around = chunkerWindowEnergy(recording, cut - 800, 1600);
        // Scales the recording's energy per sample to 1600 samples, the same length as `around`.
        const double mean = chunkerWindowEnergy(recording, 0, recording.size()) /
                            static_cast<double>(recording.size()) * 1600.0;
        EXPECT_LT(around, mean / 4) << "cut at sample " << cut;
    }
    EXPECT_EQ(joined, recording);
}

}  // namespace orvanta::audioChunkerRecordingTests
