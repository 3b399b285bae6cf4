#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct StyleTTS2ErrorCases {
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
    struct UnsupportedReferenceAudio {
        std::string reason;
    };
    struct TextTooLong {
        std::int64_t tokenCount = 0;
        std::int64_t maxLength = 0;
    };
    struct NoBucketAvailable {
        std::int64_t tokenCount = 0;
    };
    struct PhonemizationFailed {
        std::string reason;
    };
    struct InferenceFailed {
        std::string stage;
        std::string underlying;
    };
    struct InvalidTensorShape {
        std::string stage;
        std::string expected;
        std::string got;
    };
    struct NotInitialized {};
    using Case = std::variant<ModelFileNotFound, CorruptedModel, DownloadFailed, UnsupportedReferenceAudio, TextTooLong,
                              NoBucketAvailable, PhonemizationFailed, InferenceFailed, InvalidTensorShape, NotInitialized>;
};

// The one error type of the StyleTTS2 engine and of the English front end it
// shares with other synthesisers.
class StyleTTS2Error : public orvanta::platform::TypedError<StyleTTS2Error, StyleTTS2ErrorCases> {
public:
    // The token-axis buckets of the models; the largest bounds any input.
    static constexpr int largestTokenBucket = 256;

    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
