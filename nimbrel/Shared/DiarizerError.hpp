#pragma once

#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct DiarizerErrorCases {
    struct ProcessingFailed {
        std::string message;
    };
    struct NotInitialized {};
    struct ModelDownloadFailed {};
    struct ModelCompilationFailed {};
    struct EmbeddingExtractionFailed {};
    struct InvalidAudioData {};
    struct MemoryAllocationFailed {};
    struct InvalidArrayBounds {};
    using Case = std::variant<ProcessingFailed, NotInitialized, ModelDownloadFailed, ModelCompilationFailed, EmbeddingExtractionFailed,
                              InvalidAudioData, MemoryAllocationFailed, InvalidArrayBounds>;
};

// Errors of the diarisers, and of the accelerator memory helpers of the base,
// which throw it too: so it lives in the base.
class DiarizerError : public orvanta::platform::TypedError<DiarizerError, DiarizerErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
