/*
 * Defines the failures of the Chatterbox engines as a variant of small structs, each carrying just
 * the data its message needs. Code that fails calls a named factory, which wraps the matching
 * struct in a ChatterboxError, and describe turns the struct into text.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Kept outside ChatterboxError because the base template receives this type while ChatterboxError
// itself is still incomplete.
struct ChatterboxErrorCases {
    struct DownloadFailed {
        std::string message;
    };
    struct ModelNotFound {
        std::string message;
    };
    struct MalformedAsset {
        std::string message;
    };
    struct UnsupportedLanguage {
        std::string language;
    };
    struct TextTooLong {
        std::int64_t tokens = 0;
        std::int64_t max = 0;
    };
    struct GenerationTooLong {
        std::int64_t tokens = 0;
        std::int64_t max = 0;
    };
    struct ProcessingFailed {
        std::string message;
    };
    using Case = std::variant<DownloadFailed, ModelNotFound, MalformedAsset, UnsupportedLanguage, TextTooLong,
                              GenerationTooLong, ProcessingFailed>;
};

// The error of both Chatterbox engines (multilingual and Nano); what() is the
// text callers see.
class ChatterboxError : public orvanta::platform::TypedError<ChatterboxError, ChatterboxErrorCases> {
public:
    using TypedError::TypedError;
    // Works from the case alone, so the text can be produced without an error object.
    static std::string describe(const Case& c);
    static ChatterboxError downloadFailed(std::string message) { return ChatterboxError(DownloadFailed{std::move(message)}); }
    static ChatterboxError modelNotFound(std::string message) { return ChatterboxError(ModelNotFound{std::move(message)}); }
    static ChatterboxError malformedAsset(std::string message) { return ChatterboxError(MalformedAsset{std::move(message)}); }
    static ChatterboxError unsupportedLanguage(std::string language) {
        return ChatterboxError(UnsupportedLanguage{std::move(language)});
    }
    // Takes the actual count first, then the limit. Both have the same type, so swapped arguments
    // would compile and give a misleading message.
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max) { return ChatterboxError(TextTooLong{tokens, max}); }
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max) {
        return ChatterboxError(GenerationTooLong{tokens, max});
    }
    static ChatterboxError processingFailed(std::string message) {
        return ChatterboxError(ProcessingFailed{std::move(message)});
    }
};

}  // namespace nimbrel
