#pragma once

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/GrowthLimit.hpp"
#include "pellomar/Utilities/Regex.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Normalisers rewrite a section of text before it is pre-tokenised. Each is
// built from one configuration object; building throws PellomarCoreError
// (invalidConfiguration) for a configuration it cannot use. Normalising
// throws TokenizerError (tooLong) for rewrites that would grow the text past
// its GrowthLimit or regular expressions that run out of their budget.
namespace pellomar::tokenizers {

using hub::Config;

enum class NormalizerType {
    Sequence, Prepend, Replace, Lowercase, NFD, NFC, NFKD, NFKC, Bert, BertNormalizer, Precompiled, StripAccents,
    Strip, Unknown
};
std::string_view toRaw(NormalizerType type);
// The type of a "type" string; Unknown for anything else.
NormalizerType normalizerTypeFromRaw(std::string_view raw);

// A literal or regular-expression replacement rule.
class StringReplacePattern {
public:
    struct RegExp {
        Regex regexp;
        std::string replacement;
    };
    struct Literal {
        std::string pattern;
        std::string replacement;
    };
    using Case = std::variant<RegExp, Literal>;

    explicit StringReplacePattern(Case c) : kind_(std::move(c)) {}
    const Case& kind() const noexcept { return kind_; }

    // From a "Replace" configuration: `content` is the replacement and
    // `pattern` holds "String" or "Regex". Nothing when either is missing;
    // throws "Cannot build regexp from …" for a pattern that does not compile.
    static std::optional<StringReplacePattern> from(const Config& config);

    // Every occurrence (or match, the replacement used as a template with
    // $0…$9 and backslash escapes) replaced; TokenizerError (tooLong) rather
    // than a result of more than `maxBytes`.
    std::string replace(std::string_view text, std::size_t maxBytes) const;
    // The same within the GrowthLimit of the text.
    std::string replace(std::string_view text) const;

private:
    Case kind_;
};

class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual std::string normalize(std::string_view text) const = 0;
    std::string operator()(std::string_view text) const { return normalize(text); }
    // Normalises within `limit`, which a sequence hands on to its members;
    // those whose output can grow without bound check it as they go.
    virtual std::string normalizeWithin(std::string_view text, const GrowthLimit& limit) const;
    // True when normalize would give `text` back unchanged, as far as a
    // quick look tells (false when it cannot tell): callers may then skip
    // the copy.
    virtual bool leavesUnchanged(std::string_view /*text*/) const { return false; }
};

struct NormalizerFactory {
    // No normaliser for a configuration without a string "type" (a null
    // value included); throws "Unsupported Normalizer type: …" for others.
    static std::unique_ptr<Normalizer> fromConfig(const Config& config);
};

class NormalizerSequence final : public Normalizer {
public:
    explicit NormalizerSequence(const Config& config);
    std::string normalize(std::string_view text) const override;
    std::string normalizeWithin(std::string_view text, const GrowthLimit& limit) const override;

private:
    std::vector<std::unique_ptr<Normalizer>> normalizers_;
};

class PrependNormalizer final : public Normalizer {
public:
    explicit PrependNormalizer(const Config& config);
    std::string normalize(std::string_view text) const override;
    std::string normalizeWithin(std::string_view text, const GrowthLimit& limit) const override;

private:
    std::string prepend_;
};

class ReplaceNormalizer final : public Normalizer {
public:
    explicit ReplaceNormalizer(const Config& config);
    std::string normalize(std::string_view text) const override;
    std::string normalizeWithin(std::string_view text, const GrowthLimit& limit) const override;

private:
    std::optional<StringReplacePattern> pattern_;
};

class LowercaseNormalizer final : public Normalizer {
public:
    explicit LowercaseNormalizer(const Config& = Config()) {}
    std::string normalize(std::string_view text) const override;
};

class NFDNormalizer final : public Normalizer {
public:
    explicit NFDNormalizer(const Config& = Config()) {}
    std::string normalize(std::string_view text) const override;
    bool leavesUnchanged(std::string_view text) const override;
};

class NFCNormalizer final : public Normalizer {
public:
    explicit NFCNormalizer(const Config& = Config()) {}
    std::string normalize(std::string_view text) const override;
    bool leavesUnchanged(std::string_view text) const override;
};

class NFKDNormalizer final : public Normalizer {
public:
    explicit NFKDNormalizer(const Config& = Config()) {}
    std::string normalize(std::string_view text) const override;
    bool leavesUnchanged(std::string_view text) const override;
};

class NFKCNormalizer final : public Normalizer {
public:
    explicit NFKCNormalizer(const Config& = Config()) {}
    std::string normalize(std::string_view text) const override;
    bool leavesUnchanged(std::string_view text) const override;
};

// Normalisation form KC; accents themselves are kept.
class StripAccentsNormalizer final : public Normalizer {
public:
    explicit StripAccentsNormalizer(const Config& = Config()) {}
    std::string normalize(std::string_view text) const override;
};

class BertNormalizer final : public Normalizer {
public:
    explicit BertNormalizer(const Config& config);
    std::string normalize(std::string_view text) const override;

private:
    std::string cleanText(std::string_view text) const;
    std::string handleChineseChars(std::string_view text) const;
    std::string stripAccents(std::string_view text) const;

    bool shouldCleanText_ = true;
    bool shouldHandleChineseChars_ = true;
    bool shouldStripAccents_ = true;
    bool shouldLowercase_ = true;
};

// A fixed character map (control characters removed, some spaces unified)
// followed by normalisation form KC; a fullwidth tilde between two
// non-empty pieces survives.
class PrecompiledNormalizer final : public Normalizer {
public:
    explicit PrecompiledNormalizer(const Config& = Config()) {}
    std::string normalize(std::string_view text) const override;
};

class StripNormalizer final : public Normalizer {
public:
    explicit StripNormalizer(const Config& config);
    std::string normalize(std::string_view text) const override;

private:
    bool leftStrip_ = true;
    bool rightStrip_ = true;
};

}  // namespace pellomar::tokenizers
