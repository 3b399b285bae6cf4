#pragma once

namespace nimbrel {

// Encoder precision of the unified recogniser; selects its encoder files.
enum class UnifiedEncoderPrecision { int8, fp16 };

}  // namespace nimbrel
