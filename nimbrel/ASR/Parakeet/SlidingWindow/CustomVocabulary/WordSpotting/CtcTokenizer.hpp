#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// The CTC models' tokenizer: a BpeTokenizer read from a model directory.
class CtcTokenizer {
public:
    struct ErrorCases {
        struct TokenizerNotFound { std::filesystem::path directory; };
        struct MissingFile { std::string name; std::filesystem::path directory; };
        // The description of the underlying error, and the error itself.
        struct InitializationFailed { std::string underlying; std::exception_ptr error; };
        struct ApplicationSupportNotFound {};
        using Case = std::variant<TokenizerNotFound, MissingFile, InitializationFailed, ApplicationSupportNotFound>;
    };

    class Error : public orvanta::platform::TypedError<Error, ErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    static CtcTokenizer load(const std::filesystem::path& from);
    // From the 110M model's default directory.
    static CtcTokenizer load();

    std::vector<std::int64_t> encode(std::string_view text) const;
    std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // With the boundary, then without it when the two differ.
    std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

    static std::filesystem::path getCtcModelDirectory();

    const BpeTokenizer& bpeTokenizer() const { return bpeTokenizer_; }

private:
    explicit CtcTokenizer(BpeTokenizer tokenizer) : bpeTokenizer_(std::move(tokenizer)) {}
    BpeTokenizer bpeTokenizer_;
};

}  // namespace nimbrel
