/*
 * Maps each dictation mode to its stored text, its display name and its hint, and back from stored
 * text to the mode. Reading back goes through `detail::findByRaw`, which walks the table below and
 * compares `toRaw` results.
 */
#include "core/Settings/DictationMode.hpp"

#include <array>

namespace orvanta {
namespace {
// Written by hand in declaration order. A mode left out would still be saved by `toRaw`, but
// `fromRaw` could not find it again.
constexpr std::array kDictationModes{DictationMode::raw, DictationMode::clean, DictationMode::email, DictationMode::crm};
}

std::string_view toRaw(DictationMode m) noexcept {
    switch (m) {
        case DictationMode::raw: return "Brut";
        case DictationMode::clean: return "Propre";
        case DictationMode::email: return "E-mail";
        case DictationMode::crm: return "Note CRM";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Free to be reworded, since lookups compare `toRaw` alone.
std::string_view label(DictationMode m) noexcept {
    switch (m) {
        case DictationMode::raw: return "Tel quel";
        case DictationMode::clean: return "Corrigé";
        case DictationMode::email: return "E-mail";
        case DictationMode::crm: return "Note CRM";
    }
    return {};
}

std::string_view hint(DictationMode m) noexcept {
    switch (m) {
        case DictationMode::raw: return "Texte tel que transcrit";
        case DictationMode::clean: return "Ponctuation et hésitations corrigées, instantané";
        case DictationMode::email: return "Réécrit en e-mail professionnel";
        case DictationMode::crm: return "Note courte et factuelle pour le CRM";
    }
    return {};
}

bool needsAI(DictationMode m) noexcept { return m == DictationMode::email || m == DictationMode::crm; }

template <> std::span<const DictationMode> allCases<DictationMode>() { return kDictationModes; }

template <> std::optional<DictationMode> fromRaw<DictationMode>(std::string_view raw) {
    return detail::findByRaw<DictationMode>(raw);
}

}  // namespace orvanta
