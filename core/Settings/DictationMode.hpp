#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/Settings/RawEnum.hpp"

namespace orvanta {

// How dictated text is finished; stored in the settings by its raw value.
// Only `email` and `crm` go through the language model.
enum class DictationMode { raw, clean, email, crm };

std::string_view toRaw(DictationMode) noexcept;
template <> std::optional<DictationMode> fromRaw<DictationMode>(std::string_view);
template <> std::span<const DictationMode> allCases<DictationMode>();

// The name pickers and history rows show ("Tel quel", "Corrigé", …).
std::string_view label(DictationMode) noexcept;
// The one-line explanation under the name.
std::string_view hint(DictationMode) noexcept;
// True when finishing the dictation sends the text to the language model.
bool needsAI(DictationMode) noexcept;

}  // namespace orvanta
