#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings/RawEnum.hpp"

namespace orvanta {

// One item of the new user's checklist on the dashboard's home view.
struct GettingStartedStep {
    // What the step's button does.
    enum class Action { example, permissions, dictation, calendar };

    std::string id;
    std::string title;
    std::string detail;
    bool done = false;
    Action action = Action::example;
    std::string actionLabel;

    bool operator==(const GettingStartedStep&) const = default;
};

// Raw values "example", "permissions", "dictation", "calendar"; fromRaw accepts only those.
std::string_view toRaw(GettingStartedStep::Action action) noexcept;
template <> std::optional<GettingStartedStep::Action> fromRaw<GettingStartedStep::Action>(std::string_view);
template <> std::span<const GettingStartedStep::Action> allCases<GettingStartedStep::Action>();

namespace GettingStarted {

// The four steps, always in the same order, each done as its flag says.
std::vector<GettingStartedStep> steps(bool hasCall, bool permissionsOK, bool dictated, bool calendarOK);

struct Progress {
    int done = 0;
    int total = 0;
    bool operator==(const Progress&) const = default;
};

Progress progress(std::span<const GettingStartedStep> steps);

}  // namespace GettingStarted
}  // namespace orvanta
