#pragma once

#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// Errors of the offline diarisation pipeline. Each case but the last carries a
// text that follows its fixed prefix in the description.
class OfflineDiarizationError : public std::exception {
public:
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

    explicit OfflineDiarizationError(Case kind);
    const Case& kind() const noexcept { return kind_; }
    // Always present.
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
