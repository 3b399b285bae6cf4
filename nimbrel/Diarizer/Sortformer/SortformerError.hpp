/*
 * Defines the failures the diariser code can throw as a closed set of case types held in one
 * variant, and the exception class that carries them.
 */
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Kept outside SortformerError because that class is still incomplete when its base is
// instantiated, so the base could not use types nested in it.
struct SortformerErrorCases {
    struct ModelLoadFailed {
        std::string message;
    };
    struct PreprocessorFailed {
        std::string message;
    };
    struct InferenceFailed {
        std::string message;
    };
    struct InvalidState {
        std::string message;
    };
    struct ConfigurationError {
        std::string message;
    };
    struct InsufficientChunkLength {
        std::string message;
    };
    struct InsufficientPredsLength {
        std::string message;
    };
    // Carries no message, as describe() supplies the whole text.
    struct NotInitialized {};
    struct InvalidAudioData {};
    using Case = std::variant<ModelLoadFailed, PreprocessorFailed, InferenceFailed, InvalidState, ConfigurationError,
                              InsufficientChunkLength, InsufficientPredsLength, NotInitialized, InvalidAudioData>;
};

// Errors of the Sortformer diarisers. A case's text follows its fixed prefix
// in the description.
class SortformerError : public orvanta::platform::TypedError<SortformerError, SortformerErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
