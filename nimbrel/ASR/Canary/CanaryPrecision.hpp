#pragma once

namespace nimbrel {

// Weight precision of the Canary recogniser; selects its encoder and decoder files.
enum class CanaryPrecision { int4, fp16, int8 };

}  // namespace nimbrel
