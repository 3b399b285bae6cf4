/*
 * Runs a two-stage speech pipeline: token ids go through the text model, and its per-token
 * durations become whole frame counts. Those counts stretch two feature tracks from token time to
 * frame time, and the acoustic model turns the tracks plus seeded noise into audio. Model outputs
 * pass through one strided reader that checks type, size and layout before a value is used. The
 * order matters: the frame limit is enforced before the stretched tracks and the noise are
 * allocated.
 */
#include "nimbrel/TTS/Morvique/Pipeline/MorviqueSynthesizer.hpp"

#include "nimbrel/TTS/Morvique/MorviqueConstants.hpp"
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"
#include "nimbrel/TTS/Shared/SeededGaussianNoise.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// The two boundary ids count towards the limit, hence the + 2. synthesize rejects longer inputs
// first, and the cap below relies on that bound.
constexpr std::int64_t kMaxTokens = MorviqueConstants::maxPhonemeLength + 2;
// Each count is capped at this before summing, so 512 of them cannot
// overflow the total; any real count is far below it.
constexpr std::int64_t kCountCapForTotal = std::numeric_limits<std::int64_t>::max() / kMaxTokens;

// For causes found in the arguments or the predicted durations; predictionFailed covers model
// failures and unusable outputs.
MorviqueError inputFailed(std::string reason) { return MorviqueError(MorviqueError::InputProcessingFailed{std::move(reason)}); }
MorviqueError predictionFailed(std::string reason) { return MorviqueError(MorviqueError::PredictionFailed{std::move(reason)}); }

// The shortest text that reads back to the same float, with a decimal point
// ("0.0", "-1.5", "1e-05", "nan").
std::string morviqueFloatText(float value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    // Text with no point, no exponent and no letter of inf or nan is a bare integer, so "2"
    // becomes "2.0" while "1e-05" and "nan" stay as they are.
    if (written.find_first_of(".ein") == std::string::npos) written += ".0";
    return written;
}

std::string dimensionsText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

// Rounds half to even without relying on the floating-point environment.
float roundHalfToEven(float value) {
    // floor goes towards minus infinity, so the fraction is not negative for finite values: 2.5
    // has the even floor 2 and stays 2, 3.5 has floor 3 and becomes 4, -1.5 has floor -2 and
    // becomes -2. NaN and infinities fall through both comparisons and come out non-finite, which
    // frameCounts relies on.
    const float floor = std::floor(value);
    const float fraction = value - floor;  // exact for floats
    if (fraction < 0.5f) return floor;
    if (fraction > 0.5f) return floor + 1.0f;
    return std::fmod(floor, 2.0f) == 0.0f ? floor : floor + 1.0f;
}

// One value per output sample from the shared seeded generator.
std::vector<float> morviqueGaussianNoise(std::size_t count, std::uint64_t seed) {
    // A new generator for each call makes the noise depend on the seed and the count alone.
    SeededGaussianNoise noise(seed);
    std::vector<float> out(count);
    for (float& value : out) value = noise.nextGaussian();
    return out;
}

// A model input over the list's own memory (no copy).
template <typename T>
ml::MLMultiArray multiArray(std::vector<T> values, std::vector<std::int64_t> shape) {
    auto holder = std::make_shared<std::vector<T>>(std::move(values));
    // Taken before shape is moved away: the order in which arguments are evaluated is unspecified,
    // so this cannot move into the call below. The holder goes in beside the raw pointer because
    // that pointer is valid only while the vector lives.
    auto strides = ml::contiguousStrides(shape);
    return ml::MLMultiArray(holder, holder->data(), std::move(shape), ml::dataTypeOf<T>(), std::move(strides));
}

ml::MLDictionaryFeatureProvider predict(const ml::MLModel& model, std::map<std::string, ml::MLFeatureValue> inputs) {
    try {
        return model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (const MorviqueError&) {
        // Stands before the general handler so that an error which already carries its own case is
        // not wrapped again as PredictionFailed.
        throw;
    } catch (const std::exception& error) {
        throw predictionFailed(error.what());
    }
}

// The output as `channels` x `time` floats, channel-major, read through its
// strides. The furthest element read must lie inside the array's own
// layout: a dimension of size 1 may carry any stride.
std::vector<float> readChannelsByTime(const ml::MLDictionaryFeatureProvider& result, const std::string& name,
                                      std::int64_t channels, std::int64_t time) {
    const ml::MLFeatureValue* value = result.find(name);
    // An absent output and one that is not an array both end up null here and share one error.
    const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
    if (array == nullptr) throw predictionFailed("missing output '" + name + "'");
    if (array->dataType() != ml::MLMultiArrayDataType::float32) throw predictionFailed("output '" + name + "' is not float32");

    const auto& shape = array->shape();
    const auto& strides = array->strides();
    const std::size_t rank = shape.size();
    const std::string expected = std::to_string(channels) + "\u00D7" + std::to_string(time);
    // Only the last dimension and the total are compared, so leading dimensions of size 1 are
    // accepted: 1×C×T passes as well as C×T.
    if (rank == 0 || shape[rank - 1] != time || array->count() != channels * time)
        throw predictionFailed("output '" + name + "' has shape " + dimensionsText(shape) + ", expected " + expected);

    const std::int64_t timeStride = strides[rank - 1];
    const std::int64_t channelStride = rank >= 2 ? strides[rank - 2] : 0;
    const auto extent = static_cast<std::int64_t>(array->byteCount() / sizeof(float));
    // The furthest element is the last time step of the last channel. For 2 channels of 3 steps
    // with strides 4 and 1 it sits at 2 + 4 = 6, so the layout must span at least 7 floats. With
    // one channel the channel stride is multiplied by 0 and has no effect.
    if (timeStride * (time - 1) + channelStride * (channels - 1) >= extent)
        throw predictionFailed("output '" + name + "' has shape " + dimensionsText(shape) + " with strides " +
                               dimensionsText(strides) + ", expected " + expected);
    const float* base = array->data<float>();
    std::vector<float> out(static_cast<std::size_t>(channels * time));
    std::size_t i = 0;
    // Padding between rows is dropped: value (c, t) lands at c * time + t, the dense layout that
    // expand takes.
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t t = 0; t < time; ++t) out[i++] = base[timeStride * t + channelStride * c];
    return out;
}

}  // namespace

