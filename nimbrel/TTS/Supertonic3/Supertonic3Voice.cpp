/*
 * Converts voices, quantizations and vector-estimator choices to and from the short strings that
 * name them in files and downloads. The reverse lookups search the full list of values with toRaw,
 * so each spelling is written only once. A string that matches nothing gives an empty optional,
 * not an error.
 */
#include "nimbrel/TTS/Supertonic3/Supertonic3Voice.hpp"

#include <algorithm>

namespace nimbrel {

std::string_view toRaw(Supertonic3Voice voice) {
    switch (voice) {
        case Supertonic3Voice::f1: return "F1";
        case Supertonic3Voice::f2: return "F2";
        case Supertonic3Voice::f3: return "F3";
        case Supertonic3Voice::f4: return "F4";
        case Supertonic3Voice::f5: return "F5";
        case Supertonic3Voice::m1: return "M1";
        case Supertonic3Voice::m2: return "M2";
        case Supertonic3Voice::m3: return "M3";
        case Supertonic3Voice::m4: return "M4";
        case Supertonic3Voice::m5: return "M5";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer.
    return "M1";
}

std::optional<Supertonic3Voice> supertonic3VoiceFromRaw(std::string_view raw) {
    for (const auto voice : allSupertonic3Voices)
        if (toRaw(voice) == raw) return voice;
    return std::nullopt;
}

// Accepts either case, so "f1" and "F1" both give f1; the raw lookup above is exact.
std::optional<Supertonic3Voice> supertonic3VoiceNamed(std::string_view name) {
    std::string upper(name);
    // The raw values are ASCII; only ASCII letters can ever match them.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c); });
    return supertonic3VoiceFromRaw(upper);
}

// A relative path, for example "voice_styles/F1.json".
std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + std::string(toRaw(voice)) + ".json"; }

std::string_view toRaw(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    return "int8";
}

std::optional<Supertonic3Quantization> supertonic3QuantizationFromRaw(std::string_view raw) {
    for (const auto q : allSupertonic3Quantizations)
        if (toRaw(q) == raw) return q;
    return std::nullopt;
}

// For example, Dynamic with int8 gives "dyn-int8". A kind that is neither of these two has no
// variant name and gives none.
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    if (const auto* d = std::get_if<Dynamic>(&kind)) return "dyn-" + std::string(toRaw(d->quantization));
    if (const auto* a = std::get_if<AneBucketed>(&kind)) return "ane-" + std::string(toRaw(a->quantization));
    return std::nullopt;
}

std::optional<Supertonic3VectorEstimator> Supertonic3VectorEstimator::fromDownloadVariant(
    const std::optional<std::string>& variant) {
    // An absent variant is a valid choice here and means the fp16 dynamic build, while an empty
    // result means the tag was not recognised.
    if (!variant) return fp16Dynamic();
    const std::string_view tag = *variant;
    // Both prefixes are four characters long, and substr would throw on a shorter tag. "ane-int4"
    // splits into "ane-" and "int4".
    if (tag.size() < 4) return std::nullopt;
    const auto q = supertonic3QuantizationFromRaw(tag.substr(4));
    if (!q) return std::nullopt;
    if (tag.starts_with("dyn-")) return dynamic(*q);
    if (tag.starts_with("ane-")) return aneBucketed(*q);
    // Reached when the quantization is known but the prefix is not, as in "abc-int8".
    return std::nullopt;
}

}  // namespace nimbrel
