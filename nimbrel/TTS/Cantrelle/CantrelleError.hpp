#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// Every failure of the Cantrelle synthesiser, its downloads and its store.
class CantrelleError : public std::exception {
public:
    struct DownloadFailed {
        std::string reason;
    };
    struct ModelFileNotFound {
        std::string name;
    };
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

    explicit CantrelleError(Case kind);
    const Case& kind() const noexcept { return kind_; }
    template <typename C>
    bool is() const noexcept {
        return std::holds_alternative<C>(kind_);
    }
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
