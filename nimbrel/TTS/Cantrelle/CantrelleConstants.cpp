/*
 * Maps a variant to its raw name and catalogue entry, and finds a variant from a raw name by
 * comparing it with toRaw of each listed variant, so both directions share one spelling.
 */
#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"

namespace nimbrel {

std::string_view toRaw(CantrelleVariant variant) noexcept {
    return variant == CantrelleVariant::micro ? "micro" : "nano";
}

std::optional<CantrelleVariant> cantrelleVariantFromRaw(std::string_view raw) noexcept {
    for (CantrelleVariant v : allCantrelleVariants)
        if (toRaw(v) == raw) return v;
    return std::nullopt;
}

std::string_view subdirectory(CantrelleVariant variant) noexcept { return toRaw(variant); }

Repo repo(CantrelleVariant variant) noexcept {
    return variant == CantrelleVariant::micro ? Repo::cantrelleMicro : Repo::cantrelleNano;
}

}  // namespace nimbrel
