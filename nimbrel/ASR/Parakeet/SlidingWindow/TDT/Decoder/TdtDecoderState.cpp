/*
 * Allocates, deep-copies, refreshes and clears the recurrent state that the decode loop carries
 * between windows. A plain struct copy shares array storage, so copying builds fresh arrays, while
 * reset writes its zeros through the shared storage and is seen by shallow copies too. update
 * writes no elements itself: it rebinds the two array members to what the model returned.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/ANEMemoryUtils.hpp"

#include <cstring>

namespace nimbrel {

namespace {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

void zeroFill(const MLMultiArray& array) { std::memset(array.dataPointer(), 0, array.byteCount()); }

// Layer counts below 1 are refused before any memory is requested.
MLMultiArray alignedStateArray(std::int64_t layers) {
    if (layers < 1) throw ASRError::processingFailed("Invalid decoder layer count: " + std::to_string(layers));
    MLMultiArray array = ANEMemoryUtils::createAlignedArray({layers, 1, TdtDecoderState::hiddenSize}, MLMultiArrayDataType::float32, true);
    zeroFill(array);
    return array;
}

MLMultiArray plainCopy(const MLMultiArray& source) {
    // Just the shape is taken over, so the copy need not have the source's strides and the values
    // go over by element.
    MLMultiArray copy(source.shape(), MLMultiArrayDataType::float32);
    orvanta::platform::ml::copyElements(source, copy);
    return copy;
}

}  // namespace

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers)
    : hiddenState(alignedStateArray(decoderLayers)), cellState(alignedStateArray(decoderLayers)) {}

TdtDecoderState TdtDecoderState::copying(const TdtDecoderState& other) {
    TdtDecoderState copy = other;
    copy.hiddenState = plainCopy(other.hiddenState);
    copy.cellState = plainCopy(other.cellState);
    // Without a cached projection the next decode runs the decoder on the last token, or on blank
    // if there is none.
    copy.predictorOutput.reset();
    return copy;
}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const ASRError&) {
        // Rethrown as it is, so an invalid layer count keeps its own message.
        throw;
    } catch (const std::exception& error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

void TdtDecoderState::update(const orvanta::platform::ml::MLFeatureProvider& output) {
    const auto take = [&](const std::string& name, orvanta::platform::ml::MLMultiArray& into) {
        // In place where the outputs hold it: no copy of the value per step.
        if (const auto* held = output.heldFeatureValue(name)) {
            if (const auto* array = held->multiArrayIfAny()) into = *array;
            return;
        }
        if (auto value = output.featureValue(name)) {
            if (auto array = value->multiArrayValue()) into = *array;
        }
    };
    take("h_out", hiddenState);
    take("c_out", cellState);
}

void TdtDecoderState::reset() {
    zeroFill(hiddenState);
    zeroFill(cellState);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

}  // namespace nimbrel
