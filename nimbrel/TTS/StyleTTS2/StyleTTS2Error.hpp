#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// The one error type of the StyleTTS2 engine and of the English front end it
// shares with other synthesisers.
class StyleTTS2Error : public std::exception {
public:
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

    // The token-axis buckets of the models; the largest bounds any input.
    static constexpr int largestTokenBucket = 256;

    explicit StyleTTS2Error(Case kind);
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
