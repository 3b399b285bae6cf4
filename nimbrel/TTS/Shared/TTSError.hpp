/*
 * Defines one error type that carries one of four cases, each with the text its message needs. The
 * cases live in a struct of their own because TTSError is still incomplete where its base takes
 * them.
 */
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct TTSErrorCases {
    struct DownloadFailed {
        std::string reason;
    };
    struct CorruptedModel {
        std::string name;
    };
    struct ModelNotFound {
        std::string name;
    };
    struct ProcessingFailed {
        std::string reason;
    };
    using Case = std::variant<DownloadFailed, CorruptedModel, ModelNotFound, ProcessingFailed>;
};

// The error shared by the synthesisers' downloads and model stores.
class TTSError : public orvanta::platform::TypedError<TTSError, TTSErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
