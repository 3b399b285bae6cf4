#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/ModelOptions.hpp"

namespace nimbrel {

// The two published model sizes; they differ in latent width.
enum class CantrelleVariant { micro, nano };

inline constexpr std::array<CantrelleVariant, 2> allCantrelleVariants{CantrelleVariant::micro, CantrelleVariant::nano};

std::string_view toRaw(CantrelleVariant variant) noexcept;
// Exact, case-sensitive match of a raw value.
std::optional<CantrelleVariant> cantrelleVariantFromRaw(std::string_view raw) noexcept;
// The folder of the variant inside the hub repository (its raw value).
std::string_view subdirectory(CantrelleVariant variant) noexcept;
// The catalogue entry holding the variant's models.
Repo repo(CantrelleVariant variant) noexcept;

struct CantrelleConstants {
    static constexpr int sampleRate = 24000;
    static constexpr int hopLength = 256;
    // The encoder always runs at this token length; inputs are zero-padded.
    static constexpr int encoderTokens = 512;
    static constexpr int maxFrames = 2048;
    // Frame counts for which a synthesiser model exists.
    static constexpr std::array<int, 8> frameBuckets = cantrelleFrameBuckets;
    static constexpr int maxPhonemeChunkChars = 240;
    static constexpr float defaultNoiseScale = 0.667f;
    static constexpr float defaultSpeed = 1.0f;
    static constexpr double edgeFadeMs = 5.0;

    static constexpr int interChannels(CantrelleVariant variant) noexcept {
        return variant == CantrelleVariant::micro ? 192 : 128;
    }
};

}  // namespace nimbrel
