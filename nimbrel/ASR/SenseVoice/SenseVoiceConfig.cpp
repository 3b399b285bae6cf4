/*
 * Maps frame counts to encoder input lengths, and precisions to their text names and compute
 * units.
 */
#include "nimbrel/ASR/SenseVoice/SenseVoiceConfig.hpp"

namespace nimbrel {

// Relies on the buckets being ascending: 300 frames pick 512. 2000 frames get 1800, which cannot
// hold them, so callers must split first.
int SenseVoiceConfig::pickBucket(std::int64_t forFrames) noexcept {
    for (const int bucket : buckets)
        if (bucket >= forFrames) return bucket;
    return buckets.back();
}

std::string_view toRaw(SenseVoiceEncoderPrecision precision) noexcept {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return "fp16";
        case SenseVoiceEncoderPrecision::int8: return "int8";
        case SenseVoiceEncoderPrecision::fp32: return "fp32";
    }
    return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRaw(std::string_view raw) noexcept {
    // Searches the names toRaw gives, so both directions agree; a new precision must be added to
    // this list to be recognised.
    for (const auto precision : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
        if (toRaw(precision) == raw) return precision;
    return std::nullopt;
}

orvanta::platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) noexcept {
    return precision == SenseVoiceEncoderPrecision::fp32 ? orvanta::platform::ml::MLComputeUnits::all
                                                         : orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine;
}

}  // namespace nimbrel
