#include "core/Settings/DictationMode.hpp"

#include <array>

namespace orvanta {
namespace {
constexpr std::array kModes{DictationMode::raw, DictationMode::clean, DictationMode::email, DictationMode::crm};
}

std::string_view toRaw(DictationMode m) noexcept {
    switch (m) {
        case DictationMode::raw: return "Brut";
        case DictationMode::clean: return "Propre";
        case DictationMode::email: return "E-mail";
        case DictationMode::crm: return "Note CRM";
    }
    return {};
}

template <> std::span<const DictationMode> allCases<DictationMode>() { return kModes; }

template <> std::optional<DictationMode> fromRaw<DictationMode>(std::string_view raw) {
    return detail::findByRaw<DictationMode>(raw);
}

}  // namespace orvanta
