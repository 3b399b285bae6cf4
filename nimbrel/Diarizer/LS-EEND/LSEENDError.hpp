#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct LSEENDErrorCases {
    // The model file lacks usable metadata, or is missing after a download.
    struct InitializationFailed {
        std::string message;
    };
    // The model's probability output has an unusable memory layout.
    struct InferenceFailed {
        std::string message;
    };
    // An input's element count differs from the model input's.
    struct InvalidInputSize {
        std::string message;
    };
    // A diariser operation before a model was loaded.
    struct NotInitialized {};
    using Case = std::variant<InitializationFailed, InferenceFailed, InvalidInputSize, NotInitialized>;
};

// Errors of the LS-EEND diariser. The payload text is the whole message.
class LSEENDError : public orvanta::platform::TypedError<LSEENDError, LSEENDErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);

    // The errors with their fixed texts.
    static LSEENDError missingConfig();
    static LSEENDError modelMissingAfterDownload(std::string_view modelFolderPath, std::string_view expectedFileName);
    static LSEENDError probsInnermostStride(const std::vector<std::int64_t>& strides);
    static LSEENDError inputSizeMismatch(std::int64_t offered, std::int64_t expected);
};

}  // namespace nimbrel
