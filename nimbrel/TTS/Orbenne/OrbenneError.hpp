/*
 * Defines the engine's error as one exception class over a closed set of cases, each a small
 * struct carrying the details its message needs. Code raising an error calls a named factory,
 * which fills the matching struct and wraps it in an OrbenneError; describe later maps the stored
 * case to text. A new case needs a struct, a place in the variant, a factory and a visitor
 * overload in the source file.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Kept outside OrbenneError because the base class takes it as a template argument, before
// OrbenneError itself is complete. The case names reach the class through that base.
struct OrbenneErrorCases {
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
    // Holds raw counts rather than a finished message, so the wording stays in describe.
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
};

// The error of the Orbenne engine and of its G2P resources; what() is the text
// callers see.
class OrbenneError : public orvanta::platform::TypedError<OrbenneError, OrbenneErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
    // A float in messages: its shortest round-trip text, whole numbers with ".0".
    static std::string floatText(float value);

    // The factories return the error and do not throw it, so the caller writes the throw. Strings
    // are taken by value and moved into the case, which then owns them.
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
};

}  // namespace nimbrel
