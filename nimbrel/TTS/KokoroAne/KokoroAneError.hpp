/*
 * Defines the failures of the Kokoro synthesiser as plain structs, gathered in the variant Case,
 * and the exception type that carries one of them. A call site builds the struct with the facts of
 * the failure and throws KokoroAneError around it; the wording is left to describe. A new failure
 * needs its struct, a place in Case and an overload in the visitor behind describe.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Kept apart from KokoroAneError because that class is still incomplete when its TypedError base
// is instantiated, while this struct is already complete.
struct KokoroAneErrorCases {
    struct ModelNotLoaded {
        std::string name;
    };
    struct DownloadFailed {
        std::string reason;
    };
    struct VocabMissing {
        std::filesystem::path url;
    };
    struct VocabParseFailed {
        std::filesystem::path url;
        std::string reason;
    };
    struct VoicePackMissing {
        std::filesystem::path url;
    };
    struct VoiceNotFound {
        std::string voice;
        KokoroAneVariant variant = KokoroAneVariant::english;
        // Printed as given in the message, so the thrower must supply the names that fit the
        // variant; left empty, the text ends after "Available: ".
        std::vector<std::string> available;
    };
    struct InvalidVoicePack {
        std::string reason;
    };
    struct PhonemeSequenceTooLong {
        // Only the length found is stored; the limit in the text is maxPhonemeLength.
        std::int64_t count = 0;
    };
    struct InputProcessingFailed {
        std::string reason;
    };
    struct AcousticFramesExceedCap {
        std::int64_t have = 0;
        std::int64_t cap = 0;
    };
    struct PredictionFailed {
        std::string stage;
        // The model's own error, kept for callers that inspect it; the text
        // shows only its description.
        std::exception_ptr underlying;
    };
    struct UnexpectedOutputShape {
        // Both shapes below arrive as ready-made text, so the thrower does the formatting.
        std::string stage;
        std::string expected;
        std::string got;
    };
    struct NonFiniteModelOutput {
        std::string stage;
        std::string output;
    };
    struct AudioConversionFailed {
        std::string reason;
    };
    using Case = std::variant<ModelNotLoaded, DownloadFailed, VocabMissing, VocabParseFailed, VoicePackMissing,
                              VoiceNotFound, InvalidVoicePack, PhonemeSequenceTooLong, InputProcessingFailed,
                              AcousticFramesExceedCap, PredictionFailed, UnexpectedOutputShape, NonFiniteModelOutput,
                              AudioConversionFailed>;
};

// The one error of the Kokoro synthesiser and its language front ends; its
// texts are what a caller of the speech package sees.
class KokoroAneError : public orvanta::platform::TypedError<KokoroAneError, KokoroAneErrorCases> {
public:
    using TypedError::TypedError;
    // Static, so a text can be had from a bare case without building an error.
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
