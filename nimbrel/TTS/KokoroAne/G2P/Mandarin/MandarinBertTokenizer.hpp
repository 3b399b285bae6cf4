#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// The g2pW model's input builder: one vocabulary id per character between
// [CLS] and [SEP], padded to the sequence length, with the token position of
// every character. Vocabulary keys compare by canonical equivalence.
class MandarinBertTokenizer {
public:
    static constexpr std::int64_t defaultMaxLength = 512;

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<std::int64_t> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    struct LoadErrorCases {
        struct MissingSpecialToken {
            std::string token;
        };
        struct EmptyVocab {
            std::filesystem::path url;
        };
        using Case = std::variant<MissingSpecialToken, EmptyVocab>;
    };

    class LoadError : public orvanta::platform::TypedError<LoadError, LoadErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    // Reads "vocab.txt": one token per line, its id the 0-based line number.
    // File errors (orvanta::platform::files::FileError, also for text that
    // is not UTF-8) pass through; LoadError otherwise.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);

    // Throws LoadError missingSpecialToken for the first of "[CLS]", "[SEP]",
    // "[PAD]", "[UNK]" that the vocabulary lacks.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);

    // Exactly maxLength ids: [CLS], the first maxLength - 2 characters, [SEP],
    // then [PAD]. A maxLength below 2 counts as 2.
    Encoded encode(const std::vector<std::string>& chars, std::int64_t maxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const noexcept { return vocab_; }
    std::int32_t clsId() const noexcept { return clsId_; }
    std::int32_t sepId() const noexcept { return sepId_; }
    std::int32_t padId() const noexcept { return padId_; }
    std::int32_t unkId() const noexcept { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

}  // namespace nimbrel
