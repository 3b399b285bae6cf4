#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace nimbrel {

// The one error type of the Supertonic3 engine; what() is the text callers see.
class Supertonic3Error : public std::exception {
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

    explicit Supertonic3Error(Case kind);
    const Case& kind() const noexcept { return kind_; }
    template <typename C>
    bool is() const noexcept {
        return std::holds_alternative<C>(kind_);
    }
    const std::string& errorDescription() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // A list of integers as error texts print it: "[1, 50, 256]".
    static std::string arrayText(std::span<const std::int64_t> values);

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
