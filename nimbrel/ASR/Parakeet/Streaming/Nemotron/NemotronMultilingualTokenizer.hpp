#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

struct NemotronMultilingualDecoded {
    std::string text;
    // The language named by the first language tag that has a piece.
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// The multilingual model's vocabulary: the plain id-to-piece tokenizer plus
// the ids whose pieces are language tags ("<fr>"). Never changed after
// construction, so recognisers and a shared model set may hold one instance.
class NemotronMultilingualTokenizer {
public:
    // Throws what Tokenizer(vocabPath) throws (unreadable file, not a JSON
    // object of strings).
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    // Text of the ids without the language tags, runs of spaces collapsed,
    // and the language of the first tag that has a piece.
    NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;
    // The piece of one id as the file has it (tags included); nothing for an
    // unknown id.
    std::optional<std::string> rawToken(std::int64_t id) const;
    // The language-tag id whose piece is exactly "<" + code + ">" (case
    // sensitive). With several such ids the smallest wins.
    std::optional<std::int64_t> langTagTokenId(std::string_view language) const;

    // "<fr>" gives "fr"; anything not enclosed in a pair of angle brackets
    // (or a lone "<" or ">") comes back unchanged.
    static std::string stripAngleBrackets(std::string_view text);

    // True when the vocabulary file carries the piece "<blank>" under an id
    // other than the metadata's blank id, the damage a re-download repairs.
    // Never throws: an unreadable or unparsable file of either kind gives false.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);

    const Tokenizer& base() const noexcept { return base_; }
    const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace nimbrel
