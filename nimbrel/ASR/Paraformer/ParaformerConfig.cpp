/*
 * Chooses the encoder length and converts precision names: 300 frames get the 512 bucket, while
 * 2000 get 1800, which does not hold them, so a caller has to limit its frame count first.
 */
#include "nimbrel/ASR/Paraformer/ParaformerConfig.hpp"

namespace nimbrel {

int ParaformerConfig::pickEncoderBucket(std::int64_t forFrames) noexcept {
    for (const int bucket : encoderBuckets)
        if (bucket >= forFrames) return bucket;
    return encoderBuckets.back();
}

std::string_view toRaw(ParaformerPrecision precision) noexcept {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRaw(std::string_view raw) noexcept {
    if (raw == "fp16") return ParaformerPrecision::fp16;
    if (raw == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}

}  // namespace nimbrel
