/*
 * Fills and copies arrays, choosing between a bulk operation on raw memory and a slower loop
 * through the element accessors. The bulk path depends on the storage having no padding, which
 * unpadded decides from the byte count.
 */
#include "nimbrel/Shared/MLMultiArrayData.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace nimbrel {

using orvanta::platform::ml::elementSize;
using orvanta::platform::ml::MLMultiArrayDataType;

namespace {

// Twelve float32 elements need 48 bytes; a larger byteCount means that rows are padded.
bool unpadded(const MLMultiArray& array) {
    return array.byteCount() == static_cast<std::size_t>(array.count()) * elementSize(array.dataType());
}

}  // namespace

void resetData(const MLMultiArray& array, double value) {
    if (unpadded(array)) {
        const auto count = static_cast<std::size_t>(array.count());
        // Zero is all zero bytes in the element types, so no switch on the type is needed.
        // Negative zero compares equal and is stored as plain zero.
        if (value == 0) {
            if (count > 0) std::memset(array.dataPointer(), 0, array.byteCount());
            return;
        }
        switch (array.dataType()) {
        case MLMultiArrayDataType::int32: {
            // The element setter's conversion (truncation, clamped to the range).
            MLMultiArray one({1}, MLMultiArrayDataType::int32);
            one.setValue(0, value);
            std::fill_n(array.data<std::int32_t>(), count, one.data<std::int32_t>()[0]);
            return;
        }
        case MLMultiArrayDataType::float32: std::fill_n(array.data<float>(), count, static_cast<float>(value)); return;
        case MLMultiArrayDataType::float64: std::fill_n(array.data<double>(), count, value); return;
        // Other types leave the switch and reach the element loop below.
        default: break;
        }
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

void copyData(const MLMultiArray& to, const MLMultiArray& from) {
    if (from.count() < to.count()) throw std::invalid_argument("copyData: the source holds fewer elements than the destination");
    if (from.count() == to.count() && from.shape() == to.shape() && from.strides() == to.strides() && from.dataType() == to.dataType() &&
        unpadded(to)) {
        // memmove, unlike memcpy, allows both arrays to share overlapping storage.
        if (to.count() > 0) std::memmove(to.dataPointer(), from.dataPointer(), to.byteCount());
        return;
    }
    // Surplus source elements are ignored: copying five into three takes the first three.
    for (std::int64_t i = 0; i < to.count(); ++i) to.setValue(i, from.value(i));
}

}  // namespace nimbrel
