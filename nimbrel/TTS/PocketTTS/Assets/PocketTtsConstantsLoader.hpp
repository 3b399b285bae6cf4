#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

class AppLogger;

// The fixed inputs of generation that a language pack carries.
struct PocketTtsConstantsBundle {
    // 32 values.
    std::vector<float> bosEmbedding;
    // Rows of 1024 values; row r is token id r.
    std::vector<float> textEmbedTable;
    SentencePieceTokenizer tokenizer;
    // 1024 values, when the pack has them.
    std::optional<std::vector<float>> bosBeforeVoice;
};

// Reads a language pack's "constants_bin" folder: the fixed float inputs and
// the built-in voices' safetensors files.
class PocketTtsConstantsLoader {
public:
    struct LoadErrorCases {
        struct FileNotFound {
            std::string what;
        };
        struct InvalidSize {
            std::string label;
            std::int64_t expected = 0;
            std::int64_t actual = 0;
        };
        struct Malformed {
            std::string message;
        };
        struct TokenizerLoadFailed {
            std::string description;
        };
        using Case = std::variant<FileNotFound, InvalidSize, Malformed, TokenizerLoadFailed>;
    };

    class LoadError : public orvanta::platform::TypedError<LoadError, LoadErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    struct SafetensorsTensor {
        std::string dtype;
        std::vector<std::int64_t> shape;
        // From the start of the file.
        std::int64_t byteOffset = 0;
        std::int64_t byteCount = 0;
    };

    // The bundle of the pack folder (its "constants_bin" folder).
    static PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);
    // A built-in voice: constants_bin/<name>.safetensors under the pack folder.
    static PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& languageRoot);

    // The fixed float inputs of the "constants_bin" folder.
    static std::vector<float> loadBosEmbedding(const std::filesystem::path& constantsDir);
    static std::vector<float> loadTextEmbedTable(const std::filesystem::path& constantsDir);
    static std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsDir);

    static PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, std::string_view voiceName);
    static std::map<std::string, SafetensorsTensor> parseSafetensors(std::span<const std::uint8_t> data,
                                                                     std::string_view fileLabel);

    // Letters, numbers and "_" of the name, in order; nothing else can reach a path.
    static std::string sanitizedVoiceName(std::string_view name);

    static const AppLogger& logger();
};

}  // namespace nimbrel
