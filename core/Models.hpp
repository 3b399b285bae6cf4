#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/Settings/RawEnum.hpp"
#include "platform/Foundation/Uuid.hpp"

// The values that travel through a live call: who spoke, what was heard, and
// the suggestions shown in return. Plain values, copied freely between threads.
namespace orvanta {

using platform::Uuid;

// The side of a call. The raw value is both the label and the stored form.
enum class Speaker { me, other };

std::string_view toRaw(Speaker) noexcept;  // "Moi", "Interlocuteur"
template <> std::optional<Speaker> fromRaw<Speaker>(std::string_view);
template <> std::span<const Speaker> allCases<Speaker>();

// One transcribed utterance of one side.
struct TranscriptSegment {
    Uuid id;
    Speaker speaker = Speaker::me;
    std::string text;
    std::optional<std::string> language;  // code reported by the speech engine
    std::chrono::system_clock::time_point date;
    bool isFinal = false;  // false while the utterance is still being spoken
    // System uptime (seconds) at which the utterance's speech ended.
    std::optional<double> speechEndUptime;
    // Speech that was heard but not transcribed (a language the model does
    // not know): `text` is the notice shown and kept in its place, not words
    // anyone said.
    bool untranscribed = false;
};

// The kind of a suggestion. The raw value is the French label shown to the
// user and sent to companion phones; the wire tag is the English word the
// language model opens a suggestion with.
enum class SuggestionKind { answer, insight, recall, translation };

std::string_view toRaw(SuggestionKind) noexcept;      // "RÉPONSE", "INTUITION", "RAPPEL", "TRADUCTION"
std::string_view wireTag(SuggestionKind) noexcept;    // "ANSWER", "INSIGHT", "RECALL", "TRANSLATION"
template <> std::optional<SuggestionKind> fromRaw<SuggestionKind>(std::string_view);
template <> std::span<const SuggestionKind> allCases<SuggestionKind>();

// One piece of live advice; later states of the same suggestion keep its id.
struct Suggestion {
    Uuid id;
    SuggestionKind kind = SuggestionKind::answer;
    std::string text;  // as far as it has arrived
    std::chrono::system_clock::time_point createdAt;
    std::string model;
    bool isComplete = false;  // false while the text is still streaming

    bool operator==(const Suggestion&) const = default;
};

// A suggestion appeared or changed: it replaces any earlier state with its id.
struct SuggestionUpdate {
    Suggestion suggestion;
};

// The suggestion with this id is withdrawn from every view.
struct SuggestionRetract {
    Uuid id;
};

using SuggestionEvent = std::variant<SuggestionUpdate, SuggestionRetract>;

}  // namespace orvanta
