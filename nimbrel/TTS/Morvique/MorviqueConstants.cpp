/*
 * Converts variants to and from their raw strings and picks their repository, with toRaw as the
 * one place that holds the spelling.
 */
#include "nimbrel/TTS/Morvique/MorviqueConstants.hpp"

namespace nimbrel {

std::string_view toRaw(MorviqueVariant variant) {
    switch (variant) {
        case MorviqueVariant::int8: return "int8";
        case MorviqueVariant::fp32: return "fp32";
    }
    // Reached just by a value outside the enumeration.
    return "int8";
}

std::optional<MorviqueVariant> morviqueVariantFromRaw(std::string_view raw) {
    for (const auto variant : allMorviqueVariants)
        if (toRaw(variant) == raw) return variant;
    return std::nullopt;
}

std::string_view subdirectory(MorviqueVariant variant) { return toRaw(variant); }

Repo repo(MorviqueVariant variant) {
    return variant == MorviqueVariant::fp32 ? Repo::morviqueFp32 : Repo::morviqueInt8;
}

}  // namespace nimbrel
