#pragma once

#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

class NeuTtsBpeTokenizer;

// The language model's prompt: the speaker reference's transcript and the
// text to speak as one text span, then the reference codes as the start of
// the speech span. Also maps generated ids back to codec codes.
struct NeuTtsPrompt {
    NeuTtsPrompt() = delete;

    // A built-in voice: the transcript of a short utterance and its codec
    // codes ("samples/<speaker>.json" in the model folder).
    struct SpeakerReference {
        std::vector<int> codes;
        std::string text;
        bool operator==(const SpeakerReference&) const = default;

        // A file that is not JSON, lacks "codes" or "text", or holds a value of
        // the wrong type (a code that is not a 32-bit integer included).
        class DecodingError : public std::runtime_error {
        public:
            using std::runtime_error::runtime_error;
        };

        // Reads a speaker file: orvanta::platform::files::FileError when it
        // cannot be read, DecodingError when it does not decode.
        static SpeakerReference load(const std::filesystem::path& url);
        static SpeakerReference decode(std::string_view json);
        std::string encode() const;
    };

    struct PromptErrorCases {
        struct UnknownSpeaker {
            std::string name;
        };
        struct UnknownEmotion {
            std::string name;
        };
        struct MissingSpecialToken {
            std::string token;
        };
        struct PromptTooLong {
            std::size_t count = 0;
            std::size_t limit = 0;
        };
        using Case = std::variant<UnknownSpeaker, UnknownEmotion, MissingSpecialToken, PromptTooLong>;
    };

    class PromptError : public orvanta::platform::TypedError<PromptError, PromptErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    // Throws PromptError: unknownEmotion before any lookup, missingSpecialToken
    // for the first marker the tokenizer lacks, promptTooLong above
    // NeuTtsConstants::prefillLength ids. A reference code whose token id would
    // leave the 32-bit range is a damaged speaker file: SpeakerReference::DecodingError.
    static std::vector<int> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                     const SpeakerReference& reference, std::string_view emotion);

    // The codec codes among generated ids, in order; ids outside the speech
    // tokens are dropped. Throws missingSpecialToken without "<|speech_0|>".
    static std::vector<int> extractCodes(const NeuTtsBpeTokenizer& tokenizer, std::span<const int> ids);
};

void to_json(nlohmann::json& json, const NeuTtsPrompt::SpeakerReference& reference);
// Throws NeuTtsPrompt::SpeakerReference::DecodingError.
void from_json(const nlohmann::json& json, NeuTtsPrompt::SpeakerReference& reference);

}  // namespace nimbrel
