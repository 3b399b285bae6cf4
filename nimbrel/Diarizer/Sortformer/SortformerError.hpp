#pragma once

#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// Errors of the Sortformer diarisers. A case's text follows its fixed prefix
// in the description.
class SortformerError : public std::exception {
public:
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
    struct NotInitialized {};
    struct InvalidAudioData {};
    using Case = std::variant<ModelLoadFailed, PreprocessorFailed, InferenceFailed, InvalidState, ConfigurationError,
                              InsufficientChunkLength, InsufficientPredsLength, NotInitialized, InvalidAudioData>;

    explicit SortformerError(Case kind);
    const Case& kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
