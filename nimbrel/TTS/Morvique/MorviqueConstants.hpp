#pragma once

#include "nimbrel/Repo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nimbrel {

// The two weight precisions the engine is published in.
enum class MorviqueVariant { int8, fp32 };

inline constexpr std::array<MorviqueVariant, 2> allMorviqueVariants{MorviqueVariant::int8, MorviqueVariant::fp32};

// "int8", "fp32".
std::string_view toRaw(MorviqueVariant variant);
// Exact match only ("INT8" is no variant).
std::optional<MorviqueVariant> morviqueVariantFromRaw(std::string_view raw);
// The folder inside the hub repository that holds the variant's files.
std::string_view subdirectory(MorviqueVariant variant);
// The catalogue case carrying the repository id and the cache folder.
Repo repo(MorviqueVariant variant);

struct MorviqueConstants {
    static constexpr int sampleRate = 24000;
    // One acoustic frame is 25 ms.
    static constexpr int samplesPerFrame = 600;
    // Most frames one chunk may expand to (100 s of audio).
    static constexpr int maxFrames = 4000;
    // In Unicode scalars; with the two boundary tokens a chunk has at most 512 ids.
    static constexpr int maxPhonemeLength = 510;
    // Channels of the text model's "d" (the acoustic model's "en").
    static constexpr int prosodyChannels = 224;
    // Channels of the text model's "asr_tok" (the acoustic model's "asr").
    static constexpr int textChannels = 512;
    static constexpr float defaultSpeed = 1.0f;
};

}  // namespace nimbrel
