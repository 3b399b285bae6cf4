/*
 * Turns one chunk of token ids into a waveform with two model calls and an expansion step between
 * them. The encoder gives each token a mean and a log deviation per channel and a log duration.
 * Durations are rounded up to whole frames, their sum selects the bucket, and each token's values
 * are repeated over its frames with seeded Gaussian noise added. The second model renders the
 * whole bucket, and the audio is cut to the real frames, faded at both ends and clamped.
 */
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleSynthesizer.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"
#include "nimbrel/TTS/Shared/SeededGaussianNoise.hpp"
#include "platform/ML/MLFeatureValue.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

[[noreturn]] void inputFailed(std::string reason) {
    throw CantrelleError(CantrelleError::InputProcessingFailed{std::move(reason)});
}

// Marked noreturn because predict ends in a catch block with this call and no return.
[[noreturn]] void predictionFailed(std::string reason) {
    throw CantrelleError(CantrelleError::PredictionFailed{std::move(reason)});
}

// The product of shape has to match values.size(), since the copy length comes from the vector
// alone: 512 ids go with {1, 512}.
template <typename T>
ml::MLMultiArray multiArray(const std::vector<T>& values, std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::dataTypeOf<T>());
    std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

ml::MLDictionaryFeatureProvider predict(const ml::MLModel& model, std::map<std::string, ml::MLMultiArray> inputs) {
    try {
        std::map<std::string, ml::MLFeatureValue> features;
        for (auto& [name, array] : inputs) features.emplace(name, ml::MLFeatureValue(std::move(array)));
        return model.prediction(ml::MLDictionaryFeatureProvider(std::move(features)));
    } catch (const std::exception& e) {
        predictionFailed(e.what());
    }
}

std::vector<float> floats(const ml::MLDictionaryFeatureProvider& result, const std::string& name) {
    const ml::MLFeatureValue* value = result.find(name);
    const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
    if (!array) predictionFailed("missing output '" + name + "'");
    const auto type = array->dataType();
    if (type != ml::MLMultiArrayDataType::float16 && type != ml::MLMultiArrayDataType::float32 &&
        type != ml::MLMultiArrayDataType::float64)
        predictionFailed("unsupported dtype for '" + name + "'");
    const auto count = static_cast<std::size_t>(array->count());
    std::vector<float> out(count);
    // The raw copy is valid only for gapless 32-bit floats; other types and strided arrays are
    // read one by one through their logical index.
    if (type == ml::MLMultiArrayDataType::float32 && array->isContiguous()) {
        std::memcpy(out.data(), array->dataPointer(), count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(array->value(static_cast<std::int64_t>(i)));
    }
    return out;
}

// A model whose output is shorter than its shape would be read past its end.
void requireCount(const std::vector<float>& values, std::size_t expected, const std::string& name) {
    if (values.size() < expected)
        predictionFailed("output '" + name + "' holds " + std::to_string(values.size()) + " values, expected " +
                         std::to_string(expected));
}

}  // namespace

void CantrelleSynthesizer::edgeFade(std::vector<float>& samples) {
    const std::size_t m = samples.size();
    if (m < 2) return;
    constexpr auto fadeLength =
        static_cast<std::size_t>(CantrelleConstants::edgeFadeMs * CantrelleConstants::sampleRate / 1000.0);
    // Halving a short clip keeps the two ramps from overlapping: 100 samples give a length of 50,
    // while 240 or more give the full 120.
    const std::size_t length = m >= 2 * fadeLength ? fadeLength : m / 2;
    for (std::size_t i = 0; i < length; ++i) {
        // Starts at 0, so the first and last samples become silent, and rises to 119/120 for a
        // full ramp.
        const float gain = static_cast<float>(i) / static_cast<float>(length);
        samples[i] *= gain;
        samples[m - 1 - i] *= gain;
    }
}

