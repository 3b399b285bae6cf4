#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings/RawEnum.hpp"

namespace orvanta {

// The kind of conversation the user is in. Several modes may be on at once; the
// raw value is the mode's full name, its label and its stored form.
enum class CallMode {
    sales,
    general,
    interview,
    behavioral,
    coding,
    quantFinance,
    systemDesign,
    caseInterview,
    recruiterScreen,
    teamMeet,
    lecture,
};

// A button of the assistant: its text and the instruction it puts to the LLM.
struct QuickAction {
    std::string label;
    std::string prompt;
    bool operator==(const QuickAction&) const = default;
};

std::string_view toRaw(CallMode) noexcept;
template <> std::optional<CallMode> fromRaw<CallMode>(std::string_view);
template <> std::span<const CallMode> allCases<CallMode>();

// Short label for chips and the overlay.
std::string_view shortLabel(CallMode) noexcept;
// Name of a symbol of the desktop icon set.
std::string_view icon(CallMode) noexcept;
// One-line description.
std::string_view subtitle(CallMode) noexcept;
// The `<mode_appel>` block telling the LLM how to help in this mode.
std::string systemInstruction(CallMode);
// The mode's four quick actions, in order.
std::vector<QuickAction> quickActions(CallMode);

// One system instruction for the active modes (an empty list means sales).
std::string combinedSystemInstruction(std::span<const CallMode> modes);
// At most six quick actions, interleaved across the modes; of equal labels the
// first one taken wins (an empty list means sales).
std::vector<QuickAction> combinedQuickActions(std::span<const CallMode> modes);

}  // namespace orvanta
