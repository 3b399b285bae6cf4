#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Settings/RawEnum.hpp"

namespace orvanta {

// The closed choices of the settings. The raw value of each case is the string
// stored in the settings JSON, so it can never be reworded without migrating
// stored settings; it is also the French label shown to the user, except for the
// cases whose raw value names another desktop's keys or applications: `label`
// gives theirs.

// Which LLM service produces suggestions, summaries and drafts.
enum class LLMBackendKind { anthropic, ollama };

// Which on-device engine transcribes calls and dictation.
enum class SpeechEngineKind { whisper, parakeetQuorra, parakeet };

// The user's professional profile; `conseil` switches on the advisory features.
enum class ProfessionMode { general, conseil };

// The key held to dictate; with `comboOnly` only the dictation shortcut starts it.
enum class DictationTrigger { rightOption, fn, comboOnly };

// Where live suggestions are shown.
enum class DisplayMode { onScreen, secondScreen, companion, automatic };

// The anchor of the overlay panel on its screen.
enum class OverlayCorner { topCenter, topLeft, topRight, bottomLeft, bottomRight };

// Where follow-up and reply drafts are opened.
enum class MailClient { appleMail, gmail, outlook, outlookLive };

std::string_view toRaw(LLMBackendKind) noexcept;
std::string_view toRaw(SpeechEngineKind) noexcept;
std::string_view toRaw(ProfessionMode) noexcept;
std::string_view toRaw(DictationTrigger) noexcept;
std::string_view toRaw(DisplayMode) noexcept;
std::string_view toRaw(OverlayCorner) noexcept;
std::string_view toRaw(MailClient) noexcept;

// What the settings show for a choice.
std::string label(DictationTrigger);
std::string label(MailClient);

template <> std::optional<LLMBackendKind> fromRaw<LLMBackendKind>(std::string_view);
template <> std::optional<SpeechEngineKind> fromRaw<SpeechEngineKind>(std::string_view);
template <> std::optional<ProfessionMode> fromRaw<ProfessionMode>(std::string_view);
template <> std::optional<DictationTrigger> fromRaw<DictationTrigger>(std::string_view);
template <> std::optional<DisplayMode> fromRaw<DisplayMode>(std::string_view);
template <> std::optional<OverlayCorner> fromRaw<OverlayCorner>(std::string_view);
template <> std::optional<MailClient> fromRaw<MailClient>(std::string_view);

template <> std::span<const LLMBackendKind> allCases<LLMBackendKind>();
template <> std::span<const SpeechEngineKind> allCases<SpeechEngineKind>();
template <> std::span<const ProfessionMode> allCases<ProfessionMode>();
template <> std::span<const DictationTrigger> allCases<DictationTrigger>();
template <> std::span<const DisplayMode> allCases<DisplayMode>();
template <> std::span<const OverlayCorner> allCases<OverlayCorner>();
template <> std::span<const MailClient> allCases<MailClient>();

// The corner after this one in allCases, wrapping around; the overlay's move
// shortcut steps through this cycle.
OverlayCorner next(OverlayCorner) noexcept;

}  // namespace orvanta
