#pragma once

namespace nimbrel {

// Precision of the flow language-model step.
enum class PocketTtsPrecision { fp16, int8 };
// Where the PocketTTS models run; selects which model files are needed.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace nimbrel
