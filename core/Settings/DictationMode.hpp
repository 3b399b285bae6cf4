#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/Settings/RawEnum.hpp"

namespace orvanta {

// How dictated text is finished; stored in the settings by its raw value.
// The dictation features own its labels and hints.
enum class DictationMode { raw, clean, email, crm };

std::string_view toRaw(DictationMode) noexcept;
template <> std::optional<DictationMode> fromRaw<DictationMode>(std::string_view);
template <> std::span<const DictationMode> allCases<DictationMode>();

}  // namespace orvanta
