#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/LLM/LLMRequest.hpp"
#include "core/Settings/RawEnum.hpp"

namespace orvanta {

// A role-play situation: the prospect the language model plays.
struct PracticeScenario {
    std::string id;     // stable key
    std::string title;  // shown to the user
    std::string brief;  // the prospect's role, in the second person

    // The five built-in scenarios, in the order they are offered.
    static const std::vector<PracticeScenario>& all();

    bool operator==(const PracticeScenario&) const = default;
};

// One line of the role-play.
struct PracticeTurn {
    // Raw values are the speaker labels of the transcript.
    enum class Role { prospect, seller };

    Role role = Role::prospect;
    std::string text;

    bool operator==(const PracticeTurn&) const = default;
};

std::string_view toRaw(PracticeTurn::Role) noexcept;  // "Prospect", "Vendeur"
template <> std::optional<PracticeTurn::Role> fromRaw<PracticeTurn::Role>(std::string_view);
template <> std::span<const PracticeTurn::Role> allCases<PracticeTurn::Role>();

// A practice conversation. The caller appends a turn for each line: the
// prospect's as the model wrote it, the seller's as transcribed or typed.
struct PracticeSession {
    std::string brief;
    std::vector<PracticeTurn> turns;

    explicit PracticeSession(std::string brief);

    // Asks for the prospect's next line (its opening line when there are no
    // turns yet); 200 output tokens.
    LLMRequest prospectRequest(std::string_view model) const;
    // Asks the coach to comment on the seller's lines; 700 output tokens.
    LLMRequest feedbackRequest(std::string_view model) const;

    int sellerTurns() const;
    // Feedback needs at least two seller lines.
    bool canGetFeedback() const;

private:
    // "Role : text" per turn, the text escaped, joined by line feeds.
    std::string transcript() const;
};

}  // namespace orvanta
