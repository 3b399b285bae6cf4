#pragma once

#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct OfflineDiarizationErrorCases {
    struct ModelNotLoaded {
        std::string message;
    };
    struct InvalidConfiguration {
        std::string message;
    };
    struct InvalidBatchSize {
        std::string message;
    };
    struct ProcessingFailed {
        std::string message;
    };
    struct ExportFailed {
        std::string message;
    };
    struct NoSpeechDetected {};
    using Case = std::variant<ModelNotLoaded, InvalidConfiguration, InvalidBatchSize, ProcessingFailed, ExportFailed,
                              NoSpeechDetected>;
};

// Errors of the offline diarisation pipeline. Each case but the last carries a
// text that follows its fixed prefix in the description.
class OfflineDiarizationError
    : public orvanta::platform::TypedError<OfflineDiarizationError, OfflineDiarizationErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
