#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizerText.hpp"

namespace nimbrel {

class BpeModel;
class TextRegex;

// Byte-level BPE tokenizer of the Chatterbox Nano text model (vocab.json,
// merges.txt, added_tokens.json). Immutable after construction; any thread
// may encode.
class ChatterboxNanoTokenizer {
public:
    // Throws ChatterboxError (malformed asset) for a JSON file of the wrong
    // shape; read errors (platform::FileError, also for merges that are not
    // UTF-8) and JSON syntax errors (the JSON reader's parse error, a
    // std::exception) pass through.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);
    ~ChatterboxNanoTokenizer();
    ChatterboxNanoTokenizer(const ChatterboxNanoTokenizer&) = delete;
    ChatterboxNanoTokenizer& operator=(const ChatterboxNanoTokenizer&) = delete;

    // Throws ChatterboxError (malformed asset) when an id cannot address a row
    // of a table with `embeddingRows` rows.
    void validate(std::int64_t embeddingRows) const;

    // Token ids of `text`, in text order. Never fails: symbols missing from
    // the vocabulary are dropped.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // Punctuation and white-space clean-up applied before `encode`.
    static std::string puncNorm(std::string_view text);

    // The 256 one-character strings standing for the byte values.
    static const std::array<std::string, 256>& bytesToUnicode();

    // Added tokens, longest first (equal lengths in file order).
    const std::vector<chatterbox_text::AddedToken>& addedTokens() const noexcept { return addedTokens_.tokens(); }

private:
    chatterbox_text::TokenTable vocab_;
    chatterbox_text::AddedTokenSplitter addedTokens_;
    // The merge ranks and the byte map, in the package's shared BPE model.
    std::unique_ptr<const BpeModel> model_;
    std::unique_ptr<TextRegex> splitRegex_;
};

}  // namespace nimbrel
