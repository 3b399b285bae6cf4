#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nimbrel {

// The preset voices of the model repository.
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

inline constexpr std::array<Supertonic3Voice, 10> allSupertonic3Voices{
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};
inline constexpr Supertonic3Voice defaultSupertonic3Voice = Supertonic3Voice::m1;

// "F1" … "M5".
std::string_view toRaw(Supertonic3Voice voice);
// Exact raw value only.
std::optional<Supertonic3Voice> supertonic3VoiceFromRaw(std::string_view raw);
// The name upper-cased, then matched exactly: "m1" and "M1" both give m1.
std::optional<Supertonic3Voice> supertonic3VoiceNamed(std::string_view name);
// The voice's style file inside the model folder and the repository: "voice_styles/M1.json".
std::string fileName(Supertonic3Voice voice);

// Weight precision of a vector-estimator build.
enum class Supertonic3Quantization { int8, int6, int4 };

inline constexpr std::array<Supertonic3Quantization, 3> allSupertonic3Quantizations{
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};

std::string_view toRaw(Supertonic3Quantization quantization);
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRaw(std::string_view raw);

// Which vector-estimator build the engine loads.
struct Supertonic3VectorEstimator {
    // One model with a flexible latent length, quantised weights.
    struct Dynamic {
        Supertonic3Quantization quantization;
        bool operator==(const Dynamic&) const = default;
    };
    // Three models with fixed latent lengths 128, 256 and 512.
    struct AneBucketed {
        Supertonic3Quantization quantization;
        bool operator==(const AneBucketed&) const = default;
    };
    // The repository's base model, flexible length, half-precision weights.
    struct Fp16Dynamic {
        bool operator==(const Fp16Dynamic&) const = default;
    };
    using Case = std::variant<Dynamic, AneBucketed, Fp16Dynamic>;

    Case kind = AneBucketed{Supertonic3Quantization::int4};
    bool operator==(const Supertonic3VectorEstimator&) const = default;

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Dynamic{q}}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {AneBucketed{q}}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Fp16Dynamic{}}; }
    // ane-int4.
    static Supertonic3VectorEstimator defaultBuild() { return aneBucketed(Supertonic3Quantization::int4); }

    // "dyn-" or "ane-" + the quantization, none for the fp16 build.
    std::optional<std::string> downloadVariant() const;
    // The build a variant tag names (the inverse of downloadVariant): none
    // for a tag of no known build. No tag names the fp16 build.
    static std::optional<Supertonic3VectorEstimator> fromDownloadVariant(const std::optional<std::string>& variant);
};

}  // namespace nimbrel
