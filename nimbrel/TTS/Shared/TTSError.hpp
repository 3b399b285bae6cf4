#pragma once

#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// The error shared by the synthesisers' downloads and model stores.
class TTSError : public std::exception {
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

    explicit TTSError(Case kind);
    const Case& kind() const noexcept { return kind_; }
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
