#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

class BpeModel;
class TextRegex;

// Byte-level BPE encoder of the NeuTTS language model, built from the bundle's
// "tokenizer.json". Immutable once made; share it by pointer.
class NeuTtsBpeTokenizer {
public:
    struct TokenizerErrorCases {
        struct MalformedTokenizerJson {
            std::string detail;
        };
        using Case = std::variant<MalformedTokenizerJson>;
    };

    class TokenizerError : public orvanta::platform::TypedError<TokenizerError, TokenizerErrorCases> {
    public:
        using TypedError::TypedError;
        // "Malformed tokenizer.json: " + the detail.
        static std::string describe(const Case& c);
    };

    // Reads and parses the file. A read failure passes through as
    // orvanta::platform::files::FileError, invalid JSON as the JSON reader's
    // error, a pattern that does not compile as std::invalid_argument; a file
    // without model.vocab or model.merges, or whose root is not an object, as
    // TokenizerError. Ids are the model's 32-bit token ids: a vocabulary or
    // added-token value that is not an integer of that range is skipped.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);
    ~NeuTtsBpeTokenizer();
    NeuTtsBpeTokenizer(const NeuTtsBpeTokenizer&) = delete;
    NeuTtsBpeTokenizer& operator=(const NeuTtsBpeTokenizer&) = delete;

    // Text to ids through the vocabulary only: special-token text in the input
    // is split like any other text, and a merged symbol the vocabulary lacks is
    // left out. Fails only when the file's pre-tokenizer pattern needs far more
    // matching work than a real one (TokenizerError), rather than hanging.
    std::vector<int> encode(std::string_view text) const;

    // The id of an added token, else of a vocabulary entry, else none.
    std::optional<int> tokenId(std::string_view token) const;

    // The one-character UTF-8 string standing for each byte value.
    static const std::array<std::string, 256>& bytesToUnicode();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Map = std::unordered_map<std::string, int, Hash, std::equal_to<>>;

    Map vocab_;
    Map addedTokens_;
    // The merge ranks and the byte map, in the package's shared BPE model.
    std::unique_ptr<const BpeModel> model_;
    std::unique_ptr<TextRegex> splitRegex_;
};

}  // namespace nimbrel
