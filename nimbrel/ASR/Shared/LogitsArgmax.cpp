/*
 * Picks the best vocabulary index for each leading frame of the first batch entry. The shape is
 * checked before any data is read, then float32 is scanned in place, while float16 is first
 * widened into a float buffer that keeps the same stride, so both paths index frames alike.
 */
#include "nimbrel/ASR/Shared/LogitsArgmax.hpp"

#include "platform/Signal/Float16.hpp"

#include <algorithm>
#include <stdexcept>

namespace nimbrel::LogitsArgmax {

namespace {

std::int64_t indexOfMax(const float* values, std::int64_t count) {
    // max_element keeps the first of equal maxima.
    return static_cast<std::int64_t>(std::max_element(values, values + count) - values);
}

}  // namespace

std::vector<std::int64_t> argmaxPerFrame(const orvanta::platform::ml::MLMultiArray& logits, std::int64_t frames) {
    const auto& shape = logits.shape();
    if (shape.size() < 3) throw std::invalid_argument("logits need [batch, positions, vocabulary]");
    if (frames < 0 || frames > shape[1]) throw std::invalid_argument("frame count outside the logits");
    std::vector<std::int64_t> indices;
    indices.reserve(static_cast<std::size_t>(frames));
    // Leaves before the stride, vocabulary and type checks, so a call for zero frames passes
    // whatever those are.
    if (frames == 0) return indices;
    const std::int64_t vocabularySize = shape[2];
    const std::int64_t frameStride = logits.strides()[1];
    // indexOfMax walks neighbouring floats, so a gap between vocabulary entries would make it
    // compare the wrong values.
    if (logits.strides()[2] != 1) throw std::invalid_argument("the vocabulary axis of the logits must be contiguous");
    if (vocabularySize < 1) throw std::invalid_argument("empty vocabulary axis");
    if (logits.dataType() == orvanta::platform::ml::MLMultiArrayDataType::float32) {
        const float* data = logits.data<float>();
        for (std::int64_t i = 0; i < frames; ++i) indices.push_back(indexOfMax(data + i * frameStride, vocabularySize));
        return indices;
    }
    if (logits.dataType() != orvanta::platform::ml::MLMultiArrayDataType::float16)
        throw std::invalid_argument("logits must be float32 or float16");
    // The span the frames need, converted once.
    const std::int64_t span = (frames - 1) * frameStride + vocabularySize;
    const auto* half = logits.data<orvanta::platform::signal::Float16>();
    std::vector<float> converted(static_cast<std::size_t>(span));
    for (std::int64_t i = 0; i < span; ++i) converted[static_cast<std::size_t>(i)] = static_cast<float>(half[i]);
    for (std::int64_t i = 0; i < frames; ++i) indices.push_back(indexOfMax(converted.data() + i * frameStride, vocabularySize));
    return indices;
}

}  // namespace nimbrel::LogitsArgmax
