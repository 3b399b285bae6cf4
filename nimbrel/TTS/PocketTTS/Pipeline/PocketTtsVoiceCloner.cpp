/*
 * Builds voice prompts from audio and stores them as bare floats. cloneVoice fits the samples to a
 * fixed 240000-sample encoder input, keeps only the output frames that cover real audio, and can
 * pass them through a 32-wide latent into another conditioning space. saveVoice and loadVoice
 * share a format without a header, so the frame count comes from the file size alone, at 1024
 * floats per frame. The checks made here throw PocketTTSError::processingFailed, and nothing but
 * the logger lives on between calls.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

// Also the row width of the voice file: changing it makes files saved earlier load with the wrong
// frame count or not at all.
constexpr int embeddingWidth = 1024;
constexpr int latentWidth = 32;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

std::string oneDecimal(double value) {
    // snprintf cuts off a text longer than the buffer instead of writing past it.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

[[noreturn]] void fail(std::string message) { throw PocketTTSError::processingFailed(std::move(message)); }

// Lets the converter bring the file to 24 kHz mono. Whatever standard exception it raises is
// rethrown as processingFailed, so callers handle one error type for unreadable audio.
std::vector<float> loadAudio(const fs::path& file) {
    try {
        const AudioConverter converter(orvanta::platform::audio::PcmFormat::standard(PocketTtsVoiceCloner::sampleRate, 1),
                                       false);
        auto samples = converter.resampleAudioFile(file);
        if (samples.empty()) fail("Audio file contains no samples");
        return samples;
    } catch (const std::exception& e) {
        fail(std::string("Failed to load audio file: ") + e.what());
    }
}

}  // namespace

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const fs::path& audioFile, const ml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    const auto samples = loadAudio(audioFile);
    // The vector converts to a span and so selects the other overload; it stays alive here until
    // that call returns.
    return cloneVoice(samples, encoder, projection);
}

// Runs the encoder once on at most 10 s of audio; samples past 240000 are ignored, while the
// logged duration still counts them. The output is checked before any indexing, then cut to the
// frames that hold audio.
PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(std::span<const float> samples, const ml::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    // Exactly 24000 samples give 1.0 and pass.
    if (duration < minDurationSeconds)
        fail("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum 1.0s required)");
    const auto used = std::min<std::size_t>(samples.size(), encoderInputSamples);

    ml::MLMultiArray input({1, 1, encoderInputSamples}, ml::MLMultiArrayDataType::float32);
    std::copy_n(samples.begin(), used, input.data<float>());
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) + "s) padded/truncated to " +
                  std::to_string(encoderInputSamples));
    const auto result = encoder.prediction(ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(input)}}));
    const ml::MLFeatureValue* value = result.find("conditioning");
    const ml::MLMultiArray* output = value ? value->multiArrayIfAny() : nullptr;
    if (!output) fail("Failed to get conditioning output from encoder");
    // Indexing below needs [batch, frames, width] with a batch to read.
    const auto& shape = output->shape();
    // The width limit of 2^20 keeps the narrowing to int lossless. With at most 125 frames used,
    // the element count stays below 2^31 as well.
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < 0 || shape[2] < 1 || shape[2] > (1 << 20))
        fail("Unexpected encoder conditioning shape (want [1, frames, width])");

    const auto encoderFrames = shape[1];
    const auto embDim = static_cast<int>(shape[2]);
    // Rounds up so that a partly filled last frame is kept: 24000 samples are 12.5 frames and give
    // (24000 + 1919) / 1920 = 13, and a full input gives 125. The minimum below guards against an
    // encoder that returns fewer frames than that.
    const auto needed = static_cast<std::int64_t>((used + frameSize - 1) / frameSize);
    const int frames = static_cast<int>(std::min(needed, encoderFrames));
    logger().info("Encoded to " + std::to_string(encoderFrames) + " frames, using " + std::to_string(frames));

    auto conditioning = extractConditioning(*output, frames, embDim);
    const auto expected = static_cast<std::size_t>(frames) * static_cast<std::size_t>(embDim);
    // extractConditioning reports a shape or element type it can't read by returning an empty
    // vector, which becomes an error here.
    if (conditioning.size() != expected)
        fail("Conditioning extraction mismatch: got " + std::to_string(conditioning.size()) + ", expected " +
             std::to_string(expected));
    if (projection) {
        // The projection is defined for 1024-wide encoder vectors only.
        if (embDim != embeddingWidth)
            fail("Speaker projection needs a 1024-wide encoder output, got " + std::to_string(embDim));
        conditioning = reproject(conditioning, frames, *projection);
    }
    return PocketTtsVoiceData(std::move(conditioning), frames);
}

// Copies the first frames and dimensions into a tightly packed, row-major float vector. Batch 0
// starts at the data pointer, so it needs no offset of its own.
std::vector<float> PocketTtsVoiceCloner::extractConditioning(const ml::MLMultiArray& output, int frames, int embDim) {
    const auto& shape = output.shape();
    // Never read beyond what the array holds.
    if (frames <= 0 || embDim <= 0 || shape.size() < 3 || shape[0] < 1 || frames > shape[1] || embDim > shape[2])
        return {};
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(embDim);
    // Packed layout is assumed when the array gives fewer than three strides.
    std::int64_t frameStride = embDim;
    std::int64_t dimStride = 1;
    if (output.strides().size() >= 3) {
        frameStride = output.strides()[1];
        dimStride = output.strides()[2];
    }
    // Without gaps between values or rows, one linear pass over count elements is enough.
    // Otherwise each index is computed: with a frame stride of 1088 and a dimension stride of 1,
    // frame 2, dimension 3 is element 2 * 1088 + 3 = 2179.
    const bool packed = dimStride == 1 && frameStride == embDim;
    std::vector<float> result(count);
    const auto read = [&](auto* data) {
        if (packed) {
            std::transform(data, data + count, result.begin(), [](auto v) { return static_cast<float>(v); });
            return;
        }
        for (int f = 0; f < frames; ++f)
            for (int d = 0; d < embDim; ++d)
                result[static_cast<std::size_t>(f) * embDim + d] = static_cast<float>(data[f * frameStride + d * dimStride]);
    };
    switch (output.dataType()) {
        case ml::MLMultiArrayDataType::float16: read(output.data<ml::Float16>()); break;
        case ml::MLMultiArrayDataType::float32: read(output.data<float>()); break;
        default: return {};
    }
    return result;
}

// Multiplies each 1024-wide row by encoderRecoverPinv to get 32 latent values, then multiplies
// targetProj by that latent to get 1024 values again. Going through the latent takes 2 * 32768
// multiply-adds per frame, where one combined 1024 x 1024 matrix would take 1048576.
std::vector<float> PocketTtsVoiceCloner::reproject(std::span<const float> conditioning, int frames,
                                                   const SpeakerProjection& projection) {
    constexpr std::size_t matrixSize = std::size_t{embeddingWidth} * latentWidth;
    // The loops below use raw pointers and rely on these sizes. A negative frame count is tested
    // first because the cast to size_t would wrap it to a huge value.
    if (frames < 0 || conditioning.size() != static_cast<std::size_t>(frames) * embeddingWidth ||
        projection.encoderRecoverPinv.size() != matrixSize || projection.targetProj.size() != matrixSize)
        fail("Speaker projection sizes do not fit the conditioning");
    std::vector<float> result(static_cast<std::size_t>(frames) * embeddingWidth);
    std::vector<float> latent(latentWidth);
    for (int f = 0; f < frames; ++f) {
        const float* row = conditioning.data() + static_cast<std::size_t>(f) * embeddingWidth;
        // The buffer is shared by all frames, so the sums of the previous one must be cleared.
        std::fill(latent.begin(), latent.end(), 0.0f);
        // Taking the encoder dimension in the outer loop reads the row-major matrix in memory
        // order.
        for (int i = 0; i < embeddingWidth; ++i) {
            const float* pinv = projection.encoderRecoverPinv.data() + static_cast<std::size_t>(i) * latentWidth;
            for (int k = 0; k < latentWidth; ++k) latent[static_cast<std::size_t>(k)] += row[i] * pinv[k];
        }
        float* out = result.data() + static_cast<std::size_t>(f) * embeddingWidth;
        for (int j = 0; j < embeddingWidth; ++j) {
            const float* target = projection.targetProj.data() + static_cast<std::size_t>(j) * latentWidth;
            float sum = 0.0f;
            for (int k = 0; k < latentWidth; ++k) sum += latent[static_cast<std::size_t>(k)] * target[k];
            out[j] = sum;
        }
    }
    return result;
}

void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    // The floats are written in the machine's own byte order, so a big-endian build, whose files
    // would not be interchangeable, is refused.
    static_assert(std::endian::native == std::endian::little);
    // Only what loadVoice can read back is written.
    if (const auto problem = voice.validationError()) fail("Cannot save voice: " + *problem);
    if (voice.promptLength < 1 || voice.promptLength > maxVoiceFrames)
        fail("Cannot save voice: " + std::to_string(voice.promptLength) + " prompt frames (want 1 to 125)");
    const std::string_view bytes(reinterpret_cast<const char*>(voice.audioPrompt.data()), voice.audioPrompt.size() * 4);
    orvanta::platform::files::writeAtomically(file, bytes);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const fs::path& file) {
    const std::string data = orvanta::platform::files::readFile(file);
    const std::size_t b = data.size();
    const std::size_t n = b / 4;
    // The first test is needed because a file of 0 to 3 bytes gives n = 0, which passes the
    // remainder test.
    if (b < 4 || n % embeddingWidth != 0)
        fail("Invalid voice file size: " + std::to_string(b) + " bytes (not divisible by embedding dim 1024)");
    const std::size_t frames = n / embeddingWidth;
    // The limit is 128000 floats, or 512000 bytes, and is checked before the prompt is allocated.
    if (n > static_cast<std::size_t>(maxVoiceFrames) * embeddingWidth)
        fail("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
    std::vector<float> prompt(n);
    // Copying the bytes avoids reading floats through a char buffer, which would break the
    // aliasing rules.
    std::memcpy(prompt.data(), data.data(), n * 4);
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(b / 1024) + " KB)");
    return PocketTtsVoiceData(std::move(prompt), static_cast<int>(frames));
}

}  // namespace nimbrel
