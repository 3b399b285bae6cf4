#pragma once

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

// Grapheme-level BPE tokenizer of the multilingual Chatterbox text model, read
// from the repository's tokenizer JSON file. Immutable after construction; any
// thread may encode.
class ChatterboxTokenizer {
public:
    // Throws ChatterboxError (malformed asset) for a file of the wrong shape;
    // read errors (platform::FileError) and JSON syntax errors
    // (the JSON reader's parse error, a std::exception) pass through.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);
    ~ChatterboxTokenizer();
    ChatterboxTokenizer(const ChatterboxTokenizer&) = delete;
    ChatterboxTokenizer& operator=(const ChatterboxTokenizer&) = delete;

    // Throws ChatterboxError (malformed asset) when an id cannot index a table
    // of `embeddingRows` rows.
    void validate(std::int64_t embeddingRows) const;

    // Text-token ids of `text` in language `languageId` (without the start and
    // stop text tokens). Never fails: unknown symbols become the [UNK] id.
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    // Punctuation and white-space clean-up applied before `encode`.
    static std::string puncNorm(std::string_view text);

    // Added tokens, longest first (equal lengths in file order).
    const std::vector<chatterbox_text::AddedToken>& addedTokens() const noexcept { return addedTokens_.tokens(); }
    std::int64_t unkId() const noexcept { return unkId_; }

private:
    chatterbox_text::TokenTable vocab_;
    chatterbox_text::AddedTokenSplitter addedTokens_;
    std::int64_t unkId_ = 1;
    // The merge ranks, in the package's shared BPE model.
    std::unique_ptr<const BpeModel> model_;
    std::unique_ptr<TextRegex> splitRegex_;
};

}  // namespace nimbrel
