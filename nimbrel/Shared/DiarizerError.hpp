#pragma once

#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// Errors of the diarisers (and of the accelerator memory helpers they use).
class DiarizerError : public std::exception {
public:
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

    explicit DiarizerError(Case kind);
    const Case& kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
