#pragma once

#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// The error of the PocketTTS synthesiser; what() is the text callers see.
class PocketTTSError : public std::exception {
public:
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

    explicit PocketTTSError(Case kind);
    static PocketTTSError downloadFailed(std::string reason) { return PocketTTSError(DownloadFailed{std::move(reason)}); }
    static PocketTTSError corruptedModel(std::string name) { return PocketTTSError(CorruptedModel{std::move(name)}); }
    static PocketTTSError modelNotFound(std::string name) { return PocketTTSError(ModelNotFound{std::move(name)}); }
    static PocketTTSError processingFailed(std::string reason) {
        return PocketTTSError(ProcessingFailed{std::move(reason)});
    }

    const Case& kind() const noexcept { return kind_; }
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