std::vector<float> CantrelleSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                    float speed, std::uint64_t noiseSeed) const {
    constexpr int L = CantrelleConstants::encoderTokens;
    const std::size_t n = tokens.size();
    // The upper bound also keeps the copy into ids within its 512 elements.
    if (n < 1 || n > static_cast<std::size_t>(L))
        inputFailed("token count " + std::to_string(n) + " out of range (1..." + std::to_string(L) + ")");
    // A zero, negative or non-finite speed has no frame count to give.
    if (!std::isfinite(speed) || speed <= 0.0f)
        inputFailed("speed " + std::to_string(speed) + " is not a positive finite number");

    std::vector<std::int32_t> ids(L, 0);
    std::copy(tokens.begin(), tokens.end(), ids.begin());
    // The mask tells real tokens from filler, which the ids cannot do: id 0 also occurs as a pad
    // between real tokens.
    std::vector<float> mask(L, 0.0f);
    std::fill_n(mask.begin(), n, 1.0f);

    if (!store) throw CantrelleError(CantrelleError::NotInitialized{});
    const ml::MLModel encoder = store->encoder();
    const auto encoded = predict(encoder, {{"tokens", multiArray(ids, {1, L})}, {"x_mask", multiArray(mask, {1, 1, L})}});
    const std::vector<float> mP = floats(encoded, "m_p");
    const std::vector<float> logsP = floats(encoded, "logs_p");
    const std::vector<float> logw = floats(encoded, "logw");
    const auto C = static_cast<std::size_t>(CantrelleConstants::interChannels(variant));
    // Both outputs are indexed as channel * L + token, so the full size is needed: 192 * 512 =
    // 98304 values for micro. logw is read only for the n real tokens.
    requireCount(mP, C * L, "m_p");
    requireCount(logsP, C * L, "logs_p");
    requireCount(logw, n, "logw");

    // Reciprocal, product, then rounding up, all in single precision.
    const float inverseSpeed = 1.0f / speed;
    std::vector<std::int64_t> durations(n, 0);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A logw of 1.0 gives 2.718, so 3 frames at speed 1.0; at speed 2.0 it gives 1.359, so 2
        // frames.
        const float frames = std::ceil(inverseSpeed * std::exp(logw[i]));
        if (std::isnan(frames) || std::isinf(frames))
            inputFailed("predicted duration of token " + std::to_string(i) + " is not finite");
        // Reached when the product underflows to zero; the token then gets no frames.
        if (frames <= 0.0f) continue;
        // Far above the largest bucket; also keeps the conversion and the sum defined.
        if (frames >= 0x1p62f)
            inputFailed("predicted duration of token " + std::to_string(i) + " is too large");
        durations[i] = static_cast<std::int64_t>(frames);
        // Each duration is below 2^62, yet three near that limit would already overflow the sum.
        if (__builtin_add_overflow(total, durations[i], &total)) inputFailed("predicted total duration is too large");
    }
    if (total < 1) inputFailed("predicted zero total duration");
    if (total > CantrelleConstants::maxFrames)
        throw CantrelleError(CantrelleError::DurationOverflow{total, CantrelleConstants::maxFrames});

    const auto [synthesizer, bucket] = store->synthesizer(total);
    const auto B = static_cast<std::size_t>(bucket);
    const auto T = static_cast<std::size_t>(total);
    // One row of B frames per channel. Frames from T onward stay zero, and yMask marks them as
    // filler.
    std::vector<float> zP(C * B, 0.0f);
    std::vector<float> yMask(B, 0.0f);
    std::fill_n(yMask.begin(), T, 1.0f);

    SeededGaussianNoise noise(noiseSeed);
    // f runs on across tokens while k restarts: durations 2, 0, 3 fill frames 0 and 1 from token 0
    // and frames 2 to 4 from token 2.
    std::size_t f = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::int64_t k = 0; k < durations[i]; ++k, ++f) {
            for (std::size_t c = 0; c < C; ++c) {
                // One draw per channel within each frame, in this order, even when noiseScale is
                // 0. Swapping the loops would change the audio a seed produces.
                const float g = noise.nextGaussian();
                // The encoder's rows are L long and the bucket's are B long, hence the two
                // strides.
                zP[c * B + f] = mP[c * L + i] + noiseScale * (g * std::exp(logsP[c * L + i]));
            }
        }
    }

    const auto rendered = predict(synthesizer, {{"z_p", multiArray(zP, {1, static_cast<std::int64_t>(C), bucket})},
                                                {"y_mask", multiArray(yMask, {1, 1, bucket})}});
    std::vector<float> audio = floats(rendered, "audio");
    // Drops the audio rendered for filler frames: 100 real frames keep 25600 samples. A shorter
    // output is left as it is.
    const std::size_t keep = T * static_cast<std::size_t>(CantrelleConstants::hopLength);
    if (audio.size() > keep) audio.resize(keep);

    // Follows the cut, so the closing ramp falls on the real end of the audio.
    edgeFade(audio);
    for (float& x : audio) {
        if (!(x >= -1.0f)) x = -1.0f;  // NaN too
        else if (x > 1.0f) x = 1.0f;
    }
    return audio;
}

}  // namespace nimbrel
