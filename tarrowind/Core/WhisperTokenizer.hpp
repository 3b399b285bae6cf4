#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pellomar/Tokenizers/TokenizerWrapper.hpp"

namespace tarrowind {

// The special token ids of a loaded Whisper tokenizer. Every id from
// specialTokenBegin on is special; timestamps start at timeTokenBegin
// (0.00 s) in steps of 0.02 s.
struct SpecialTokens {
    int endToken = 50257;
    int englishToken = 50259;
    int noSpeechToken = 50362;
    int noTimestampsToken = 50363;
    int specialTokenBegin = 50257;
    int startOfPreviousToken = 50361;
    int startOfTranscriptToken = 50258;
    int timeTokenBegin = 50364;
    int transcribeToken = 50359;
    int translateToken = 50358;
    int whitespaceToken = 220;
    bool operator==(const SpecialTokens&) const = default;
};

// Words of a token list: one group of tokens per word, in input order.
struct WordTokens {
    std::vector<std::string> words;
    std::vector<std::vector<int>> wordTokens;
};

// What the decoding helpers need of a Whisper tokenizer.
class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<int> encode(std::string_view text) const = 0;
    virtual std::string decode(const std::vector<int>& tokens) const = 0;
    virtual std::optional<int> convertTokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> convertIdToToken(int id) const = 0;
    virtual SpecialTokens specialTokens() const = 0;
    virtual std::set<int> allLanguageTokens() const = 0;
    virtual WordTokens splitToWordTokens(const std::vector<int>& tokenIds) const = 0;
};

// A Whisper tokenizer over the package's general tokenizer; special ids are
// looked up by their texts once, with the usual ids as fallbacks.
class WhisperTokenizerWrapper : public WhisperTokenizer {
public:
    WhisperTokenizerWrapper(pellomar::tokenizers::TokenizerWrapper tokenizer,
                            std::optional<std::filesystem::path> at = std::nullopt);

    std::vector<int> encode(std::string_view text) const override;
    std::string decode(const std::vector<int>& tokens) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;
    SpecialTokens specialTokens() const override { return specialTokens_; }
    std::set<int> allLanguageTokens() const override { return allLanguageTokens_; }
    // Groups decoded sub-words into words at spaces, special tokens and lone
    // punctuation. (Languages written without spaces are grouped the same
    // way; telling them apart belongs to the transcription core.)
    WordTokens splitToWordTokens(const std::vector<int>& tokenIds) const override;

    const std::optional<std::filesystem::path>& tokenizerFolder() const noexcept { return tokenizerFolder_; }

private:
    WordTokens splitTokensOnUnicode(const std::vector<int>& tokens) const;
    WordTokens splitTokensOnSpaces(const std::vector<int>& tokens) const;

    pellomar::tokenizers::TokenizerWrapper tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::set<int> allLanguageTokens_;
};

}  // namespace tarrowind
