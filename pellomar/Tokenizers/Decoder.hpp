#pragma once

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/Normalizer.hpp"
#include "pellomar/Utilities/Regex.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Decoders turn the token strings of decoded ids back into pieces of text.
// Building throws PellomarCoreError (invalidConfiguration) for a
// configuration that cannot be used; decoding throws TokenizerError
// (tooLong) only for rewrites that would grow the text past its GrowthLimit
// or regular expressions that run out of their budget.
namespace pellomar::tokenizers {

using hub::Config;

enum class DecoderType { Sequence, WordPiece, ByteLevel, Replace, ByteFallback, Fuse, Strip, Metaspace, Unknown };
std::string_view toRaw(DecoderType type);
DecoderType decoderTypeFromRaw(std::string_view raw);

using AddedTokenSet = std::unordered_set<std::string>;

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual std::vector<std::string> decode(const std::vector<std::string>& tokens) const = 0;
    std::vector<std::string> operator()(const std::vector<std::string>& tokens) const { return decode(tokens); }
    // Decodes within `limit` (the bytes of all pieces together), which a
    // sequence hands on to its members.
    virtual std::vector<std::string> decodeWithin(const std::vector<std::string>& tokens,
                                                  const GrowthLimit& limit) const;
};

struct DecoderFactory {
    // No decoder for a configuration without a string "type"; throws
    // "Unsupported Decoder type: …" for an unknown one. `addedTokens` goes to
    // a top-level "ByteLevel" decoder.
    static std::unique_ptr<Decoder> fromConfig(const Config& config, const AddedTokenSet* addedTokens = nullptr);
};

class DecoderSequence final : public Decoder {
public:
    explicit DecoderSequence(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
    std::vector<std::string> decodeWithin(const std::vector<std::string>& tokens,
                                          const GrowthLimit& limit) const override;

private:
    std::vector<std::unique_ptr<Decoder>> decoders_;
};

class WordPieceDecoder final : public Decoder {
public:
    explicit WordPieceDecoder(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    std::string cleanedUp(std::string text) const;

    std::string prefix_;
    bool cleanup_ = false;
    Regex re_;
};

// Byte-level characters back to bytes, then UTF-8 text (ill-formed
// sequences become U+FFFD). Added tokens pass through unchanged.
class ByteLevelDecoder final : public Decoder {
public:
    explicit ByteLevelDecoder(const Config& config, const AddedTokenSet* addedTokens = nullptr);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
    // The tokens passed through as they are.
    const AddedTokenSet& addedTokens() const { return addedTokens_; }

private:
    AddedTokenSet addedTokens_;
};

class ReplaceDecoder final : public Decoder {
public:
    explicit ReplaceDecoder(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
    std::vector<std::string> decodeWithin(const std::vector<std::string>& tokens,
                                          const GrowthLimit& limit) const override;

private:
    std::optional<StringReplacePattern> pattern_;
};

// Runs of "<0xHH>" byte tokens decoded as UTF-8.
class ByteFallbackDecoder final : public Decoder {
public:
    explicit ByteFallbackDecoder(const Config& = Config()) {}
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
};

class FuseDecoder final : public Decoder {
public:
    explicit FuseDecoder(const Config& = Config()) {}
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
};

class StripDecoder final : public Decoder {
public:
    explicit StripDecoder(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    std::string content_;
    std::int64_t start_ = 0;
    std::int64_t stop_ = 0;
};

class MetaspaceDecoder final : public Decoder {
public:
    explicit MetaspaceDecoder(const Config& config);
    std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

private:
    bool addPrefixSpace_ = false;
    std::string replacement_;
};

}  // namespace pellomar::tokenizers
