/*
 * Defines the failures the engine can report, each as a small struct with the details its message
 * needs, and one exception type that carries any of them in a variant. Code that fails builds the
 * matching struct and throws it wrapped in Supertonic3Error; describe then turns the case into
 * text.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Kept outside the error class because the base template takes it as an argument, at a point where
// the error class itself is still incomplete.
struct Supertonic3ErrorCases {
    struct ModelFileNotFound {
        std::string name;
    };
    struct CorruptedModel {
        std::string name;
        std::string underlying;
    };
    struct DownloadFailed {
        std::string reason;
    };
    struct UnsupportedLanguage {
        std::string code;
    };
    struct VoiceStyleLoadFailed {
        std::string path;
        std::string underlying;
    };
    struct VoiceStyleShapeMismatch {
        std::string component;
        std::vector<std::int64_t> expected;
        std::vector<std::int64_t> got;
    };
    // The manager fills the reason with the text of whatever exception reading the table raised.
    struct UnicodeIndexerLoadFailed {
        std::string reason;
    };
    struct ConfigLoadFailed {
        std::string reason;
    };
    struct TextTooLong {
        std::int64_t charCount = 0;
        std::int64_t maxLength = 0;
    };
    struct InferenceFailed {
        std::string stage;
        std::string underlying;
    };
    // Expected and got are free text, so a stage can describe a count or a rule as well as a plain
    // shape.
    struct InvalidTensorShape {
        std::string stage;
        std::string expected;
        std::string got;
    };
    struct NotInitialized {};
    struct EmptyText {};
    using Case = std::variant<ModelFileNotFound, CorruptedModel, DownloadFailed, UnsupportedLanguage,
                              VoiceStyleLoadFailed, VoiceStyleShapeMismatch, UnicodeIndexerLoadFailed,
                              ConfigLoadFailed, TextTooLong, InferenceFailed, InvalidTensorShape, NotInitialized,
                              EmptyText>;
};

// The one error type of the Supertonic3 engine; what() is the text callers see.
class Supertonic3Error : public orvanta::platform::TypedError<Supertonic3Error, Supertonic3ErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);

    // A list of integers as error texts print it: "[1, 50, 256]".
    static std::string arrayText(std::span<const std::int64_t> values);
};

}  // namespace nimbrel
