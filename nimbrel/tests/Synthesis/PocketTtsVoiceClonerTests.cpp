/*
 * Runs the voice cloner against small generated encoder models whose output can be worked out by
 * hand. Marked samples go through the encoder, and the resulting prompt is compared value by
 * value, so a lost, shifted or reordered frame shows up. Failures are turned into message strings,
 * which lets a test compare the full wording. Further tests cover the projection matrices, strided
 * output arrays, audio files and saved voices. Each test that writes files has its own temporary
 * folder, and the encoder bundles are built inside it.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace PocketTtsVoiceClonerTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using Cloner = PocketTtsVoiceCloner;
using orvanta::testing::TempDir;

// The generated encoder gives value (f, d) = sum of frame f's samples + d.
ml::MLModel makeEncoder(const TempDir& dir, int frames, int width, const std::string& dtype = "float32") {
    // The name carries shape and dtype, so several encoders built in one folder do not overwrite
    // each other.
    const std::string bundle = "enc_" + std::to_string(frames) + "_" + std::to_string(width) + "_" + dtype + ".mlmodelc";
    orvanta::testing::runFixtureScript(
        orvanta::testing::sourcePath("nimbrel/tests/support/pocket_tts_fixtures.py"),
        {"encoder", (dir / bundle).string(), "frames=" + std::to_string(frames), "width=" + std::to_string(width),
         "dtype=" + dtype});
    return ml::MLModel::load(dir / bundle);
}

// Frame f carries f + 1 in its first sample and zeros elsewhere.
std::vector<float> markedSamples(std::size_t count) {
    std::vector<float> samples(count);
    // With a single non-zero sample per frame, the encoder's sum for frame f is exactly f + 1,
    // which identifies the frame in the output.
    for (std::size_t i = 0; i < count; i += Cloner::frameSize) samples[i] = static_cast<float>(i / Cloner::frameSize + 1);
    return samples;
}

// Runs the callable and hands back the error's message. Exceptions of another type are not caught
// here and so fail the calling test.
template <typename Fn>
std::string failure(Fn&& fn) {
    try {
        fn();
    } catch (const PocketTTSError& e) {
        EXPECT_TRUE(std::holds_alternative<PocketTTSError::ProcessingFailed>(e.kind()));
        return e.what();
    }
    // Reached when nothing was thrown; the text matches no expected message, so the caller's
    // comparison fails and shows it.
    return "<no error>";
}

void expectFrames(const PocketTtsVoiceData& voice, int frames, int width) {
    ASSERT_EQ(voice.promptLength, frames);
    // The size is asserted before the loop below indexes the prompt. A fatal assertion leaves this
    // helper but not the test that called it.
    ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(frames * width));
    EXPECT_FALSE(voice.cacheSnapshot);
    // The prompt is laid out frame by frame. With width 8, frame 12 at position 7 sits at index 12
    // * 8 + 7 = 103 and must hold 12 + 1 + 7 = 20.
    for (int f = 0; f < frames; ++f)
        for (int d = 0; d < width; ++d)
            ASSERT_EQ(voice.audioPrompt[static_cast<std::size_t>(f * width + d)], static_cast<float>(f + 1 + d))
                << f << "," << d;
}

TEST(PocketTtsVoiceCloner, KeepsTheFramesThatHoldAudio) {
    TempDir dir;
    const auto encoder = makeEncoder(dir, 125, 8);
    // A partly filled last frame counts as a whole one: 24000 samples give 13 frames, while twice
    // as many give 25 and not 26.
    expectFrames(Cloner::cloneVoice(markedSamples(24000), encoder), 13, 8);
    // The encoder has 125 frames, and the longer audio is cut to that number instead of being
    // refused.
    expectFrames(Cloner::cloneVoice(markedSamples(300000), encoder), 125, 8);
    // An encoder that gives fewer frames than the audio needs limits the voice.
    expectFrames(Cloner::cloneVoice(markedSamples(48000), makeEncoder(dir, 10, 8)), 10, 8);
    // The largest value here is 24 + 1 + 7 = 32. Half floats hold such small whole numbers
    // exactly, so the exact comparison still works.
    expectFrames(Cloner::cloneVoice(markedSamples(48000), makeEncoder(dir, 125, 8, "float16")), 25, 8);

    // One sample below the minimum is refused. The message shows 1.0s because 23999 / 24000 rounds
    // up at one decimal.
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(markedSamples(23999), encoder); }),
              "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(std::vector<float>(), encoder); }),
              "Processing failed: Audio too short for voice cloning: 0.0s (minimum 1.0s required)");
}

TEST(PocketTtsVoiceCloner, ProjectsIntoThePackSpace) {
    TempDir dir;
    // Each matrix is flat with 1024 rows of 32 columns, 32768 values in all, and starts as zeros,
    // so the loops below set just the non-zero entries.
    Cloner::SpeakerProjection projection{std::vector<float>(32768), std::vector<float>(32768)};
    // Latent k = encoder value k; output j = latent (j mod 32), scaled by 2.
    for (int k = 0; k < 32; ++k) projection.encoderRecoverPinv[static_cast<std::size_t>(k * 32 + k)] = 1.0f;
    // Row j picks latent j mod 32. Output 37 reads latent 5, so in frame 0 it is 2 * (0 + 1 + 5) =
    // 12.
    for (int j = 0; j < 1024; ++j) projection.targetProj[static_cast<std::size_t>(j * 32 + j % 32)] = 2.0f;

    const auto voice = Cloner::cloneVoice(markedSamples(24000), makeEncoder(dir, 125, 1024), projection);
    ASSERT_EQ(voice.promptLength, 13);
    ASSERT_EQ(voice.audioPrompt.size(), 13u * 1024);
    EXPECT_EQ(voice.validationError(), std::nullopt);
    // A step of 37 moves the latent index by 5 each time, so the 28 sampled outputs fall on 28
    // different latents.
    for (int f = 0; f < 13; ++f)
        for (int j = 0; j < 1024; j += 37)
            EXPECT_EQ(voice.audioPrompt[static_cast<std::size_t>(f * 1024 + j)], 2.0f * static_cast<float>(f + 1 + j % 32));

    // A projection needs 1024-wide encoder vectors.
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(markedSamples(24000), makeEncoder(dir, 125, 8), projection); }),
              "Processing failed: Speaker projection needs a 1024-wide encoder output, got 8");
    // Zero frames are valid input and give an empty result, not an error.
    EXPECT_TRUE(Cloner::reproject({}, 0, projection).empty());
}

TEST(PocketTtsVoiceCloner, ReadsStridedHalfFloatOutputLikePacked) {
    // [1, 2, 3] stored dimension-major: element (f, d) at d * 2 + f.
    std::vector<ml::Float16> strided(6);
    std::vector<float> packed(6);
    for (int f = 0; f < 2; ++f)
        for (int d = 0; d < 3; ++d) {
            // The same logical value goes to different places: element (1, 0) is 10 and lands at
            // index 1 here but at index 3 in the packed copy.
            strided[static_cast<std::size_t>(d * 2 + f)] = ml::Float16(static_cast<float>(10 * f + d));
            packed[static_cast<std::size_t>(f * 3 + d)] = static_cast<float>(10 * f + d);
        }
    // Strides 1 and 2 say that the next frame is one element away and the next dimension two. A
    // reader that ignored them would return the values in the wrong order.
    const ml::MLMultiArray stridedArray(strided.data(), {1, 2, 3}, ml::MLMultiArrayDataType::float16, {6, 1, 2}, {});
    const ml::MLMultiArray packedArray(packed.data(), {1, 2, 3}, ml::MLMultiArrayDataType::float32, {6, 3, 1}, {});
    EXPECT_EQ(Cloner::extractConditioning(stridedArray, 2, 3), packed);
    EXPECT_EQ(Cloner::extractConditioning(packedArray, 2, 3), packed);
    // Asking for fewer frames than the array has returns the leading ones.
    EXPECT_EQ(Cloner::extractConditioning(packedArray, 1, 3), (std::vector<float>{0, 1, 2}));
    // More than the array holds reads nothing.
    EXPECT_TRUE(Cloner::extractConditioning(packedArray, 3, 3).empty());
}

TEST(PocketTtsVoiceCloner, ClonesFromAudioFiles) {
    TempDir dir;
    const auto encoder = makeEncoder(dir, 125, 8);
    const auto wav = orvanta::testing::makeSine(dir / "voice.wav", 24000, 1, 440, 2.0, 0.5);
    // Two seconds at 24000 Hz are 48000 samples, hence 25 frames as with the raw buffer.
    EXPECT_EQ(Cloner::cloneVoice(wav, encoder).promptLength, 25);
    // Three seconds become 72000 samples at 24000 Hz, giving 38 frames. Without rate conversion,
    // 48000 samples per channel would give 25.
    const auto resampled = orvanta::testing::makeSine(dir / "voice16k.wav", 16000, 2, 440, 3.0, 0.5);
    EXPECT_EQ(Cloner::cloneVoice(resampled, encoder).promptLength, 38);

    // Trimming to zero length leaves a WAV file with a header but no samples.
    orvanta::testing::runTool({"sox", "-n", "-r", "24000", "-c", "1", "-b", "16", (dir / "empty.wav").string(), "trim",
                               "0", "0"});
    // The prefix appears twice because the loader's own error text is embedded in the cloner's.
    EXPECT_EQ(failure([&] { Cloner::cloneVoice(dir / "empty.wav", encoder); }),
              "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
    EXPECT_TRUE(failure([&] { Cloner::cloneVoice(dir / "missing.wav", encoder); })
                    .starts_with("Processing failed: Failed to load audio file: "));
}

TEST(PocketTtsVoiceCloner, VoiceFilesRoundTripAndAreSizeChecked) {
    TempDir dir;
    std::vector<float> prompt(3 * 1024);
    // Multiples of one half are exact in a float, so the reloaded voice can be compared for
    // equality.
    for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = static_cast<float>(i) * 0.5f - 7.0f;
    const PocketTtsVoiceData voice(prompt, 3);
    Cloner::saveVoice(voice, dir / "me.bin");
    // The file is raw 4-byte floats without a header: 1024 values make 4096 bytes a frame.
    EXPECT_EQ(fs::file_size(dir / "me.bin"), 3u * 4096);
    EXPECT_EQ(Cloner::loadVoice(dir / "me.bin"), voice);

    const auto writeSize = [&](std::size_t bytes) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // loadVoice opens it.
        std::ofstream(dir / "v.bin", std::ios::binary).write(std::string(bytes, '\0').data(), static_cast<std::streamsize>(bytes));
        return dir / "v.bin";
    };
    // Zero would pass a plain divisibility test, so an empty file needs its own refusal.
    EXPECT_EQ(failure([&] { Cloner::loadVoice(writeSize(0)); }),
              "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)");
    // 4100 bytes are 1025 floats, one more than a full frame.
    EXPECT_EQ(failure([&] { Cloner::loadVoice(writeSize(4100)); }),
              "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)");
    EXPECT_EQ(Cloner::loadVoice(writeSize(125 * 4096)).promptLength, 125);
    EXPECT_EQ(failure([&] { Cloner::loadVoice(writeSize(126 * 4096)); }),
              "Processing failed: Voice file too large: 126 frames (max 125)");
    // The check works on whole floats: 4097 / 4 gives 1024, one frame, and the odd byte is
    // dropped.
    EXPECT_EQ(Cloner::loadVoice(writeSize(4097)).promptLength, 1);
}

TEST(PocketTtsVoiceCloner, AFailedSaveKeepsTheEarlierFile) {
    TempDir dir;
    const PocketTtsVoiceData voice(std::vector<float>(1024, 1.5f), 1);
    Cloner::saveVoice(voice, dir / "me.bin");
    // Not a prompt loadVoice could read back: refused, the old file stays.
    EXPECT_TRUE(failure([&] { Cloner::saveVoice(PocketTtsVoiceData(std::vector<float>(1000), 1), dir / "me.bin"); })
                    .starts_with("Processing failed: Cannot save voice: "));
    // 126 frames is one above the limit that loadVoice accepts, so saving refuses it as well.
    EXPECT_TRUE(failure([&] { Cloner::saveVoice(PocketTtsVoiceData(std::vector<float>(126 * 1024), 126), dir / "me.bin"); })
                    .starts_with("Processing failed: Cannot save voice: "));
    // Comparing the contents, not just the file's existence, shows that the refused saves did not
    // truncate or replace it.
    EXPECT_EQ(Cloner::loadVoice(dir / "me.bin"), voice);
    // A folder that does not exist fails with the file system's error.
    EXPECT_THROW(Cloner::saveVoice(voice, dir / "none" / "me.bin"), std::exception);
    EXPECT_EQ(Cloner::loadVoice(dir / "me.bin"), voice);
}

}  // namespace PocketTtsVoiceClonerTests
