/*
 * Allocates, clears and duplicates the six tensors an LS-EEND model carries between chunks. The
 * metadata constructor validates first and then derives the shapes from it, while copy() goes
 * through the constructor that takes finished tensors. Because the fields are shared handles, the
 * const methods can still change tensor contents, and whoever holds the same tensors sees the
 * change.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDState.hpp"

#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "nimbrel/Shared/ANEMemoryUtils.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace nimbrel {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

namespace {

MLMultiArray zeroed(std::vector<std::int64_t> shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

void fillZero(const MLMultiArray& array) {
    if (array.count() == 0) return;
    // One memset covers the whole block only when no padding lies between the elements; otherwise
    // each element is set through its logical index.
    if (array.isContiguous()) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * orvanta::platform::ml::elementSize(array.dataType()));
        return;
    }
    // Padded rows: only the logical elements, never another view's bytes.
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

MLMultiArray duplicate(const MLMultiArray& source) {
    MLMultiArray target = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
    ANEMemoryUtils::strideAwareCopy(source, target);
    return target;
}

// Validates before the first allocation.
const LSEENDMetadata& checked(const LSEENDMetadata& metadata) {
    metadata.validate();
    return metadata;
}

}  // namespace

// Members are initialised in declaration order, and encRetKv is declared first, so checked() runs
// before the other shapes are computed. Moving that field down in the struct would let tensors be
// allocated from unchecked metadata. As an example of the shapes, 256 units and 4 heads give a
// headDim of 64, and a convDelay of 9 gives a cnnWindow 18 wide.
LSEENDState::LSEENDState(const LSEENDMetadata& metadata)
    : encRetKv(zeroed({checked(metadata).encNLayers, 1, metadata.nHeads, metadata.headDim(), metadata.headDim()})),
      encRetScale(zeroed({metadata.encNLayers, 1})),
      encConvCache(zeroed({metadata.encNLayers, 1, metadata.convKernelSize, metadata.nUnits})),
      cnnWindow(zeroed({1, metadata.nUnits, 2 * metadata.convDelay})),
      decRetKv(zeroed({metadata.decNLayers, metadata.maxNspks, metadata.nHeads, metadata.headDim(), metadata.headDim()})),
      decRetScale(zeroed({metadata.decNLayers, 1})) {}

LSEENDState::LSEENDState(MLMultiArray encRetKv, MLMultiArray encRetScale, MLMultiArray encConvCache, MLMultiArray cnnWindow,
                         MLMultiArray decRetKv, MLMultiArray decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

void LSEENDState::reset() const {
    // Iterates over pointers to the fields, so the tensors are cleared in place through the
    // handles already held.
    for (const auto* tensor : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale}) fillZero(*tensor);
}

LSEENDState LSEENDState::copy() const {
    return LSEENDState(duplicate(encRetKv), duplicate(encRetScale), duplicate(encConvCache), duplicate(cnnWindow), duplicate(decRetKv),
                       duplicate(decRetScale));
}

// Writes into tensors the destination already has, so other holders of those handles see the new
// contents and the destination's handles stay the same.
void LSEENDState::copy(const LSEENDState& destination) const {
    ANEMemoryUtils::strideAwareCopy(encRetKv, destination.encRetKv);
    ANEMemoryUtils::strideAwareCopy(encRetScale, destination.encRetScale);
    ANEMemoryUtils::strideAwareCopy(encConvCache, destination.encConvCache);
    ANEMemoryUtils::strideAwareCopy(cnnWindow, destination.cnnWindow);
    ANEMemoryUtils::strideAwareCopy(decRetKv, destination.decRetKv);
    ANEMemoryUtils::strideAwareCopy(decRetScale, destination.decRetScale);
}

}  // namespace nimbrel
