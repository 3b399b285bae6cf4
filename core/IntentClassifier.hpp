#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Models.hpp"
#include "core/Settings/RawEnum.hpp"

namespace orvanta {

// Why a sentence deserves a suggestion; the raw value goes into the prompt's trigger tag.
enum class TriggerKind { question, claim, recall };

std::string_view toRaw(TriggerKind) noexcept;  // "question", "claim", "recall"
template <> std::optional<TriggerKind> fromRaw<TriggerKind>(std::string_view);
template <> std::span<const TriggerKind> allCases<TriggerKind>();

struct IntentDecision {
    TriggerKind trigger = TriggerKind::question;
    std::string reason;    // short French note for the debug log
    bool complex = false;  // worth the stronger model

    bool operator==(const IntentDecision&) const = default;
};

// Decides from fixed French and English phrase lists whether a sentence is a
// question put to the user, a claim worth reacting to, or an echo of the
// user's context documents. Small talk, fragments and (unless asked for) the
// user's own speech give nothing. Pure; any thread.
struct IntentClassifier {
    // `contextOverlap`: how many distinctive words of the text also occur in
    // the user's context documents and notes.
    std::optional<IntentDecision> classify(std::string_view text, Speaker speaker, bool answerMyOwnQuestions,
                                           int contextOverlap) const;
};

}  // namespace orvanta
