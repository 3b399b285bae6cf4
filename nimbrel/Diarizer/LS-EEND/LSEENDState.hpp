#pragma once

#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

struct LSEENDMetadata;

// The recurrent state an LS-EEND model carries from one chunk to the next:
// six float32 tensors whose shapes follow from the metadata. The fields are
// handles, so copying the record shares the tensors; only copy() duplicates
// their contents.
struct LSEENDState {
    orvanta::platform::ml::MLMultiArray encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]
    orvanta::platform::ml::MLMultiArray encRetScale;   // [encNLayers, 1]
    orvanta::platform::ml::MLMultiArray encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]
    orvanta::platform::ml::MLMultiArray cnnWindow;     // [1, nUnits, 2 x convDelay]
    orvanta::platform::ml::MLMultiArray decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim]
    orvanta::platform::ml::MLMultiArray decRetScale;   // [decNLayers, 1]

    // Zeroed aligned tensors. The metadata is validated first (LSEENDError),
    // so nothing is allocated for bad metadata; allocator errors
    // (ANEMemoryError) pass through.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    // Takes the six tensors as they are.
    LSEENDState(orvanta::platform::ml::MLMultiArray encRetKv, orvanta::platform::ml::MLMultiArray encRetScale,
                orvanta::platform::ml::MLMultiArray encConvCache, orvanta::platform::ml::MLMultiArray cnnWindow,
                orvanta::platform::ml::MLMultiArray decRetKv, orvanta::platform::ml::MLMultiArray decRetScale);

    // Zeroes every element in place; every holder of the tensors sees it.
    void reset() const;
    // New aligned tensors holding the same contents.
    LSEENDState copy() const;
    // Copies the contents into the destination's own tensors (same shapes).
    void copy(const LSEENDState& destination) const;
};

}  // namespace nimbrel
