#pragma once

#include <string_view>

namespace nimbrel {

// Precision of the flow language-model step.
enum class PocketTtsPrecision { fp16, int8 };

// The case name, as logs and pack paths spell it.
constexpr std::string_view toRaw(PocketTtsPrecision precision) noexcept {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}
// Where the PocketTTS models run; selects which model files are needed.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

}  // namespace nimbrel
