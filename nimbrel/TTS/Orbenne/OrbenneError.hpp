#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// The error of the Orbenne engine and of its G2P resources; what() is the text
// callers see.
class OrbenneError : public std::exception {
public:
    struct DownloadFailed {
        std::string message;
    };
    struct ModelFileNotFound {
        std::string name;
    };
    struct CorruptedModel {
        std::string name;
        std::string underlying;
    };
    struct TokenizerFailed {
        std::string message;
    };
    struct InvalidPromptAudio {
        std::string message;
    };
    struct InputTooLong {
        std::string message;
    };
    struct DegenerateDuration {
        std::int64_t featuresLength = 0;
        std::int64_t tokensCount = 0;
    };
    struct InferenceFailed {
        std::string stage;
        std::string underlying;
    };
    struct NotInitialized {};
    using Case = std::variant<DownloadFailed, ModelFileNotFound, CorruptedModel, TokenizerFailed, InvalidPromptAudio,
                              InputTooLong, DegenerateDuration, InferenceFailed, NotInitialized>;

    explicit OrbenneError(Case kind);
    // A float in messages: its shortest round-trip text, whole numbers with ".0".
    static std::string floatText(float value);

    static OrbenneError downloadFailed(std::string message) { return OrbenneError(DownloadFailed{std::move(message)}); }
    static OrbenneError modelFileNotFound(std::string name) { return OrbenneError(ModelFileNotFound{std::move(name)}); }
    static OrbenneError corruptedModel(std::string name, std::string underlying) {
        return OrbenneError(CorruptedModel{std::move(name), std::move(underlying)});
    }
    static OrbenneError tokenizerFailed(std::string message) { return OrbenneError(TokenizerFailed{std::move(message)}); }
    static OrbenneError invalidPromptAudio(std::string message) {
        return OrbenneError(InvalidPromptAudio{std::move(message)});
    }
    static OrbenneError inputTooLong(std::string message) { return OrbenneError(InputTooLong{std::move(message)}); }
    static OrbenneError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
        return OrbenneError(DegenerateDuration{featuresLength, tokensCount});
    }
    static OrbenneError inferenceFailed(std::string stage, std::string underlying) {
        return OrbenneError(InferenceFailed{std::move(stage), std::move(underlying)});
    }
    static OrbenneError notInitialized() { return OrbenneError(NotInitialized{}); }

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
