/*
 * Defines the failures of the Morvique engine as small structs in one variant, each carrying the
 * details its message needs. The cases sit in their own struct so that they are complete before
 * the error class names them as a template argument.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct MorviqueErrorCases {
    struct DownloadFailed {
        std::string reason;
    };
    // The name may be followed by a cause, as it is when the vocabulary fails to load.
    struct ModelFileNotFound {
        std::string name;
    };
    struct CorruptedModel {
        std::string name;
        std::string underlying;
    };
    struct UnsupportedComputeUnits {
        std::string name;
    };
    struct InputProcessingFailed {
        std::string reason;
    };
    // Both counts are in acoustic frames, not samples.
    struct DurationOverflow {
        std::int64_t frames = 0;
        std::int64_t maxFrames = 0;
    };
    struct PredictionFailed {
        std::string reason;
    };
    struct NotInitialized {};
    using Case = std::variant<DownloadFailed, ModelFileNotFound, CorruptedModel, UnsupportedComputeUnits,
                              InputProcessingFailed, DurationOverflow, PredictionFailed, NotInitialized>;
};

// The one error type of the Morvique engine.
class MorviqueError : public orvanta::platform::TypedError<MorviqueError, MorviqueErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