std::vector<std::int64_t> MorviqueSynthesizer::frameCounts(const std::vector<float>& durations, float speed) {
    // 2^63: the first float a signed 64-bit count cannot hold.
    constexpr float firstTooLarge = 9223372036854775808.0f;
    std::vector<std::int64_t> counts;
    counts.reserve(durations.size());
    for (std::size_t j = 0; j < durations.size(); ++j) {
        const float frames = roundHalfToEven(durations[j] / speed);
        // Must come before the cast, since converting a float outside the 64-bit range is
        // undefined. Only the upper end needs a test, because values below 1, negative ones
        // included, become 1 without a cast. Duration 5 at speed 2 is 2.5 and gives 2 frames; 0.3
        // at speed 1 rounds to 0 and gives 1.
        if (!std::isfinite(frames) || frames >= firstTooLarge)
            throw inputFailed("duration " + morviqueFloatText(durations[j]) + " of token " + std::to_string(j) +
                              " at speed " + morviqueFloatText(speed) + " is not a frame count");
        counts.push_back(frames < 1.0f ? 1 : static_cast<std::int64_t>(frames));
    }
    return counts;
}

std::vector<float> MorviqueSynthesizer::expand(const std::vector<float>& values, int channels,
                                               const std::vector<std::int64_t>& counts) {
    const std::size_t tokens = counts.size();
    // The sign is tested first because the cast would turn a negative channel count into a huge
    // one.
    if (channels < 0 || values.size() != static_cast<std::size_t>(channels) * tokens)
        throw std::invalid_argument("expand: " + std::to_string(values.size()) + " values for " + std::to_string(channels) +
                                    " channels of " + std::to_string(tokens) + " tokens");
    std::size_t total = 0;
    for (const auto k : counts) total += static_cast<std::size_t>(std::max<std::int64_t>(k, 0));
    std::vector<float> out(static_cast<std::size_t>(channels) * total);
    auto write = out.begin();
    // Two channels of two tokens, 1 2 and 3 4, with counts 2 and 1 become 1 1 2 and 3 3 4. The
    // writes have to clamp negative counts exactly as the total above does, or they would run past
    // the buffer.
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
        for (std::size_t j = 0; j < tokens; ++j)
            write = std::fill_n(write, std::max<std::int64_t>(counts[j], 0), values[c * tokens + j]);
    return out;
}

std::vector<float> MorviqueSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds, float speed,
                                                   std::uint64_t noiseSeed, const ml::MLModel& text,
                                                   const ml::MLModel& acoustic) {
    const auto n = static_cast<std::int64_t>(inputIds.size());
    if (n < 3 || n > kMaxTokens)
        throw inputFailed("token count " + std::to_string(n) + " out of range (3..." + std::to_string(kMaxTokens) + ")");
    // Written as a negation so that NaN is rejected too.
    if (!(speed > 0)) throw inputFailed("speed must be > 0, got " + morviqueFloatText(speed));

    const auto textOut = predict(text, {{"input_ids", ml::MLFeatureValue(multiArray(inputIds, {1, n}))}});
    const auto durations = readChannelsByTime(textOut, "duration", 1, n);
    const auto prosody = readChannelsByTime(textOut, "d", MorviqueConstants::prosodyChannels, n);
    const auto textFeatures = readChannelsByTime(textOut, "asr_tok", MorviqueConstants::textChannels, n);

    const auto counts = frameCounts(durations, speed);
    std::int64_t frames = 0;
    // A capped count is still far above maxFrames, so the check below rejects it. Once that check
    // passes no count was capped, and expand yields exactly this many frames.
    for (const auto k : counts) frames += std::min(k, kCountCapForTotal);
    if (frames > MorviqueConstants::maxFrames)
        throw MorviqueError(MorviqueError::DurationOverflow{frames, MorviqueConstants::maxFrames});

    const std::int64_t samples = frames * MorviqueConstants::samplesPerFrame;
    std::map<std::string, ml::MLFeatureValue> inputs;
    // Both tracks are stretched with the same counts, which keeps them aligned frame by frame.
    inputs.emplace("en", ml::MLFeatureValue(multiArray(expand(prosody, MorviqueConstants::prosodyChannels, counts),
                                                       {1, MorviqueConstants::prosodyChannels, frames})));
    inputs.emplace("asr", ml::MLFeatureValue(multiArray(expand(textFeatures, MorviqueConstants::textChannels, counts),
                                                        {1, MorviqueConstants::textChannels, frames})));
    inputs.emplace("noise", ml::MLFeatureValue(multiArray(morviqueGaussianNoise(static_cast<std::size_t>(samples), noiseSeed),
                                                          {1, 1, samples})));
    const auto acousticOut = predict(acoustic, std::move(inputs));
    // The audio must hold exactly the sample count worked out from the durations; another length
    // is an error and is not trimmed or padded.
    return readChannelsByTime(acousticOut, "audio", 1, samples);
}

}  // namespace nimbrel
