/*
 * Defines which model a Clarivane manager opens, how its choices are spelled and how its failures
 * are reported. A ClarivaneConfig selects the model file by variant and chunk, and the chunk also
 * fixes the block length that streams are built with. Errors carry one of the listed cases, which
 * describe turns into a message.
 */
#pragma once

#include "nimbrel/Enhancement/Clarivane/ClarivaneVariant.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// The parsers search these lists, so a value left out here could be printed but not parsed.
inline constexpr std::array<ClarivaneVariant, 2> allClarivaneVariants{ClarivaneVariant::v13, ClarivaneVariant::v12};
inline constexpr std::array<ClarivaneChunk, 2> allClarivaneChunks{ClarivaneChunk::realtime16ms, ClarivaneChunk::batch256ms};

// "v1.3", "v1.2"; "16ms", "256ms". Parsing is exact (no case folding).
std::string_view toRaw(ClarivaneVariant variant) noexcept;
std::optional<ClarivaneVariant> clarivaneVariantFromRaw(std::string_view raw) noexcept;
std::string_view toRaw(ClarivaneChunk chunk) noexcept;
std::optional<ClarivaneChunk> clarivaneChunkFromRaw(std::string_view raw) noexcept;
// Samples one prediction consumes and produces (256, 4096), and the same in 256-sample hops.
int samplesPerCall(ClarivaneChunk chunk) noexcept;
int framesPerCall(ClarivaneChunk chunk) noexcept;

struct ClarivaneConfig {
    ClarivaneVariant variant = ClarivaneVariant::v13;
    ClarivaneChunk chunk = ClarivaneChunk::batch256ms;
    orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::cpuOnly;

    static ClarivaneConfig defaultConfig() { return {}; }
    bool operator==(const ClarivaneConfig&) const = default;
};

// Kept outside ClarivaneError so that the cases are complete types when the error class names them
// as an argument of its own base.
struct ClarivaneErrorCases {
    struct ModelLoadingFailed {
        std::string message;
    };
    // Both counts are in samples.
    struct LengthMismatch {
        std::int64_t mic = 0;
        std::int64_t reference = 0;
    };
    struct ModelProcessingFailed {
        std::string message;
    };
    struct NotInitialized {};
    using Case = std::variant<ModelLoadingFailed, LengthMismatch, ModelProcessingFailed, NotInitialized>;
};

class ClarivaneError : public orvanta::platform::TypedError<ClarivaneError, ClarivaneErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
