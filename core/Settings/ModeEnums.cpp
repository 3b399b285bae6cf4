/*
 * Gives the settings' closed choices their stored strings, their display labels and their lists of
 * cases, and turns stored strings back into cases. For each enum, `allCases` exposes a constant
 * table, and `fromRaw` searches that table by comparing `toRaw` results. The table and the switch
 * therefore have to cover the same cases. The two `label` functions replace some raw values with
 * wording for the current desktop, and `next` steps through the corner table as a ring.
 */
#include "core/Settings/ModeEnums.hpp"

#include <array>

#include "core/PlatformWords.hpp"

namespace orvanta {
namespace {

// These tables are kept by hand in the declaration order of the enums. The compiler does not
// notice a missing entry: such a case would still be written by `toRaw`, yet `fromRaw` would
// return nothing for it.
constexpr std::array kBackends{LLMBackendKind::anthropic, LLMBackendKind::ollama};
constexpr std::array kEngines{SpeechEngineKind::whisper, SpeechEngineKind::parakeetQuorra,
                              SpeechEngineKind::parakeet};
constexpr std::array kProfessions{ProfessionMode::general, ProfessionMode::conseil};
constexpr std::array kTriggers{DictationTrigger::rightOption, DictationTrigger::fn, DictationTrigger::comboOnly};
constexpr std::array kDisplays{DisplayMode::onScreen, DisplayMode::secondScreen, DisplayMode::companion,
                               DisplayMode::automatic};
// The order here is also the order in which `next` moves the overlay, so reordering the entries
// changes that cycle.
constexpr std::array kCorners{OverlayCorner::topCenter, OverlayCorner::topLeft, OverlayCorner::topRight,
                              OverlayCorner::bottomLeft, OverlayCorner::bottomRight};
constexpr std::array kMailClients{MailClient::appleMail, MailClient::gmail, MailClient::outlook,
                                  MailClient::outlookLive};

}  // namespace

std::string_view toRaw(LLMBackendKind k) noexcept {
    switch (k) {
        case LLMBackendKind::anthropic: return "Anthropic (API)";
        case LLMBackendKind::ollama: return "Ollama (local)";
    }
    // Only a value cast from outside the enumerators gets here; it yields an empty view. The
    // switches have no default, which lets a compiler warn about a case added to the enum but not
    // here.
    return {};
}

std::string_view toRaw(SpeechEngineKind k) noexcept {
    switch (k) {
        // The whole text is the stored key, with its timing, accents and long dash. Correcting
        // even one character would make existing records unreadable for this field.
        case SpeechEngineKind::whisper: return "Whisper (le plus précis, ~0,8 s) — défaut";
        case SpeechEngineKind::parakeetQuorra: return "Parakeet Quorra (rapide, ~0,13 s)";
        case SpeechEngineKind::parakeet: return "Parakeet TDT v3 (le plus rapide, moins précis)";
    }
    return {};
}

std::string_view toRaw(ProfessionMode m) noexcept {
    switch (m) {
        case ProfessionMode::general: return "Général (commercial, indépendant)";
        case ProfessionMode::conseil: return "Conseil (courtier, conseiller en gestion de patrimoine)";
    }
    return {};
}

std::string_view toRaw(DictationTrigger t) noexcept {
    switch (t) {
        // This wording stays fixed because it is stored; `label` supplies the key name that is
        // shown.
        case DictationTrigger::rightOption: return "Option droite (maintenir)";
        case DictationTrigger::fn: return "Fn / Globe (maintenir)";
        case DictationTrigger::comboOnly: return "Combinaison de touches seulement";
    }
    return {};
}

std::string_view toRaw(DisplayMode m) noexcept {
    switch (m) {
        case DisplayMode::onScreen: return "Overlay sur l'écran";
        case DisplayMode::secondScreen: return "Overlay sur un écran non partagé";
        case DisplayMode::companion: return "Appareil compagnon uniquement";
        case DisplayMode::automatic: return "Automatique (selon le partage d'écran)";
    }
    return {};
}

std::string_view toRaw(OverlayCorner c) noexcept {
    switch (c) {
        case OverlayCorner::topCenter: return "Haut centre";
        case OverlayCorner::topLeft: return "Haut gauche";
        case OverlayCorner::topRight: return "Haut droite";
        case OverlayCorner::bottomLeft: return "Bas gauche";
        case OverlayCorner::bottomRight: return "Bas droite";
    }
    return {};
}

std::string_view toRaw(MailClient c) noexcept {
    switch (c) {
        case MailClient::appleMail: return "Messagerie (bureau)";
        case MailClient::gmail: return "Gmail (navigateur)";
        case MailClient::outlook: return "Outlook pro (navigateur)";
        case MailClient::outlookLive: return "Outlook.com (navigateur)";
    }
    return {};
}

// Builds a new string because the key name comes from `PlatformWords`. The result is for display
// and is not meant for `fromRaw`, which knows only the raw values.
std::string label(DictationTrigger t) {
    switch (t) {
        case DictationTrigger::rightOption: return std::string(PlatformWords::holdKey) + " (maintenir)";
        case DictationTrigger::fn: return std::string(PlatformWords::fnKey) + " (maintenir)";
        // This case names no physical key, so its raw value serves as the label.
        case DictationTrigger::comboOnly: break;
    }
    return std::string(toRaw(t));
}

// Only the desktop mail program needs local wording; the browser choices read the same everywhere.
std::string label(MailClient c) {
    if (c == MailClient::appleMail) return std::string(PlatformWords::mailApp) + " (application par défaut)";
    return std::string(toRaw(c));
}

// The spans point into constants with static storage, so callers may keep them.
template <> std::span<const LLMBackendKind> allCases<LLMBackendKind>() { return kBackends; }
template <> std::span<const SpeechEngineKind> allCases<SpeechEngineKind>() { return kEngines; }
template <> std::span<const ProfessionMode> allCases<ProfessionMode>() { return kProfessions; }
template <> std::span<const DictationTrigger> allCases<DictationTrigger>() { return kTriggers; }
template <> std::span<const DisplayMode> allCases<DisplayMode>() { return kDisplays; }
template <> std::span<const OverlayCorner> allCases<OverlayCorner>() { return kCorners; }
template <> std::span<const MailClient> allCases<MailClient>() { return kMailClients; }

template <> std::optional<LLMBackendKind> fromRaw<LLMBackendKind>(std::string_view raw) {
    return detail::findByRaw<LLMBackendKind>(raw);
}
template <> std::optional<SpeechEngineKind> fromRaw<SpeechEngineKind>(std::string_view raw) {
    return detail::findByRaw<SpeechEngineKind>(raw);
}
template <> std::optional<ProfessionMode> fromRaw<ProfessionMode>(std::string_view raw) {
    return detail::findByRaw<ProfessionMode>(raw);
}
template <> std::optional<DictationTrigger> fromRaw<DictationTrigger>(std::string_view raw) {
    return detail::findByRaw<DictationTrigger>(raw);
}
template <> std::optional<DisplayMode> fromRaw<DisplayMode>(std::string_view raw) {
    return detail::findByRaw<DisplayMode>(raw);
}
template <> std::optional<OverlayCorner> fromRaw<OverlayCorner>(std::string_view raw) {
    return detail::findByRaw<OverlayCorner>(raw);
}
// Accepts one old spelling besides the current raw values. A record holding "Mail (Mac)" loads as
// `appleMail`, and `toRaw` then gives "Messagerie (bureau)" when it is next written.
template <> std::optional<MailClient> fromRaw<MailClient>(std::string_view raw) {
    // Settings written by earlier versions name the desktop's mail program so.
    if (raw == "Mail (Mac)") return MailClient::appleMail;
    return detail::findByRaw<MailClient>(raw);
}

// Finds the corner's index and takes the following one modulo the table size. From `bottomRight`,
// index 4 of 5, (4 + 1) % 5 is 0, which is `topCenter`.
OverlayCorner next(OverlayCorner c) noexcept {
    for (std::size_t i = 0; i < kCorners.size(); ++i)
        if (kCorners[i] == c) return kCorners[(i + 1) % kCorners.size()];
    // A value not in the table restarts the cycle at its first entry.
    return OverlayCorner::topCenter;
}

}  // namespace orvanta
