#pragma once

#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

using orvanta::platform::ml::MLMultiArray;

// Sets every element to one number: over the raw storage when it holds no
// padding (zero for any type; other values for int32, float32 and float64),
// else element by element, leaving padding untouched.
void resetData(const MLMultiArray& array, double value);
// Copies `from`'s elements into `to`: one move when both have the same shape,
// strides and type and `to` holds no padding, else element by element in
// logical order (converting between types). `from` must hold at least as
// many elements as `to` (std::invalid_argument).
void copyData(const MLMultiArray& to, const MLMultiArray& from);

}  // namespace nimbrel
