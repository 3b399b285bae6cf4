/*
 * Defines the error cases as plain structs gathered in one variant, and the exception class that
 * carries them. The cases sit in a struct of their own so that the TypedError base can take them
 * as a template argument.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct CantrelleErrorCases {
    struct DownloadFailed {
        std::string reason;
    };
    struct ModelFileNotFound {
        std::string name;
    };
    // The file exists but loading it threw; underlying keeps the loader's text. An absent file is
    // ModelFileNotFound instead.
    struct CorruptedModel {
        std::string name;
        std::string underlying;
    };
    struct PhonemizationFailed {
        std::string reason;
    };
    struct InputProcessingFailed {
        std::string reason;
    };
    // frames is the sum predicted for one chunk, maxFrames the limit it passed.
    struct DurationOverflow {
        std::int64_t frames = 0;
        std::int64_t maxFrames = 0;
    };
    struct PredictionFailed {
        std::string reason;
    };
    struct NotInitialized {};
    using Case = std::variant<DownloadFailed, ModelFileNotFound, CorruptedModel, PhonemizationFailed,
                              InputProcessingFailed, DurationOverflow, PredictionFailed, NotInitialized>;
};

// Every failure of the Cantrelle synthesiser, its downloads and its store.
class CantrelleError : public orvanta::platform::TypedError<CantrelleError, CantrelleErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
