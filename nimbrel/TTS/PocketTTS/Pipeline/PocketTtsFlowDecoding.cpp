/*
 * Turns one transformer output into one latent frame by giving the flow model a random starting
 * latent. The noise path goes from integer draws to unit values, then to normal values scaled by
 * the temperature, and the caller's generator is the only state that changes. The decode step
 * draws this noise before it checks any tensor, then copies both inputs into dense arrays, runs
 * the model and reads the latent back as plain floats. Size checks come before the reads, so a
 * short tensor ends in an error.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoding.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// 2^24 + 1 values, so both 0 and 1 can come out.
constexpr std::uint32_t flowUnitSteps = (1u << 24) + 1;
// The model was trained with this constant, a little below 2*pi.
const float flowNoiseTwoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});
// ln of the smallest positive float (2^-149), the logarithm of u1 + epsilon
// when u1 is 0. Taken as a constant so a thread that flushes denormals to
// zero still gets a finite value; for u1 > 0 (at least 2^-24) adding the
// epsilon changes nothing.
constexpr float flowNoiseLogEpsilon = -103.27892990343185f;

}  // namespace

float PocketTtsFlowDecoding::unitDraw(SeededRNG& rng) {
    // Floats hold integers up to 2^24 exactly and the factor is a power of two, so nothing is
    // rounded: a draw of 2^23 gives 0.5 and 2^24 gives 1.
    return static_cast<float>(rng.next(flowUnitSteps)) * 0x1p-24f;
}

float PocketTtsFlowDecoding::gaussian(float u1, float u2) noexcept {
    // At u1 = 0 the constant replaces an infinite logarithm and limits the magnitude to about
    // 14.37. At u1 = 1 the logarithm is 0 and so is the result.
    const float logarithm = u1 > 0.0f ? std::log(u1) : flowNoiseLogEpsilon;
    return std::sqrt(-2.0f * logarithm) * std::cos(flowNoiseTwoPi * u2);
}

void PocketTtsFlowDecoding::checkTemperature(float temperature) {
    // The finite test is what catches NaN, since NaN < 0 is false.
    if (!std::isfinite(temperature) || temperature < 0.0f) {
        throw PocketTTSError::processingFailed("Temperature must be a finite number of at least 0, got " +
                                               std::to_string(temperature));
    }
}

PocketTtsFlowDecoding::NoiseLatent PocketTtsFlowDecoding::noiseLatent(float temperature, SeededRNG& rng) {
    checkTemperature(temperature);
    // Temperature acts as the variance: 0.49 gives a deviation of 0.7. At 0 every value is zero,
    // yet the generator advances as far as at any other temperature.
    const float deviation = std::sqrt(temperature);
    NoiseLatent noise{};
    for (float& value : noise) {
        // Two separate statements fix the draw order. As arguments of one call their order would
        // be unspecified, and the same seed could give other noise.
        const float u1 = unitDraw(rng);
        const float u2 = unitDraw(rng);
        value = deviation * gaussian(u1, u2);
    }
    return noise;
}

ml::MLMultiArray PocketTtsFlowDecoding::reshapeToFlat(const ml::MLMultiArray& tensor, int dim) {
    if (dim <= 0) throw PocketTTSError::processingFailed("Cannot flatten a tensor to width " + std::to_string(dim));
    // The copy below takes its length from `values`, so this read must not return more than `dim`
    // elements.
    const auto values = PocketTtsMimiDecoding::readFloatArray(tensor, dim);
    ml::MLMultiArray flat({1, dim}, ml::MLMultiArrayDataType::float32);
    std::memcpy(flat.dataPointer(), values.data(), values.size() * sizeof(float));
    return flat;
}

std::vector<float> PocketTtsFlowDecoding::flowDecode(const ml::MLMultiArray& transformerOut, float temperature,
                                                     const ml::MLModel& model, SeededRNG& rng) {
    // Drawn first, so a failure further down has already used 64 draws (two for each of 32
    // values). A rejected temperature uses none.
    const NoiseLatent noise = noiseLatent(temperature, rng);

    if (transformerOut.count() < PocketTtsConstants::transformerDim) {
        throw PocketTTSError::processingFailed("Flow model transformer output holds " +
                                               std::to_string(transformerOut.count()) + " values, " +
                                               std::to_string(PocketTtsConstants::transformerDim) + " needed");
    }
    ml::MLMultiArray latentInit({1, PocketTtsConstants::latentDim}, ml::MLMultiArrayDataType::float32);
    std::memcpy(latentInit.dataPointer(), noise.data(), sizeof noise);

    ml::MLDictionaryFeatureProvider inputs;
    inputs.set("transformer_out",
               ml::MLFeatureValue(reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim)));
    inputs.set("latent_init", ml::MLFeatureValue(std::move(latentInit)));
    const auto outputs = model.prediction(inputs);

    const auto& outputNames = model.modelDescription().outputDescriptionsByName;
    std::string outputName;
    // A model without the expected name falls back to the first entry of its output descriptions.
    if (outputNames.contains("latent_final")) outputName = "latent_final";
    else if (!outputNames.empty()) outputName = outputNames.begin()->first;

    const ml::MLFeatureValue* value = outputs.find(outputName);
    const ml::MLMultiArray* latent = value != nullptr ? value->multiArrayIfAny() : nullptr;
    // Covers both an output that is absent and one that holds no array.
    if (latent == nullptr) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    if (latent->count() < PocketTtsConstants::latentDim) {
        throw PocketTTSError::processingFailed("Fused flow decoder output '" + outputName + "' holds " +
                                               std::to_string(latent->count()) + " values, " +
                                               std::to_string(PocketTtsConstants::latentDim) + " needed");
    }
    return PocketTtsMimiDecoding::readFloatArray(*latent, PocketTtsConstants::latentDim);
}

}  // namespace nimbrel
